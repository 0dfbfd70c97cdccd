#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Compresses index texts and hands them to the network, one after the other in the order they came, on a
// thread of its own: a full index of a large workgroup takes a tenth of a second or more to compress, and
// the GUI thread stood still meanwhile. Without a thread to be had, the caller's thread does it.
class IndexUploader
{
public:
    // Called on the uploader's thread with the compressed text.
    using Send = std::function<void(bool isUpdate, char type, char broadcast, const QByteArray& compressed, bool getIndex)>;

    explicit IndexUploader(Send send);
    // Ends the text under way; those still waiting are dropped.
    ~IndexUploader();
    IndexUploader(const IndexUploader&) = delete;
    IndexUploader& operator=(const IndexUploader&) = delete;

    void upload(bool isUpdate, char type, char broadcast, const QString& text, bool getIndex);
    // Drops what waits and returns once the text under way is sent (before the network goes).
    void stop();
    // Returns once every text handed over so far is sent.
    void waitForIdle();

    // The text as "setindex" carries it: UTF-8, qCompress at level 9.
    static QByteArray compress(const QString& text);

private:
    struct Job
    {
        bool isUpdate;
        char type;
        char broadcast;
        QString text;
        bool getIndex;
    };
    void run();
    void sendNow(const Job& job);

    Send m_send;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
    bool m_started = false;
};
