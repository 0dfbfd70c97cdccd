#include "desktoptrash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The desktop's trash, laid out as file managers expect it (files/ and info/ in the home trash, a trash of its
// own on every other volume), done here rather than by QFile::moveToTrash: Qt 5.15 picks the volume by following a link (so a link to another volume cannot be
// trashed, and a ".Trash-<uid>" folder is made on the target's volume), and loops for good when the trash's
// "info" folder cannot be written.
namespace DesktopTrash {
namespace {

const QString kNotThere = QStringLiteral("it is not there any more");
const QString kNoTrash = QStringLiteral("the trash cannot be used");
const QString kNoVolumeTrash = QStringLiteral("the trash of its volume cannot be used");
const QString kNotMoved = QStringLiteral("it cannot be moved to the trash");

// Room in a file name for "-NNNN" and ".trashinfo" within the 255 bytes of most file systems.
constexpr int kMaxNameBytes = 200;
constexpr int kMaxTries = 10000;

QByteArray local(const QString& path)
{
    return QFile::encodeName(path);
}

std::optional<std::uint64_t> lstatDevice(const QString& path)
{
    struct stat info{};
    if (::lstat(local(path).constData(), &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_dev);
}

bool exists(const QString& path)
{
    struct stat info{};
    return ::lstat(local(path).constData(), &info) == 0;
}

// A folder of the trash, made private when missing. A trash on a shared volume must be a real folder of
// this user: a link or someone else's folder there could lead the files anywhere.
bool ensureFolder(const QString& path, bool ownedFolderOnly)
{
    const QByteArray name = local(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info{};
    if (!ownedFolderOnly)
        return ::stat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode);
    return ::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

struct Trash
{
    QString folder;  // holds "files" and "info"
    QString error;
};

// The top folder of the volume the path's folder lies on: the highest folder above it on the same device.
QString volumeTop(const QString& folder, std::uint64_t device, const DeviceOf& deviceOf)
{
    QString top = folder;
    while (top != QLatin1String("/")) {
        const QString up = QFileInfo(top).path();
        if (deviceOf(up) != device)
            break;
        top = up;
    }
    return top;
}

Trash volumeTrash(const QString& path, std::uint64_t device, const DeviceOf& deviceOf)
{
    Trash trash;
    // The folder the entry lies in, its links resolved: the entry itself is never followed.
    const QString folder = QFileInfo(QFileInfo(path).path()).canonicalFilePath();
    if (folder.isEmpty() || deviceOf(folder) != device) {
        trash.error = kNotMoved;  // a volume mounted on the entry itself
        return trash;
    }
    const QString top = volumeTop(folder, device, deviceOf);
    const QString base = top.endsWith(QLatin1Char('/')) ? top : top + QLatin1Char('/');
    const QString uid = QString::number(::getuid());
    // A trash the administrator made for all users: a real folder with the sticky bit.
    struct stat shared{};
    const QString sharedTrash = base + QStringLiteral(".Trash");
    if (::lstat(local(sharedTrash).constData(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX) != 0 && ensureFolder(sharedTrash + QLatin1Char('/') + uid, true) &&
        deviceOf(sharedTrash + QLatin1Char('/') + uid) == device) {
        trash.folder = sharedTrash + QLatin1Char('/') + uid;
        return trash;
    }
    const QString own = base + QStringLiteral(".Trash-") + uid;
    if (ensureFolder(own, true) && deviceOf(own) == device)
        trash.folder = own;
    else
        trash.error = kNoVolumeTrash;
    return trash;
}

QString homeTrashFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/Trash");
}

// The device the home trash really lies on, through the user's own links to it or above it; while it is
// missing, that of the folder it will be made in.
std::optional<std::uint64_t> homeTrashDevice(const QString& home, const DeviceOf& deviceOf)
{
    QString real = QFileInfo(home).canonicalFilePath();
    if (real.isEmpty())
        real = QFileInfo(QFileInfo(home).path()).canonicalFilePath();
    if (real.isEmpty())
        return std::nullopt;
    return deviceOf(real);
}

// The trash that takes the entry at path, on the device it lies on.
Trash trashFor(const QString& path, std::uint64_t device, const DeviceOf& deviceOf)
{
    Trash trash;
    const QString home = homeTrashFolder();
    // On a fresh account the data folder above the home trash may be missing too.
    if (home.isEmpty() || !QDir().mkpath(QFileInfo(home).path())) {
        trash.error = kNoTrash;
        return trash;
    }
    // A move across devices fails: only what lies where the home trash really is can go into it.
    if (homeTrashDevice(home, deviceOf) != device)
        return volumeTrash(path, device, deviceOf);
    // The user's own home trash may be a link of theirs.
    if (!ensureFolder(home, false))
        trash.error = kNoTrash;
    else
        trash.folder = home;
    return trash;
}

// "-NNNN" when the plain name is taken, as the desktops do.
QString trashName(const QString& name, int attempt)
{
    QString base = name;
    // Cut whole characters: half of a surrogate pair would be written as "?".
    while (local(base).size() > kMaxNameBytes) {
        const int last = base.size() - 1;
        base.chop(last > 0 && base.at(last).isLowSurrogate() && base.at(last - 1).isHighSurrogate() ? 2 : 1);
    }
    if (attempt == 0)
        return base;
    return base + QLatin1Char('-') + QStringLiteral("%1").arg(attempt, 4, 10, QLatin1Char('0'));
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// Never onto an entry already there, even one that came between the look and the move.
bool moveWithoutReplacing(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: the info file already holds the name against other trashers.
    return ::rename(from.constData(), to.constData()) == 0;
}

}  // namespace

Result moveToTrash(const QString& path)
{
    return moveToTrash(path, lstatDevice);
}

Result moveToTrash(const QString& path, const DeviceOf& deviceOf)
{
    Result result;
    const QString absolute = path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (absolute.isEmpty() || !exists(absolute)) {
        result.error = kNotThere;
        return result;
    }
    const std::optional<std::uint64_t> device = deviceOf(absolute);
    if (absolute == QLatin1String("/") || !device) {
        result.error = kNotMoved;
        return result;
    }
    const Trash trash = trashFor(absolute, *device, deviceOf);
    if (!trash.error.isEmpty()) {
        result.error = trash.error;
        return result;
    }
    const QString files = trash.folder + QStringLiteral("/files/");
    const QString infos = trash.folder + QStringLiteral("/info/");
    if (!ensureFolder(files, false) || !ensureFolder(infos, false)) {
        result.error = kNotMoved;
        return result;
    }
    const QByteArray info = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(absolute, "/") + "\nDeletionDate=" +
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() +
                            "\n";
    const QString name = QFileInfo(absolute).fileName();
    for (int attempt = 0; attempt < kMaxTries; ++attempt) {
        const QString trashed = trashName(name, attempt);
        if (exists(files + trashed))
            continue;
        // The info file comes first and is made only if new: it claims the name.
        const QByteArray infoPath = local(infos + trashed + QStringLiteral(".trashinfo"));
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            break;
        const bool written = writeAll(fd, info);
        const bool closed = ::close(fd) == 0;
        if (!written || !closed || !moveWithoutReplacing(local(absolute), local(files + trashed))) {
            const int failure = written && closed ? errno : EIO;
            ::unlink(infoPath.constData());
            if (failure == EEXIST)
                continue;  // taken meanwhile
            break;
        }
        result.moved = true;
        result.where = files + trashed;
        return result;
    }
    result.error = kNotMoved;
    return result;
}

}  // namespace DesktopTrash
