#include "desktoptrash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace DesktopTrash {
namespace {

// Qt makes only the last level of the home trash; on a fresh account the data folder above it is missing too.
void prepareHomeTrash()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return;
    QDir().mkpath(data + QStringLiteral("/Trash/files"));
    QDir().mkpath(data + QStringLiteral("/Trash/info"));
}

// When Qt 5.15 cannot set up the home trash it still "succeeds", moving the file into "files" under the
// working folder and answering with that relative path. Such a move is undone.
Result undoStrayMove(const QString& path, const QString& stray)
{
    Result result;
    const QString strayPath = QDir::current().absoluteFilePath(stray);
    const QString info = QDir::current().absoluteFilePath(QStringLiteral("info/") + QFileInfo(stray).fileName() +
                                                          QStringLiteral(".trashinfo"));
    QFile::remove(info);
    if (QDir().rename(strayPath, path)) {
        result.error = QStringLiteral("the trash cannot be used");
    } else {
        // Not lost, only misplaced: say where it is.
        result.error = QStringLiteral("the trash cannot be used; it was left in ") + strayPath;
    }
    return result;
}

}  // namespace

Result moveToTrash(const QString& path)
{
    Result result;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        result.error = QStringLiteral("it is not there any more");
        return result;
    }
    prepareHomeTrash();
    QString where;
    if (!QFile::moveToTrash(path, &where)) {
        result.error = QStringLiteral("it cannot be moved to the trash");
        return result;
    }
    if (QDir::isRelativePath(where))
        return undoStrayMove(path, where);
    result.moved = true;
    result.where = where;
    return result;
}

}  // namespace DesktopTrash
