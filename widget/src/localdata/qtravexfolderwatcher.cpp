#include "qtravexfolderwatcher.h"

#include "log/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>
#include <QVector>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
// IN_MODIFY is left out on purpose: a file being copied in would report every write; the close
// after writing reports it once.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
}  // namespace

QTravexFolderWatcher::QTravexFolderWatcher(QObject* parent)
    : QObject(parent)
{
}

QTravexFolderWatcher::~QTravexFolderWatcher()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

QString QTravexFolderWatcher::normalized(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool QTravexFolderWatcher::ensureStarted()
{
    if (m_fd >= 0)
        return true;
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        LogRegistry::GetLogger("travex")->Error(std::string("QTravexFolderWatcher: inotify_init1 failed: ") +
                                                std::strerror(errno));
        return false;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QTravexFolderWatcher::readEvents);
    return true;
}

bool QTravexFolderWatcher::addPath(const QString& path)
{
    if (path.isEmpty() || !ensureStarted())
        return false;
    const QString key = normalized(path);
    const QByteArray native = QFile::encodeName(key);
    const int wd = inotify_add_watch(m_fd, native.constData(), kWatchMask);
    if (wd < 0) {
        // Most often the per-user watch limit: changes in this folder would go unseen until the next build.
        LogRegistry::GetLogger("travex")->Error("Folder watcher: cannot watch " + key.toStdString() + ": "
                                                + std::strerror(errno));
        return false;
    }
    // The same folder under another path: it was moved (or reached another way); keep the newest.
    const QString old = m_pathByWatch.value(wd);
    if (!old.isEmpty() && old != key)
        m_watchByPath.remove(old);
    // A path that now names another folder: its old watch stays until the kernel drops it.
    m_pathByWatch.insert(wd, key);
    m_watchByPath.insert(key, wd);
    return true;
}

QStringList QTravexFolderWatcher::addPaths(const QStringList& paths)
{
    QStringList failed;
    for (const QString& path : paths)
        if (!addPath(path))
            failed << path;
    return failed;
}

bool QTravexFolderWatcher::removePath(const QString& path)
{
    const QString key = normalized(path);
    auto it = m_watchByPath.find(key);
    if (it == m_watchByPath.end())
        return false;
    const int wd = it.value();
    m_watchByPath.erase(it);
    if (m_pathByWatch.value(wd) == key) {
        m_pathByWatch.remove(wd);
        inotify_rm_watch(m_fd, wd);
    }
    return true;
}

QStringList QTravexFolderWatcher::directories() const
{
    QStringList list = m_watchByPath.keys();
    list.sort();
    return list;
}

void QTravexFolderWatcher::readEvents()
{
    QStringList changed;  // in order of first event, each folder once
    QSet<QString> seen;
    bool overflow = false;
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            const QString path = m_pathByWatch.value(event->wd);
            if (event->mask & IN_IGNORED) {
                // The kernel dropped the watch (folder deleted or unmounted).
                if (m_watchByPath.value(path, -1) == event->wd)
                    m_watchByPath.remove(path);
                m_pathByWatch.remove(event->wd);
                continue;
            }
            if (!path.isEmpty() && !seen.contains(path)) {
                seen.insert(path);
                changed << path;
            }
        }
    }
    if (overflow) {
        // Events were lost: every watched folder may have changed.
        changed = directories();
    }
    // A receiver may add or remove watches while it handles a folder; the list is our own copy.
    for (const QString& path : changed)
        emit directoryChanged(path);
}
