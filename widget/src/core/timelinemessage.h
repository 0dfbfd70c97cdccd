#pragma once

#include "variantmaplist.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <string>
#include <vector>

// One timeline message as members exchange it: a small JSON object {"userId", "name", "time", "msg"}, every
// value a string, written indented in that key order.
struct TimelineMessage
{
    // The message travels in a u16 length field of the "settimeline" command.
    static constexpr int kMaxJsonBytes = 65535;
    // Authors from this id on are real users; below it, the server's own accounts.
    static constexpr qulonglong kFirstUserId = 10000000;

    qulonglong userId = 0;
    QString name;
    QString time;  // UTC, ISO 8601 (yyyy-MM-ddTHH:mm:ssZ)
    QString msg;

    static QString nowText();

    // The JSON text; ok false (nothing to send) when it cannot be written.
    std::string toJson(bool& ok) const;

    // A "gettimeline" answer: a JSON array (or object) of strings, each one message text. Entries that do
    // not parse are skipped; so are entries longer than a message may be sent, whose sizes go to
    // `oversized` when given. False when the whole text is not JSON.
    static bool parseList(const std::string& json, VariantMapList& out, std::vector<std::size_t>* oversized = nullptr);

    // The notification shown for a received "... added ..." message of a user: the message without its
    // last character, " to group " and the group's name in double quotes; peer texts escaped, the
    // system's bold tags kept.
    static QString addedNotification(const QString& msg, const QString& groupName);
    // True when a received message of this author deserves that notification.
    static bool isAddedByUser(qulonglong userId, const QString& msg);
};
