#include "markuptext.h"

namespace MarkupText {

QString escape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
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
