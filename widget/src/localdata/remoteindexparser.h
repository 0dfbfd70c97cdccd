#pragma once

#include "remotefilemap.h"
#include "remoteindextext.h"

#include <QMap>
#include <QString>

#include <climits>
#include <cstddef>
#include <functional>
#include <string>

// Turns an index text (full index or change message) into one RemoteFileMap per entry. Everything in the
// text is untrusted: names that are not single path components, folder paths that would leave their
// workgroup folder and entries whose path this device could not hold are dropped with an Error line, so
// every map names a place inside its workgroup. What the maps of one text may cost is bounded against
// the text's size (RemoteIndexCost); a text beyond it is refused whole, before any map is made.
class RemoteIndexParser
{
public:
    struct Sinks
    {
        std::function<void(const RemoteFileMap&)> map;
        // Around the maps of one workgroup of a full index; complete is false when an error ended it early.
        std::function<void(const QString& group)> groupBegin;
        std::function<void(const QString& group, bool complete)> groupEnd;
    };

    struct Result
    {
        bool read = false;     // false: not JSON; nothing was emitted
        bool refused = false;  // its maps would cost too much; nothing was emitted
        bool isUpdate = false;
        int emitted = 0;
    };

    // Deeper texts are refused: the reader recurses per level.
    static constexpr int kDefaultMaxNesting = 1000;
    // Error lines per text before the rest of the drops are only counted.
    static constexpr int kDefaultMaxDropLines = 20;
    // The longest complete path (folder and name, UTF-8 bytes) a file of this device can have: the
    // system's limit less the terminating NUL. An entry beyond it could never be written here.
    static constexpr int kMaxLocalPathBytes = PATH_MAX - 1;
    // What the maps of one text may cost (RemoteIndexCost): this many times the text's size, or the
    // allowance, whichever is more. What the index writer makes costs less than ten times its size.
    static constexpr qint64 kMaxCostPerTextByte = 16;
    static constexpr qint64 kCostAllowance = 1 << 20;

    // groups: workgroup name -> its parent folder on this device (the "PublicGroup" settings group).
    RemoteIndexParser(QMap<QString, QString> groups, QString owner, QString ownerName, bool isLocal);

    // Reads the text (UTF-8) and emits its maps in text order. A text that cannot be read emits nothing:
    // the reason goes to dump entries under dumpName (the way jsonToTree writes them) and an Error line.
    // Errors in what was read end the workgroup (full index) or the text (change message) with an Error
    // line; maps already emitted stay emitted.
    Result parse(const char* text, std::size_t size, const std::string& dumpName, const Sinks& sinks);

    // Not empty, not "." or "..", no "/", "\", NUL or other control character.
    static bool isSafeName(const QString& name);
    // Empty (when allowEmpty) or safe names each followed by "/", e.g. "Team/docs/".
    static bool isSafeRelativeFolder(const QString& folder, bool allowEmpty);

    int droppedCount() const { return m_dropped; }
    // What the maps emitted so far by the running parse cost (RemoteIndexCost).
    qint64 mapCost() const { return m_cost; }
    void setMaxDropLines(int lines) { m_maxDropLines = lines; }
    void setMaxNesting(int levels) { m_maxNesting = levels; }

private:
    using Node = RemoteIndexText::Node;

    bool parseFullGroup(const QString& group, const QString& parent, const Node& node, int& emitted);
    bool walkChildren(const Node& folderNode, const QString& group, const QString& folder, qint64 folderBytes,
                      int& emitted);
    bool parseUpdateGroup(const QString& group, const Node& node, int& emitted);
    // The entries in the folder and below it, the folder included.
    int entriesIn(const Node& folderNode) const;
    // False (with m_error set) when a field does not read as its type.
    bool makeMap(const Node& node, const QString& group, const QString& name, const QString& path, bool withAction,
                 RemoteFileMap& map);
    QString text(const Node& node, const char* key) const;
    // The field's length in UTF-8 bytes, 0 when missing.
    qint64 textBytes(const Node& node, const char* key) const;
    // Counts `count` dropped entries; `describe` makes the text of its Error line, only when one is written.
    template <typename Describe>
    void drop(const Describe& describe, int count = 1);
    QString source() const;

    QMap<QString, QString> m_groups;
    QMap<QString, qint64> m_parentBytes;  // the groups' parent folders, UTF-8 bytes
    QString m_owner;
    QString m_ownerName;
    bool m_isLocal;
    int m_dropped = 0;
    int m_droppedInLines = 0;  // of m_dropped, those an Error line names
    int m_dropLines = 0;
    qint64 m_cost = 0;
    int m_maxDropLines = kDefaultMaxDropLines;
    int m_maxNesting = kDefaultMaxNesting;
    RemoteIndexText m_text;
    const Sinks* m_sinks = nullptr;
    std::string m_error;
};
