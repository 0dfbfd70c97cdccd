#pragma once

#include <QString>

// Moving files and folders to the desktop's trash, from where the user can restore them.
namespace DesktopTrash {

struct Result
{
    bool moved = false;
    QString where;  // the path in the trash when moved
    QString error;  // why not, for the log and the user, when not moved
};

// Moves the file or folder (a whole tree) at path to the trash of the user's desktop: the home trash, or the
// trash of the volume it lies on. It is never erased.
Result moveToTrash(const QString& path);

}  // namespace DesktopTrash
