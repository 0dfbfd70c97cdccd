/*
 * Deletes files in one download folder whose names have the part-file shape but are not in the
 * wanted set. Each removal or failure is logged, and the removed names are returned.
 */
#include "partfilesweep.h"

#include "log/logger.h"
#include "partfilename.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QStringList PartFileSweep::removeUnwanted(const QString& downloadFolder, const QSet<QString>& wanted)
{
    QStringList removed;
    if (downloadFolder.isEmpty())
        return removed;
    ILog* log = LogRegistry::GetLogger("travex");
    const QDir folder(downloadFolder);
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // Links are excluded both by the listing filter and here, so only regular files with a
        // part-file name are deleted.
        if (wanted.contains(name) || !isPartFileName(name) || entry.isSymLink() || !entry.isFile())
            continue;
        if (QFile::remove(entry.filePath())) {
            log->Info("    - part file no download wants removed: " + name.toStdString());
            removed << name;
        } else {
            log->Error("Part file " + entry.filePath().toStdString() + " could not be removed");
        }
    }
    return removed;
}
