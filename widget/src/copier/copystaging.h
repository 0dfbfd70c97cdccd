#pragma once

#include <QString>

// A top-level copy is made under a hidden name beside its destination and renamed into place once whole.
// The folder watcher skips names that start with ".", so it never publishes, nor renames for its letters, a
// file or a tree still being written, and a copy cut short leaves nothing under the destination's name.
namespace copystaging {

// Whether something holds the name; a dangling link still does.
bool taken(const QString& path);

// A free hidden name in the destination's folder (the same file system, so placing it is a rename). A
// folder's is created here, with the folders above it, so that no one else takes it; a file's is taken when
// the copy creates the file.
QString reserve(const QString& destination, bool folder);

enum class Placed { Done, Taken, Failed };

// Moves the staged copy to its destination, never replacing what took that name meanwhile.
Placed place(const QString& staging, const QString& destination);

}  // namespace copystaging
