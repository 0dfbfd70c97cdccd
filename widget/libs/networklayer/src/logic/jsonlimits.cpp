#include "jsonlimits.h"

namespace {

// Follows a JSON text a character at a time and tells which characters belong to a string, its quotes
// included: brackets and commas there are text, not structure.
class JsonStringTracker
{
public:
    bool InString(char c)
    {
        if (m_inString)
        {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inString = false;
            return true;
        }
        m_inString = c == '"';
        return m_inString;
    }

private:
    bool m_inString = false;
    bool m_escaped = false;
};

}  // namespace

std::size_t JsonNestingTooDeepAt(std::string_view text, int limit)
{
    int depth = 0;
    JsonStringTracker strings;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (strings.InString(c))
            continue;
        if (c == '{' || c == '[')
        {
            if (++depth > limit)
                return i;
        }
        else if (c == '}' || c == ']')
        {
            --depth;
        }
    }
    return std::string_view::npos;
}

bool JsonNestingWithin(std::string_view text, int limit)
{
    return JsonNestingTooDeepAt(text, limit) == std::string_view::npos;
}

std::size_t JsonValueCount(std::string_view text)
{
    std::size_t count = 1;
    JsonStringTracker strings;
    for (const char c : text)
    {
        if (!strings.InString(c) && (c == '{' || c == '[' || c == ','))
            ++count;
    }
    return count;
}
