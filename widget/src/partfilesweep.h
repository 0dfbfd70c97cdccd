#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Removes the part files in the download folder that no download wants any more: those a crash left
// behind, and those of files that left every peer's index. Only regular files directly in the folder whose
// names have the part-file form are touched; links, folders and any other name stay.
class PartFileSweep
{
public:
    // wanted: the part-file names still in use. The names removed.
    static QStringList removeUnwanted(const QString& downloadFolder, const QSet<QString>& wanted);
};
