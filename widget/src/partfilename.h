#pragma once

#include <QString>

// Names of the ".transfer" part files in the download folder.
//
// The designed name is "[" + group + "]_" + one "_" per folder above the file + file name + ".transfer".
// It does not name the folders, so "G/a/x.txt" and "G/b/x.txt" share it; the unique form adds a short hash
// of the complete path before ".transfer", so two downloads never write into one file.

// "" when the group or the file name is not a single path component (it would leave the download folder).
QString designedPartFileName(const QString& groupName, int ancestorFolders, const QString& fileName);
// designedName with "." + 12 hex digits of the complete path's SHA-1 before ".transfer".
QString uniquePartFileName(const QString& designedName, const QString& completePath);
// True for a name of either form: a part file the download folder may hold. Anything else there is left alone.
bool isPartFileName(const QString& name);
