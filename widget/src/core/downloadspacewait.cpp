/*
 * Paused downloads wait in m_waiting with the bytes they still need. probe runs on the repeating
 * timer and after each brought-back download ends; it moves the smallest waiting downloads that
 * fit into m_resumed and emits resume for them. settle stops the timer once nothing waits, and
 * clears the full state once nothing runs brought back either.
 */
#include "downloadspacewait.h"

#include <QStorageInfo>

#include <algorithm>
#include <utility>
#include <vector>

DownloadSpaceWait::DownloadSpaceWait(const Timing& timing, FreeSpace freeSpace, QObject* parent)
    : QObject(parent), m_timing(timing), m_freeSpace(freeSpace ? std::move(freeSpace) : FreeSpace(&volumeFreeSpace))
{
    m_timer.setInterval(std::max(1, m_timing.probeMs));
    connect(&m_timer, &QTimer::timeout, this, &DownloadSpaceWait::probe);
}

qint64 DownloadSpaceWait::volumeFreeSpace(const QString& folder)
{
    QStorageInfo volume(folder);
    return volume.isValid() ? volume.bytesAvailable() : -1;
}

bool DownloadSpaceWait::paused(const QString& path, qint64 remaining)
{
    // A brought-back download that ran out of space again gives up its slot and waits anew; a
    // negative remaining counts as 0.
    m_resumed.remove(path);
    m_waiting.insert(path, std::max<qint64>(0, remaining));
    if (!m_timer.isActive())
        m_timer.start();
    const bool first = !m_full;
    m_full = true;
    if (first)
        emit fullChanged(true);
    return first;
}

void DownloadSpaceWait::ended(const QString& path)
{
    m_waiting.remove(path);
    // Only a brought-back download frees a slot, so only then is probe rerun, queued to run from
    // the event loop after this call returns.
    if (m_resumed.remove(path) > 0)
        QMetaObject::invokeMethod(this, &DownloadSpaceWait::probe, Qt::QueuedConnection);  // the next one's turn
    else
        settle();
}

void DownloadSpaceWait::clear()
{
    m_waiting.clear();
    m_resumed.clear();
    settle();
}

void DownloadSpaceWait::settle()
{
    if (!m_waiting.isEmpty())
        return;
    m_timer.stop();
    if (m_resumed.isEmpty() && m_full) {
        m_full = false;
        emit fullChanged(false);
    }
}

// A file gone while it waited or ran brought back tells no end: its entry would hold a slot, and the full
// state, for good.
void DownloadSpaceWait::dropUnknown()
{
    if (!m_known)
        return;
    for (QMap<QString, qint64>* entries : {&m_waiting, &m_resumed}) {
        for (auto it = entries->begin(); it != entries->end();) {
            if (m_known(it.key()))
                ++it;
            else
                it = entries->erase(it);
        }
    }
}

void DownloadSpaceWait::probe()
{
    dropUnknown();
    settle();
    int free = m_timing.maxResumed - m_resumed.size();
    if (m_waiting.isEmpty() || free <= 0)
        return;
    const qint64 space = m_freeSpace(m_folder);
    qint64 budget = -1;
    if (space >= 0) {
        budget = space - m_timing.reserveBytes;
        for (const qint64 needed : m_resumed)
            budget -= needed;
    } else if (!m_resumed.isEmpty()) {
        return;  // not known: one at a time
    } else {
        // Unknown space with nothing brought back: only the smallest waiting download is tried,
        // and the budget check below is skipped.
        free = 1;
    }
    std::vector<std::pair<qint64, QString>> bySize;
    bySize.reserve(static_cast<std::size_t>(m_waiting.size()));
    for (auto it = m_waiting.cbegin(); it != m_waiting.cend(); ++it)
        bySize.emplace_back(it.value(), it.key());
    // For example, take space 500 MB, reserveBytes 4 MB, one brought back needing 100 MB and
    // maxResumed 3: free is 2 and budget 396 MB. Waiting 300, 50 and 80 MB sort to 50, 80, 300, so
    // 50 and 80 are brought back and the slots are full.
    std::sort(bySize.begin(), bySize.end());
    QStringList picked;
    for (const auto& entry : bySize) {
        // Smallest first, and none passes one that does not fit: the larger ones would not either.
        if (picked.size() >= free || (space >= 0 && entry.first > budget))
            break;
        budget -= entry.first;
        picked << entry.second;
        m_waiting.remove(entry.second);
        m_resumed.insert(entry.second, entry.first);
    }
    if (m_waiting.isEmpty())
        m_timer.stop();
    if (!picked.isEmpty())
        emit resume(picked);
}
