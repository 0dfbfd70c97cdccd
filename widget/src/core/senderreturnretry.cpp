/*
 * Failed paths and returned nodes gather in two sets; the first return starts the single-shot
 * timer, whose timeout hands every failed path and the nodes collected so far to retry, keeping
 * the paths until the receiver forgets them.
 */
#include "senderreturnretry.h"

#include "peer/peerdownloads.h"

#include <algorithm>

SenderReturnRetry::SenderReturnRetry(int delayMs, QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(std::max(0, delayMs));
    connect(&m_timer, &QTimer::timeout, this, [this] {
        QSet<QString> nodes;
        // Swapping empties the set, so later returns start a new batch.
        nodes.swap(m_returned);
        if (!m_failed.isEmpty() && !nodes.isEmpty())
            emit retry(m_failed.values(), nodes);
    });
}

bool SenderReturnRetry::senderWentAway(const std::string& error)
{
    return error == PeerDownloads::kSuspended || error == PeerDownloads::kNoSourceLeft || error == PeerDownloads::kRemovedBeforeStart;
}

void SenderReturnRetry::returned(const QString& node)
{
    if (m_failed.isEmpty() || node.isEmpty())
        return;
    m_returned.insert(node);
    // Not restarted while running: returns within the delay join one retry.
    if (!m_timer.isActive())
        m_timer.start();
}

void SenderReturnRetry::clear()
{
    m_timer.stop();
    m_failed.clear();
    m_returned.clear();
}
