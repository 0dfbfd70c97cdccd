#pragma once

#include <string>

// The text as the inside of a JSON string: quote, backslash and control characters escaped, every
// other byte (UTF-8 included) kept as it is, so ordinary texts pass unchanged.
std::string JsonEscape(const std::string& text);
