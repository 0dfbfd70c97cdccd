#include "markuptext.h"

#include "markupescape.h"

namespace MarkupText {

QString escape(const QString& text)
{
    return escapeMarkup(text);
}

QString escapeKeepBold(const QString& text)
{
    QString out = escape(text);
    out.replace(QStringLiteral("&lt;b&gt;"), QStringLiteral("<b>"));
    out.replace(QStringLiteral("&lt;/b&gt;"), QStringLiteral("</b>"));
    return out;
}

QString bold(const QString& name)
{
    return QStringLiteral("<b>") + escape(name) + QStringLiteral("</b>");
}

}  // namespace MarkupText
