#pragma once

#include <QString>

// Texts written by users or peers go into notifications and timeline lines that QML shows with markup.
namespace MarkupText {

// &, < and > as entities, so a name or message cannot bring markup of its own.
QString escape(const QString& text);

// As escape, but the three entities escape itself writes pass unchanged: for a text the system wrote with
// escaped names, which must not be escaped twice ("&amp;" stays "&amp;", a bare "&" becomes "&amp;").
QString escapeKeepEntities(const QString& text);

// "<b>" + escaped name + "</b>".
QString bold(const QString& name);

}  // namespace MarkupText
