#include "copystaging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>

namespace copystaging {
namespace {

// Names left by a process that died only move the next name on.
constexpr int kNamesTried = 1000;

// Never the same name twice in one process, whichever of its copiers asks.
std::atomic<quint64> g_nextName{0};

}  // namespace

bool taken(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString reserve(const QString& destination, bool folder)
{
    const QString parent = QFileInfo(destination).absolutePath();
    if (folder && !QDir().mkpath(parent))
        return QString();
    const QString stem = parent + QStringLiteral("/.travex-copy-") + QString::number(QCoreApplication::applicationPid()) +
                         QLatin1Char('-');
    for (int tried = 0; tried < kNamesTried; ++tried) {
        const QString candidate = stem + QString::number(g_nextName++);
        if (taken(candidate))
            continue;
        if (!folder || QDir().mkdir(candidate))
            return candidate;
        if (!taken(candidate))
            return QString();  // the folder cannot be made at all
    }
    return QString();
}

Placed place(const QString& staging, const QString& destination)
{
    const QByteArray from = QFile::encodeName(staging);
    const QByteArray to = QFile::encodeName(destination);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return Placed::Done;
    if (errno == EEXIST)
        return Placed::Taken;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return Placed::Failed;
    // A file system without the no-replace rename: looked at first, then renamed.
    if (taken(destination))
        return Placed::Taken;
    return ::rename(from.constData(), to.constData()) == 0 ? Placed::Done : Placed::Failed;
}

}  // namespace copystaging
