/*
 * Escapes user or peer text for markup, optionally leaving the entities escape produces, and wraps
 * names in bold.
 */
#include "markuptext.h"

#include "markupescape.h"

namespace MarkupText {

QString escape(const QString& text)
{
    return escapeMarkup(text);
}

QString escapeKeepEntities(const QString& text)
{
    QString out = escape(text);
    // An input "&amp;" escapes to "&amp;amp;" and is turned back here.
    out.replace(QStringLiteral("&amp;amp;"), QStringLiteral("&amp;"));
    out.replace(QStringLiteral("&amp;lt;"), QStringLiteral("&lt;"));
    out.replace(QStringLiteral("&amp;gt;"), QStringLiteral("&gt;"));
    return out;
}

QString bold(const QString& name)
{
    return QStringLiteral("<b>") + escape(name) + QStringLiteral("</b>");
}

}  // namespace MarkupText
