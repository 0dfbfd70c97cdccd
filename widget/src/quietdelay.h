#pragma once

#include <QElapsedTimer>

#include <algorithm>

// The time to wait before acting on a burst of events: quietMs after the latest one, but never past maxMs
// after the first one still waiting. `since` starts with that first one; the caller invalidates it when
// it acts.
inline int quietDelay(QElapsedTimer& since, int quietMs, int maxMs)
{
    if (!since.isValid())
        since.start();
    const qint64 left = maxMs - since.elapsed();
    return int(std::max<qint64>(0, std::min<qint64>(quietMs, left)));
}
