#pragma once

#include <QVariantMap>

#include <string>

// The top-level members of a JSON object as texts (a nested object or array gives an empty text).
// False, with `out` left empty and a "jsonToVariant-Exception" dump written, when the text is not a
// JSON object.
bool jsonToVariantMap(const std::string& json, QVariantMap& out);
