#pragma once

#include "serialworker.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// Compresses index texts and hands them to the network, one after the other in the order they came, on a
// thread of its own: a full index of a large workgroup takes a tenth of a second or more to compress, and
// the GUI thread stood still meanwhile.
//
// Each text belongs to the session it was handed over in: one still waiting when that session ends (a
// log-out, or a log-in as someone else) is dropped, never sent on the next session.
class IndexUploader
{
public:
    // Called on the uploader's thread with the compressed text.
    using Send = std::function<void(bool isUpdate, char type, char broadcast, const QByteArray& compressed, bool getIndex)>;

    explicit IndexUploader(Send send);

    void upload(bool isUpdate, char type, char broadcast, const QString& text, bool getIndex);
    // Texts handed over so far are not sent any more; returns once a send under way has ended, so nothing
    // of the ended session reaches the network after this.
    void endSession();
    // Drops what waits and returns once the text under way is sent (before the network goes).
    void stop() { m_worker.stop(); }
    // Returns once every text handed over so far is sent (or dropped).
    void waitForIdle() { m_worker.waitForIdle(); }

private:
    std::uint64_t currentSession();
    // True (and counted as under way) when the text's session is still the current one.
    bool beginSend(std::uint64_t session);
    void endSend();

    Send m_send;
    std::mutex m_sessionMutex;
    std::condition_variable m_sendEnded;
    std::uint64_t m_session = 0;
    int m_sending = 0;
    SerialWorker m_worker;  // last: stopped before what its jobs use goes
};
