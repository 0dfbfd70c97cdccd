#pragma once

#include <string>
#include <vector>

// Words of the helper programs' command and event lines. Words are separated by blanks; a word that is
// empty, holds a blank or starts with a double quote is written in double quotes, with \" and \\ inside
// standing for " and \. Other words stand as they are.
namespace commandwords {

// The words of a line; false (out cleared) when a quote is not closed or a quoted word runs into the next.
bool Split(const std::string& line, std::vector<std::string>& out);

// The word as it is written in a line: unchanged when it needs no quotes.
std::string Quote(const std::string& word);

}  // namespace commandwords
