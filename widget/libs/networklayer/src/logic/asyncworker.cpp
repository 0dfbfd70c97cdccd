#include "asyncworker.h"
#include "iorunner.h"

#include "log/logger.h"

#include <openssl/ssl.h>

#include <atomic>

namespace {

std::atomic<bool> g_workerAlive{false};

// Jobs on the worker use OpenSSL, whose per-thread state is freed when the thread ends. OpenSSL set up
// before the worker exists registers its exit-time cleanup first, so it runs after the worker is joined.
void InitOpenSsl()
{
    OPENSSL_init_ssl(0, nullptr);
}

}  // namespace

AsyncWorker* AsyncWorker::Instance()
{
    static AsyncWorker worker;
    return &worker;
}

// Start the worker thread before main, as the rest of the program expects it to be there.
static AsyncWorker* const g_startWorker = AsyncWorker::Instance();

AsyncWorker::AsyncWorker()
    : m_io((InitOpenSsl(), new boost::asio::io_service(1))),
      m_work(new boost::asio::executor_work_guard<boost::asio::io_service::executor_type>(m_io->get_executor())),
      m_strand(new boost::asio::io_service::strand(*m_io))
{
    boost::asio::io_service* io = m_io.get();
    m_thread = std::thread([io] { RunIoService(*io, LogRegistry::GetLogger("netlayer"), "AsyncWorker: job failed: "); });
    g_workerAlive = true;
}

AsyncWorker::~AsyncWorker()
{
    g_workerAlive = false;
    m_work.reset();
    m_io->stop();
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
        return;
    }
    // Destroyed from inside one of its own jobs (exit called there): run() is still on this stack, so the
    // service and strand are left to the process's end rather than freed under it.
    m_thread.detach();
    m_strand.release();
    m_io.release();
}

boost::asio::io_service& AsyncWorker::Service()
{
    return *m_io;
}

boost::asio::io_service::strand& AsyncWorker::Strand()
{
    return *m_strand;
}

void AsyncWorker::Post(std::function<void()> work)
{
    if (!g_workerAlive || !work)
        return;
    m_strand->post(std::move(work));
}

bool AsyncWorker::RunningInThisThread() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}
