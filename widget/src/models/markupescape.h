#pragma once

#include <QString>

// Texts shown "with markup" wrap names in the system's own <b></b>; a name a peer or the server chose
// must not add markup of its own, so &, < and > of the name are escaped.
QString escapeMarkup(const QString& text);
