#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// Moving files and folders to the desktop's trash, from where the user can restore them.
namespace DesktopTrash {

struct Result
{
    bool moved = false;
    QString where;  // the path in the trash when moved
    QString error;  // why not, for the log and the user, when not moved
};

// The device the entry at a path lies on, the entry itself: a link is not followed. Nothing when it cannot
// be read.
using DeviceOf = std::function<std::optional<std::uint64_t>(const QString& path)>;

// Moves the file or folder (a whole tree) at path to the trash of the user's desktop: the home trash when it
// lies on the home trash's volume, else the trash at the top of its own volume. A link is moved as a link,
// wherever it points. Nothing is erased or overwritten, and nothing is made on any other volume.
Result moveToTrash(const QString& path);
// The same, with the devices told by deviceOf (a test stands a second volume with it).
Result moveToTrash(const QString& path, const DeviceOf& deviceOf);

}  // namespace DesktopTrash
