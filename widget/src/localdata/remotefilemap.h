#pragma once

#include <QVariantMap>

// One file or folder of an index text, as the file model receives it. Keys: "name", "isDir" (bool),
// "modifiedTime", "remotePath", "size" (text), "checksum", "action" (int, change messages only),
// "groupName", "path" (the folder on this device holding the entry, ending in "/"), "isLocal" (bool),
// "owner", "ownerName".
using RemoteFileMap = QVariantMap;
