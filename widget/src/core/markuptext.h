#pragma once

#include <QString>

// Texts written by users or peers go into notifications and timeline lines that QML shows with markup.
namespace MarkupText {

// &, < and > as entities, so a name or message cannot bring markup of its own.
QString escape(const QString& text);

// As escape, then the bold tags the system itself writes around names are given back.
QString escapeKeepBold(const QString& text);

// "<b>" + escaped name + "</b>".
QString bold(const QString& name);

}  // namespace MarkupText
