#pragma once

#include "remotefilemap.h"
#include "remoteindextext.h"

#include <QMap>
#include <QString>

#include <cstddef>
#include <functional>
#include <string>

// Turns an index text (full index or change message) into one RemoteFileMap per entry. Everything in the
// text is untrusted: names that are not single path components and folder paths that would leave their
// workgroup folder are dropped with an Error line, so every map names a place inside its workgroup.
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
        bool read = false;  // false: not JSON; nothing was emitted
        bool isUpdate = false;
        int emitted = 0;
    };

    // Deeper texts are refused: the reader recurses per level.
    static constexpr int kDefaultMaxNesting = 1000;
    // Error lines per text before the rest of the drops are only counted.
    static constexpr int kDefaultMaxDropLines = 20;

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
    void setMaxDropLines(int lines) { m_maxDropLines = lines; }
    void setMaxNesting(int levels) { m_maxNesting = levels; }

private:
    using Node = RemoteIndexText::Node;

    bool parseFullGroup(const QString& group, const QString& parent, const Node& node, int& emitted);
    bool walkChildren(const Node& folderNode, const QString& group, const QString& folder, int& emitted);
    bool parseUpdateGroup(const QString& group, const Node& node, int& emitted);
    // False (with m_error set) when a field does not read as its type.
    bool makeMap(const Node& node, const QString& group, const QString& name, const QString& path, bool withAction,
                 RemoteFileMap& map);
    QString text(const Node& node, const char* key) const;
    void drop(const QString& what);
    QString source() const;

    QMap<QString, QString> m_groups;
    QString m_owner;
    QString m_ownerName;
    bool m_isLocal;
    int m_dropped = 0;
    int m_maxDropLines = kDefaultMaxDropLines;
    int m_maxNesting = kDefaultMaxNesting;
    RemoteIndexText m_text;
    const Sinks* m_sinks = nullptr;
    std::string m_error;
};
