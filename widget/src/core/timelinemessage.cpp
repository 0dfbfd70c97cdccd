#include "timelinemessage.h"

#include "markuptext.h"
#include "ptreejson.h"
#include "travexutils.h"

#include <boost/property_tree/ptree.hpp>

QString TimelineMessage::nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

std::string TimelineMessage::toJson(bool& ok) const
{
    boost::property_tree::ptree tree;
    tree.put("userId", std::to_string(userId));
    tree.put("name", name.toStdString());
    tree.put("time", time.toStdString());
    tree.put("msg", msg.toStdString());
    return ptreeToJsonString(tree, ok);
}

bool TimelineMessage::parseList(const std::string& json, VariantMapList& out, std::vector<std::size_t>* oversized)
{
    out.clear();
    boost::property_tree::ptree list;
    if (!jsonToTree(json, list))
        return false;
    for (const auto& entry : list) {
        // No member's client sends more; a longer text would only cost every reader time to lay it out.
        const std::size_t size = entry.second.data().size();
        if (size > static_cast<std::size_t>(kMaxJsonBytes)) {
            if (oversized)
                oversized->push_back(size);
            continue;
        }
        boost::property_tree::ptree message;
        // An entry that is not a JSON text of its own is skipped; jsonToTree records why.
        if (entry.second.data().empty() || !jsonToTree(entry.second.data(), message))
            continue;
        QVariantMap map;
        for (const char* key : {"userId", "name", "time", "msg"})
            map.insert(QString::fromLatin1(key), QString::fromStdString(message.get<std::string>(key, std::string())));
        out.append(map);
    }
    return true;
}

bool TimelineMessage::isAddedByUser(qulonglong userId, const QString& msg)
{
    return userId >= kFirstUserId && msg.contains(QStringLiteral("added"));
}

QString TimelineMessage::addedNotification(const QString& msg, const QString& groupName)
{
    const QString body = msg.left(msg.size() - 1);
    // The clients write "<b>" + escaped name + "</b> added ...": that markup is shown as written, bold and
    // entities; any other text is what someone typed and is shown as typed.
    const QString open = QStringLiteral("<b>");
    const QString close = QStringLiteral("</b>");
    const int end = body.startsWith(open) ? body.indexOf(close, open.size()) : -1;
    QString shown;
    if (end >= 0 && body.midRef(end + close.size()).startsWith(QLatin1String(" added ")))
        shown = open + MarkupText::escapeKeepEntities(body.mid(open.size(), end - open.size())) + close +
                MarkupText::escapeKeepEntities(body.mid(end + close.size()));
    else
        shown = MarkupText::escape(body);
    return shown + QStringLiteral(" to group") + QLatin1Char(' ') + QLatin1Char('"') + MarkupText::escape(groupName) +
           QLatin1Char('"');
}
