/*
 * Builds the two notices for a workgroup's files leaving its folder, with the group name and
 * reason escaped.
 */
#include "groupfilesnotice.h"

#include "markuptext.h"

namespace GroupFilesNotice {
namespace {

QString ofGroup(const QString& groupName)
{
    return QStringLiteral(" of group \"") + MarkupText::escape(groupName) + QLatin1Char('"');
}

}  // namespace

QString moved(const QString& groupName)
{
    return QStringLiteral("The files") + ofGroup(groupName) + QStringLiteral(" were moved to the trash.");
}

QString kept(const QString& groupName, const QString& reason, bool someMoved)
{
    // someMoved picks "Some files" over "The files"; the reason ends with a full stop.
    return (someMoved ? QStringLiteral("Some files") : QStringLiteral("The files")) + ofGroup(groupName) +
           QStringLiteral(" were not moved to the trash and stay in its folder: ") + MarkupText::escape(reason) +
           QLatin1Char('.');
}

}  // namespace GroupFilesNotice
