#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// What one drop of files could not add, told to the user in one notification however many there were.
namespace FileDropReport {

struct NotAdded
{
    QString name;    // a file name or an address, as the user dropped it
    QString reason;  // why, in a few words: "it is not a file on this computer"
};

// The notification text (markup: names are escaped); empty for an empty list.
QString text(const QList<NotAdded>& items);

// A dropped address as the user may see it: no password, and bounded, since a dropped text can be any length.
QString shownAddress(const QUrl& address);

}  // namespace FileDropReport
