#pragma once

#include "remoteindextext.h"

#include <QMap>
#include <QString>

#include <cstdint>

// What the file maps made of an index text take on the heap while they wait for the GUI thread,
// estimated from sizes alone, on the high side: the parser counts the maps it makes with it, and reads
// the cost of a whole text before it makes any map of it.
class RemoteIndexCost
{
public:
    // One map's keys and values without their strings, and one string besides its characters.
    static constexpr qint64 kMapBytes = 800;
    static constexpr qint64 kStringBytes = 48;

    // A string of `length` UTF-16 units or UTF-8 bytes (a text never has fewer bytes than units). An
    // empty one costs nothing: it is shared.
    static qint64 ofString(qint64 length) { return length > 0 ? 2 * length + kStringBytes : 0; }

    // parentBytes: each listed workgroup's parent folder on this device, its length in UTF-8 bytes.
    // maxPathBytes: entries whose complete local path would be longer are dropped, and cost nothing.
    RemoteIndexCost(const RemoteIndexText& text, QMap<QString, qint64> parentBytes, qint64 maxPathBytes);

    // What the maps of the text cost at most: the entries of the listed workgroups under data, and the
    // folder paths they share.
    qint64 ofText(const RemoteIndexText::Node& data, bool isUpdate) const;

private:
    using Node = RemoteIndexText::Node;

    qint64 ofEntry(const Node& node, std::size_t nameBytes) const;
    qint64 ofFolder(const Node& folderNode, qint64 folderBytes) const;
    qint64 ofChangedFolder(const Node& changed) const;

    const RemoteIndexText& m_text;
    const QMap<QString, qint64> m_parentBytes;
    const qint64 m_maxPathBytes;
};
