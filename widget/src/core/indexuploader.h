#pragma once

#include "serialworker.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Compresses index texts and hands them to the network, one after the other in the order they came, on a
// thread of its own: a full index of a large workgroup takes a tenth of a second or more to compress, and
// the GUI thread stood still meanwhile.
class IndexUploader
{
public:
    // Called on the uploader's thread with the compressed text.
    using Send = std::function<void(bool isUpdate, char type, char broadcast, const QByteArray& compressed, bool getIndex)>;

    explicit IndexUploader(Send send);

    void upload(bool isUpdate, char type, char broadcast, const QString& text, bool getIndex);
    // Drops what waits and returns once the text under way is sent (before the network goes).
    void stop() { m_worker.stop(); }
    // Returns once every text handed over so far is sent.
    void waitForIdle() { m_worker.waitForIdle(); }

private:
    Send m_send;
    SerialWorker m_worker;  // last: stopped before what its jobs use goes
};
