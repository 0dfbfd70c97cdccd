/*
 * Keeps, per sending node, a deque of index texts waiting to be parsed, with their byte total, the
 * cost of maps not yet delivered and whether a runner is active, all under one mutex. add() first
 * reads a remote text's shape with a cheap scan of its start and end. A newer full index of the
 * same workgroup can then take the place of a waiting one, as can a second text of unknown shape,
 * within the node's byte cap. A runner is started by whichever caller gets true or Ready from add,
 * release or delivered; it then calls takeNext until that returns false, which clears running. A
 * node's entry is removed as soon as nothing is running, waiting or undelivered.
 */
#include "remoteindexqueue.h"

#include "indexjsontext.h"

#include <QMutexLocker>

#include <algorithm>
#include <string>

namespace {

// Reads only the opening of a text and its last characters, through the cursor it inherits, so a
// text's shape is known without parsing its body.
class ShapeReader : public IndexTextCursor
{
public:
    using IndexTextCursor::IndexTextCursor;

    // A key or value; false for anything the index writer would not have written.
    bool string(std::string& out)
    {
        out.clear();
        if (!take('"'))
            return false;
        // Bytes other than quote and backslash are copied as they are; escapes are undone by
        // takeIndexJsonEscape, so the result is the key as its text spells it.
        while (m_p < m_end) {
            const char c = *m_p++;
            if (c == '"')
                return true;
            if (c != '\\')
                out += c;
            else if (!takeIndexJsonEscape(m_p, m_end, out))
                return false;
        }
        // Running out of text before the closing quote counts as unreadable.
        return false;
    }

    // The last character before the root's closing brace, or 0.
    char beforeLastBrace() const
    {
        // Scans backwards from the end, skipping trailing whitespace, requires the root's closing
        // brace, skips whitespace again and returns what precedes it. A full index ending `...}}`
        // gives '}', the close of Data's object; a change message ending `"Update":"..."}` gives
        // '"'. The scan never goes back past the cursor, and returns 0 when nothing is left.
        const char* p = m_end;
        const auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
        while (p > m_p && space(p[-1]))
            --p;
        if (p == m_p || p[-1] != '}')
            return 0;
        --p;
        while (p > m_p && space(p[-1]))
            --p;
        return p == m_p ? 0 : p[-1];
    }
};

}  // namespace

// The text must start with `{"Data":{`; then the first key inside Data is read and the kind is
// chosen by the character before the root's last brace. Any mismatch leaves the kind Unknown.
RemoteIndexQueue::Shape RemoteIndexQueue::shapeOf(const QByteArray& text)
{
    Shape shape;
    ShapeReader in(text.constData(), size_t(text.size()));
    std::string key;
    if (!in.take('{') || !in.string(key) || key != "Data" || !in.take(':') || !in.take('{'))
        return shape;
    key.clear();
    // An empty Data object leaves the key empty; otherwise the first key must be a complete string
    // followed by ':'.
    if (!in.peek('}') && (!in.string(key) || !in.take(':')))
        return shape;
    const char last = in.beforeLastBrace();
    if (last == '}') {
        shape.kind = Shape::Full;
        shape.group = QByteArray(key.data(), int(key.size()));
    } else if (last == '"') {
        shape.kind = Shape::Change;
    }
    return shape;
}

RemoteIndexQueue::RemoteIndexQueue(qint64 maxWaitingBytesPerNode, qint64 maxUndeliveredPerNode)
    : m_maxWaitingBytes(maxWaitingBytesPerNode)
    , m_maxUndelivered(maxUndeliveredPerNode)
{
}

// A held front job blocks the jobs behind it too, so a node's texts still run in the order they
// came.
bool RemoteIndexQueue::mayStart(const NodeQueue& queue) const
{
    return !queue.running && !queue.waiting.empty() && !queue.waiting.front().held &&
           queue.undelivered <= m_maxUndelivered;
}

// An idle node has nothing left to track, so callers remove its entry and m_nodes does not grow
// with every node ever heard from.
bool RemoteIndexQueue::isIdle(const NodeQueue& queue)
{
    return !queue.running && queue.waiting.empty() && queue.undelivered == 0;
}

RemoteIndexQueue::Added RemoteIndexQueue::add(Job job, bool held, QString* why)
{
    // The shape is read before the lock is taken, so scanning a large text does not hold up other
    // nodes. This device's own texts are not classified and skip both the replacement and the cap.
    Waiting item;
    item.held = held;
    if (!job.isLocal)
        item.shape = shapeOf(job.text);
    item.job = std::move(job);
    const qint64 size = item.job.text.size();

    QMutexLocker lock(&m_mutex);
    NodeQueue& queue = m_nodes[item.job.node];
    if (!item.job.isLocal) {
        // Only the newest of a node's full indexes of one workgroup is worth reading; a text of unknown
        // shape is kept once per node, so that garbage cannot pile up either.
        auto older = queue.waiting.end();
        if (item.shape.kind != Shape::Change) {
            older = std::find_if(queue.waiting.begin(), queue.waiting.end(), [&](const Waiting& w) {
                return w.shape.kind == item.shape.kind && w.shape.group == item.shape.group;
            });
        }
        // The older text goes only when the newer takes its place: refused, the newer leaves it waiting.
        const qint64 replaced = older == queue.waiting.end() ? 0 : older->job.text.size();
        // The cap is checked as if the replacement had already happened. With a cap of 100, 80
        // bytes waiting of which an older full index of the same workgroup takes 50, and a new
        // text of 60: 80 - 50 + 60 = 90 fits, so the older one is erased and the new one goes to
        // the back.
        if (queue.bytes - replaced + size > m_maxWaitingBytes) {
            if (why)
                *why = QStringLiteral("%1 bytes already wait for the parser, at most %2")
                           .arg(queue.bytes)
                           .arg(m_maxWaitingBytes);
            // operator[] may have just created the entry; removing it when idle means a refused
            // first text leaves no empty entry behind.
            if (isIdle(queue))
                m_nodes.remove(item.job.node);
            return Added::Refused;
        }
        if (older != queue.waiting.end()) {
            queue.bytes -= replaced;
            queue.waiting.erase(older);
        }
    }
    queue.bytes += size;
    queue.waiting.push_back(std::move(item));
    if (!mayStart(queue))
        return Added::Waiting;
    // running is set under the lock, so while it stays set no other add, release or delivered gets
    // the duty of starting a runner.
    queue.running = true;
    return Added::Ready;
}

bool RemoteIndexQueue::release(const QString& node, const QString& ownerName, bool isMyDevice)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_nodes.find(node);
    if (it == m_nodes.end())
        return false;
    // Every held job of the node gets the owner name and device flag now known.
    for (Waiting& item : it->waiting) {
        if (!item.held)
            continue;
        item.held = false;
        item.job.ownerName = ownerName;
        item.job.isMyDevice = isMyDevice;
    }
    // A runner already going reaches the released jobs by itself; true only asks the caller to
    // start one when none is going.
    if (!mayStart(*it))
        return false;
    it->running = true;
    return true;
}

void RemoteIndexQueue::dropHeld(const QString& node)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_nodes.find(node);
    if (it == m_nodes.end())
        return;
    auto& waiting = it->waiting;
    // Held jobs are removed wherever they sit, and their bytes come off the node's total.
    for (auto item = waiting.begin(); item != waiting.end();) {
        if (item->held) {
            it->bytes -= item->job.text.size();
            item = waiting.erase(item);
        } else {
            ++item;
        }
    }
    if (isIdle(*it))
        m_nodes.erase(it);
}

bool RemoteIndexQueue::takeNext(const QString& node, Job& out)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_nodes.find(node);
    if (it == m_nodes.end())
        return false;
    // The same conditions as mayStart. When the runner must stop, running is cleared under the
    // lock, so a later add, release or delivered can start a new runner without two running at
    // once.
    if (it->waiting.empty() || it->waiting.front().held || it->undelivered > m_maxUndelivered) {
        it->running = false;
        if (isIdle(*it))
            m_nodes.erase(it);
        return false;
    }
    out = std::move(it->waiting.front().job);
    // A job's bytes leave the node's count when it is taken, not when its parse ends.
    it->bytes -= out.text.size();
    it->waiting.pop_front();
    return true;
}

void RemoteIndexQueue::addUndelivered(const QString& node, qint64 cost)
{
    QMutexLocker lock(&m_mutex);
    // operator[] creates the entry if needed; this cost holds the node back in takeNext until
    // delivered() brings it down again.
    m_nodes[node].undelivered += cost;
}

bool RemoteIndexQueue::delivered(const QString& node, qint64 cost)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_nodes.find(node);
    if (it == m_nodes.end())
        return false;
    // Clamped at zero, so a delivery reported larger than what was added cannot leave a negative
    // count.
    it->undelivered = std::max<qint64>(0, it->undelivered - cost);
    if (isIdle(*it)) {
        m_nodes.erase(it);
        return false;
    }
    // True only when no runner is going and the front job may start now.
    if (!mayStart(*it))
        return false;
    it->running = true;
    return true;
}

int RemoteIndexQueue::waitingCount(const QString& node) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_nodes.constFind(node);
    return it == m_nodes.constEnd() ? 0 : int(it->waiting.size());
}

qint64 RemoteIndexQueue::waitingBytes(const QString& node) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_nodes.constFind(node);
    return it == m_nodes.constEnd() ? 0 : it->bytes;
}

qint64 RemoteIndexQueue::undelivered(const QString& node) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_nodes.constFind(node);
    return it == m_nodes.constEnd() ? 0 : it->undelivered;
}

bool RemoteIndexQueue::isRunning(const QString& node) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_nodes.constFind(node);
    return it != m_nodes.constEnd() && it->running;
}
