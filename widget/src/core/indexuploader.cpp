/*
 * upload captures the current session and posts a job to the serial worker; the job compresses the
 * text and sends it only if beginSend still finds its session current. endSession bumps the
 * session under the mutex and waits until m_sending is zero. A job that passed beginSend therefore
 * finishes its send first, and any later job is dropped.
 */
#include "indexuploader.h"

#include "indexpayload.h"
#include "log/logger.h"

#include <utility>

namespace {

ILog* travexLog()
{
    return LogRegistry::GetLogger("travex");
}

}  // namespace

IndexUploader::IndexUploader(Send send)
    : m_send(std::move(send))
{
}

void IndexUploader::upload(bool isUpdate, char type, char broadcast, const QString& text, bool getIndex)
{
    const std::uint64_t session = currentSession();
    m_worker.post([this, session, isUpdate, type, broadcast, text, getIndex] {
        // The early check spares compressing a text that would be dropped.
        if (session != currentSession()) {
            travexLog()->Info("IndexUploader: an index text of an ended session is dropped");
            return;
        }
        const QByteArray compressed = IndexPayload::compress(text);
        // Checked again after the compress, under the count that endSession() waits for.
        if (!beginSend(session)) {
            travexLog()->Info("IndexUploader: an index text of an ended session is dropped");
            return;
        }
        // Its destructor runs endSend however the send returns, even by an exception, so
        // endSession is never left waiting.
        struct Ended
        {
            IndexUploader* uploader;
            ~Ended() { uploader->endSend(); }
        } ended{this};
        m_send(isUpdate, type, broadcast, compressed, getIndex);
    });
}

void IndexUploader::endSession()
{
    std::unique_lock<std::mutex> lock(m_sessionMutex);
    ++m_session;
    m_sendEnded.wait(lock, [this] { return m_sending == 0; });
}

std::uint64_t IndexUploader::currentSession()
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    return m_session;
}

bool IndexUploader::beginSend(std::uint64_t session)
{
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    if (session != m_session)
        return false;
    ++m_sending;
    return true;
}

void IndexUploader::endSend()
{
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        --m_sending;
    }
    m_sendEnded.notify_all();
}
