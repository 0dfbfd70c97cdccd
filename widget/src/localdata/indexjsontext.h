#pragma once

#include <cstddef>
#include <string>

// A place in an index text, with the steps both index readers take over JSON's punctuation. A reader
// adds the strings and values it needs on top.
class IndexTextCursor
{
public:
    IndexTextCursor(const char* text, size_t size)
        : m_p(text)
        , m_end(text + size)
    {
    }

    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    bool take(char c)
    {
        skipSpace();
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }
    bool peek(char c)
    {
        skipSpace();
        return m_p < m_end && *m_p == c;
    }
    bool atEnd()
    {
        skipSpace();
        return m_p == m_end;
    }

protected:
    const char* m_p;
    const char* m_end;
};

// Decodes one escape of an index text; `p` points just past the backslash and is moved past the escape.
// Only the escapes this program writes are taken: a \u escape of anything beyond a single byte makes the
// text one for the full reader (false), as does an unknown escape or one cut short.
inline bool takeIndexJsonEscape(const char*& p, const char* end, std::string& out)
{
    if (p == end)
        return false;
    switch (*p++) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': {
        if (end - p < 4)
            return false;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = *p++;
            value <<= 4;
            if (h >= '0' && h <= '9')
                value |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                value |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                value |= unsigned(h - 'A' + 10);
            else
                return false;
        }
        if (value >= 0x80)
            return false;
        out += char(value);
        return true;
    }
    default:
        return false;
    }
}
