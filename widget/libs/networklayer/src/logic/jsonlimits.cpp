#include "jsonlimits.h"

std::size_t JsonNestingTooDeepAt(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
        {
            inString = true;
        }
        else if (c == '{' || c == '[')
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
    bool inString = false;
    bool escaped = false;
    for (const char c : text)
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[' || c == ',')
            ++count;
    }
    return count;
}
