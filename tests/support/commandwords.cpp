/*
 * Splits command and event lines into words, and writes a word so that Split reads it back
 * unchanged. Quote adds quotes and escapes only where a word needs them, and Split undoes that.
 */
#include "commandwords.h"

namespace commandwords {
namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

bool Split(const std::string& line, std::vector<std::string>& out)
{
    out.clear();
    std::size_t at = 0;
    while (at < line.size()) {
        if (isBlank(line[at])) {
            ++at;
            continue;
        }
        std::string word;
        if (line[at] != '"') {
            while (at < line.size() && !isBlank(line[at]))
                word += line[at++];
            out.push_back(word);
            continue;
        }
        ++at;
        bool closed = false;
        while (at < line.size()) {
            const char c = line[at++];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c == '\\' && at < line.size() && (line[at] == '"' || line[at] == '\\'))
                word += line[at++];
            else
                word += c;
        }
        // A quoted word must end the line or be followed by a blank. "ab"c fails and clears out,
        // so a caller never acts on half a line.
        if (!closed || (at < line.size() && !isBlank(line[at]))) {
            out.clear();
            return false;
        }
        out.push_back(word);
    }
    return true;
}

std::string Quote(const std::string& word)
{
    // An empty word is written as two quotes. A word starting with a quote is quoted too, with
    // that quote escaped, so Split cannot mistake it for a quoted word.
    bool plain = !word.empty() && word[0] != '"';
    for (char c : word)
        plain = plain && !isBlank(c);
    if (plain)
        return word;
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace commandwords
