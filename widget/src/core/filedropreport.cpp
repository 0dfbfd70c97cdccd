/*
 * Builds the notification text for the files of a drop that were not added, and a bounded display
 * form of a dropped address; every user-given name and reason is escaped.
 */
#include "filedropreport.h"

#include "markuptext.h"

namespace FileDropReport {
namespace {

// A notification row has room for a few names; the rest are counted.
constexpr int kNamesShown = 5;
constexpr int kAddressShown = 100;

QString quoted(const QString& name)
{
    return QLatin1Char('"') + MarkupText::escape(name) + QLatin1Char('"');
}

}  // namespace

QString text(const QList<NotAdded>& items)
{
    if (items.isEmpty())
        return QString();
    if (items.size() == 1)
        return quoted(items.first().name) + QStringLiteral(" was not added: ") + MarkupText::escape(items.first().reason) +
               QLatin1Char('.');
    QString out = QString::number(items.size()) + QStringLiteral(" files were not added: ");
    // For example, 8 items give "8 files were not added: " with the first five quoted names and
    // reasons, then " and 3 more".
    const int shown = qMin(items.size(), kNamesShown);
    for (int i = 0; i < shown; ++i) {
        if (i > 0)
            out += QStringLiteral(", ");
        out += quoted(items.at(i).name) + QStringLiteral(" (") + MarkupText::escape(items.at(i).reason) +
               QLatin1Char(')');
    }
    if (items.size() > shown)
        out += QStringLiteral(" and ") + QString::number(items.size() - shown) + QStringLiteral(" more");
    return out + QLatin1Char('.');
}

QString shownAddress(const QUrl& address)
{
    const QString shown = address.toDisplayString(QUrl::RemovePassword);
    if (shown.size() <= kAddressShown)
        return shown;
    // A 150-character address keeps its first 99 characters plus an ellipsis, 100 in all; the
    // password was already removed.
    return shown.left(kAddressShown - 1) + QChar(0x2026);
}

}  // namespace FileDropReport
