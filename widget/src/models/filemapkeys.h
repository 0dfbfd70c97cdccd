#pragma once

#include <QString>
#include <QVariant>

// The keys of a file map (RemoteFileMap) as the file model reads them.
namespace FileMapKey {
inline const QString kName = QStringLiteral("name");
inline const QString kPath = QStringLiteral("path");
inline const QString kAction = QStringLiteral("action");
inline const QString kGroupName = QStringLiteral("groupName");
inline const QString kModifiedTime = QStringLiteral("modifiedTime");
inline const QString kSize = QStringLiteral("size");
inline const QString kIsDir = QStringLiteral("isDir");
inline const QString kIsLocal = QStringLiteral("isLocal");
inline const QString kChecksum = QStringLiteral("checksum");
inline const QString kOwner = QStringLiteral("owner");
inline const QString kOwnerName = QStringLiteral("ownerName");
inline const QString kRemotePath = QStringLiteral("remotePath");

// "size": empty counts as 0; anything else must be a whole number.
inline bool readSize(const QVariant& value, quint64& size)
{
    const QString text = value.toString();
    if (text.isEmpty()) {
        size = 0;
        return true;
    }
    bool ok = false;
    size = text.toULongLong(&ok);
    return ok;
}
}  // namespace FileMapKey
