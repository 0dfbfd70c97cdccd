#pragma once

#include "remotefilemap.h"

#include <QMap>
#include <QString>

#include <boost/property_tree/ptree.hpp>

#include <functional>
#include <string>

// Turns an index text (full index or change message) into one RemoteFileMap per entry. Everything in the
// text is untrusted: names that are not single path components and folder paths that would leave their
// workgroup folder are dropped with an Error line, so every map names a place inside its workgroup.
class RemoteIndexParser
{
public:
    using Sink = std::function<void(const RemoteFileMap&)>;

    // Deeper texts are refused before reading: the JSON reader and the tree recurse per level.
    static constexpr int kDefaultMaxNesting = 1000;
    // Error lines per text before the rest of the drops are only counted.
    static constexpr int kDefaultMaxDropLines = 20;

    // groups: workgroup name -> its parent folder on this device (the "PublicGroup" settings group).
    RemoteIndexParser(QMap<QString, QString> groups, QString owner, QString ownerName, bool isLocal);

    // Reads text into tree. On failure writes the reader's error as dump entries under dumpName (the way
    // jsonToTree does) and an Error line, and returns false.
    static bool readTree(const std::string& text, boost::property_tree::ptree& tree, const std::string& dumpName,
                         int maxNesting = kDefaultMaxNesting);
    // The root's "Update"; missing or unreadable counts as false.
    static bool isUpdate(const boost::property_tree::ptree& root);

    // Emits the maps of root in text order. Errors end the workgroup (full index) or the text (change
    // message) with an Error line; maps already emitted stay emitted. Returns the number of maps emitted.
    int parse(const boost::property_tree::ptree& root, bool isUpdate, const Sink& sink);

    // Not empty, not "." or "..", no "/", "\", NUL or other control character.
    static bool isSafeName(const QString& name);
    // Empty (when allowEmpty) or safe names each followed by "/", e.g. "Team/docs/".
    static bool isSafeRelativeFolder(const QString& folder, bool allowEmpty);

    int droppedCount() const { return m_dropped; }
    void setMaxDropLines(int lines) { m_maxDropLines = lines; }

private:
    void parseFullGroup(const QString& group, const QString& parent, const boost::property_tree::ptree& node,
                        const Sink& sink, int& emitted);
    void walkChildren(const boost::property_tree::ptree& folderNode, const QString& group, const QString& folder,
                      const Sink& sink, int& emitted);
    void parseUpdateGroup(const QString& group, const boost::property_tree::ptree& node, const Sink& sink,
                          int& emitted);
    RemoteFileMap makeMap(const boost::property_tree::ptree& node, const QString& group, const QString& name,
                          const QString& path, bool withAction) const;
    void drop(const QString& what);
    QString source() const;

    QMap<QString, QString> m_groups;
    QString m_owner;
    QString m_ownerName;
    bool m_isLocal;
    int m_dropped = 0;
    int m_maxDropLines = kDefaultMaxDropLines;
};
