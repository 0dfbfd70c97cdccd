#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <memory>
#include <thread>

// The process-wide executor: one thread running one io_service, with a strand. Network handlers hand it
// work that must not run inside the handler itself, such as tearing a connection down and opening it again.
// Built before main runs and destroyed after main returns.
class AsyncWorker
{
public:
    static AsyncWorker* Instance();

    boost::asio::io_service& Service();
    boost::asio::io_service::strand& Strand();

    // Runs work on the worker thread, after everything posted before it. Dropped once the worker is gone.
    void Post(std::function<void()> work);
    bool RunningInThisThread() const;

    ~AsyncWorker();
    AsyncWorker(const AsyncWorker&) = delete;
    AsyncWorker& operator=(const AsyncWorker&) = delete;

private:
    AsyncWorker();

    std::unique_ptr<boost::asio::io_service> m_io;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_service::executor_type>> m_work;
    std::unique_ptr<boost::asio::io_service::strand> m_strand;
    std::thread m_thread;
};
