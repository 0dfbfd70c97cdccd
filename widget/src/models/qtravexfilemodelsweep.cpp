// QTravexFileModel: what a peer's complete full index no longer offers loses that peer, as a removal from
// the peer would, and what is left neither local nor offered by anyone goes. A member may drop a folder of
// a hundred thousand files at once, so the walk runs in slices of the GUI thread, and each folder's list is
// laid out again once per batch instead of once per removed item.
#include "qtravexfilemodel.h"

#include "rowranges.h"

#include <QElapsedTimer>

#include <algorithm>

namespace {

// A folder that is not shown gives up its rows in batches of at most this many: a batch costs a fraction of
// a millisecond to delete, so a slice ends close to its time, and its lists stay below the size at which
// the allocator gathers every small block freed so far (which took milliseconds after a large removal).
constexpr std::size_t kDoomedBatch = 64;
// Nodes of a retired set freed in one step.
constexpr int kFreedPerStep = 256;
// Up to this many ranges of rows are cut out one by one (the list moves its shorter side, so a range at
// either end costs its own length); more are cut out in one pass over the list.
constexpr std::size_t kRangesCutOneByOne = 8;

}  // namespace

bool QTravexFileModel::sweepSlice()
{
    QElapsedTimer clock;
    clock.start();
    while (!m_sweeps.empty() || !m_retired.empty()) {
        if (m_sweeps.empty()) {
            freeRetiredStep();
        } else if (m_sweeps.front().frames.empty()) {
            retire(m_sweeps.front().seen);
            m_sweeps.pop_front();
            continue;
        } else {
            sweepStep(m_sweeps.front());
        }
        if (m_sweepSliceMs <= 0 || clock.elapsed() >= m_sweepSliceMs)
            break;
    }
    // Every list whole again before other events come.
    if (!m_sweeps.empty()) {
        std::vector<SweepFrame>& frames = m_sweeps.front().frames;
        for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame)
            removeDoomed(*frame);
        if (frames.empty()) {
            retire(m_sweeps.front().seen);
            m_sweeps.pop_front();
        }
    }
    return isSweeping();
}

void QTravexFileModel::retire(QSet<QTravexFile*>& set)
{
    if (set.isEmpty())
        return;
    m_retired.push_back(std::move(set));
    set = QSet<QTravexFile*>();
    if (!m_sweepTimer.isActive())
        m_sweepTimer.start();
}

void QTravexFileModel::freeRetiredStep()
{
    QSet<QTravexFile*>& set = m_retired.front();
    if (!m_retiredStarted) {
        m_retiredNext = set.begin();
        m_retiredStarted = true;
    }
    for (int freed = 0; freed < kFreedPerStep && m_retiredNext != set.end(); ++freed)
        m_retiredNext = set.erase(m_retiredNext);
    if (m_retiredNext == set.end()) {
        m_retired.pop_front();
        m_retiredStarted = false;
    }
}

void QTravexFileModel::sweepStep(Sweep& sweep)
{
    SweepFrame& frame = sweep.frames.back();
    QTravexFile* folder = frame.folder.data();
    if (!folder) {
        // The folder went by another road, and what stood in it with it.
        sweep.frames.pop_back();
        return;
    }
    if (frame.next >= folder->childCount()) {
        finishFrame(sweep);
        return;
    }
    // The shown folder gives its rows up in ranges as each range closes; another one in batches.
    if (!frame.doomed.empty() && ((folder == m_current && frame.doomed.back() != frame.next - 1) ||
                                  frame.doomed.size() >= kDoomedBatch)) {
        removeDoomed(frame);
        return;
    }
    const int row = frame.next++;
    QTravexFile* child = folder->childAt(row);
    if (sweep.seen.contains(child)) {
        if (child->isDir() && child->childCount() > 0) {
            SweepFrame below;
            below.folder = child;
            sweep.frames.push_back(std::move(below));  // frame is not used after this
        }
        return;
    }
    // Below a folder the index did not name, every item loses the peer; in a folder it named, an item the
    // peer did not offer is not taken away for it.
    const bool mayGo = frame.unnamed || child->hasOwner(sweep.owner);
    child->removeOwner(sweep.owner);
    const bool orphan = mayGo && !child->isLocal() && !child->hasOwners();
    if (orphan && child->childCount() == 0) {
        frame.doomed.push_back(row);
        return;
    }
    if (child->isDir() && child->childCount() > 0) {
        // Emptied a slice at a time; an orphan goes once nothing is left in it.
        SweepFrame below;
        below.folder = child;
        below.unnamed = true;
        below.goesWhenEmpty = orphan;
        sweep.frames.push_back(std::move(below));  // frame is not used after this
    }
}

void QTravexFileModel::finishFrame(Sweep& sweep)
{
    removeDoomed(sweep.frames.back());
    const QPointer<QTravexFile> folder = sweep.frames.back().folder;
    const bool goesWhenEmpty = sweep.frames.back().goesWhenEmpty;
    sweep.frames.pop_back();
    // What is still in it is local or offered by another peer: the folder stays for it.
    if (!goesWhenEmpty || !folder || sweep.frames.empty() || folder->isLocal() || folder->hasOwners() ||
        folder->childCount() > 0)
        return;
    SweepFrame& parent = sweep.frames.back();
    QTravexFile* parentFolder = parent.folder.data();
    if (!parentFolder || folder->parentFile() != parentFolder)
        return;
    int row = parent.next - 1;
    if (parentFolder->childAt(row) != folder)
        row = parentFolder->children().indexOf(folder.data());
    if (row < 0 || row >= parent.next)
        return;
    parent.doomed.insert(std::lower_bound(parent.doomed.begin(), parent.doomed.end(), row), row);
}

void QTravexFileModel::removeDoomed(SweepFrame& frame)
{
    if (frame.doomed.empty())
        return;
    std::vector<int> rows;
    rows.swap(frame.doomed);
    QTravexFile* folder = frame.folder.data();
    if (!folder)
        return;
    QList<QTravexFile*> gone;
    const std::vector<std::pair<int, int>> ranges = rowRangesFromLast(rows);
    const bool shown = folder == m_current;
    if (shown || ranges.size() <= kRangesCutOneByOne) {
        // From the last range up, so the rows before each stay where they are.
        for (const auto& range : ranges) {
            if (shown)
                beginRemoveRows(QModelIndex(), range.first, range.first + range.second - 1);
            gone += folder->takeChildren(range.first, range.second);
            if (shown)
                endRemoveRows();
        }
    } else {
        gone = folder->takeChildrenAt(rows);
    }
    rowsLeft(folder, rows);
    // Destroyed after the rows are gone: each item tells this model on its way out.
    qDeleteAll(gone);
}

void QTravexFileModel::rowsLeft(const QTravexFile* folder, const std::vector<int>& rows)
{
    for (Sweep& sweep : m_sweeps) {
        for (SweepFrame& frame : sweep.frames) {
            if (frame.folder.data() == folder)
                frame.next -= int(std::lower_bound(rows.begin(), rows.end(), frame.next) - rows.begin());
        }
    }
}
