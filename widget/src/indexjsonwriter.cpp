/*
 * Builds pretty-printed index JSON in the caller's string as the calls come. Each begin() pushes a
 * level on m_opened whose "{" is written only when its first child arrives, so an object that
 * stays empty is written as "". The constructor writes the root's "{" and marks it open. begin()
 * and end() pairs nest, value() writes a string member, and finish() closes whatever is still
 * open.
 */
#include "indexjsonwriter.h"

IndexJsonWriter::IndexJsonWriter(std::string& out)
    : m_out(out)
    , m_opened{true}
{
    m_out += '{';
}

void IndexJsonWriter::appendEscaped(std::string& out, const std::string& text)
{
    static const char* const kHex = "0123456789ABCDEF";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Passed as is: printable ASCII except '"' (0x22), '/' (0x2F) and '\' (0x5C), and every
        // byte from 0x5D up, including 0x7F and UTF-8 bytes.
        if (c == 0x20 || c == 0x21 || (c >= 0x23 && c <= 0x2E) || (c >= 0x30 && c <= 0x5B) || c >= 0x5D) {
            out += ch;
            continue;
        }
        out += '\\';
        switch (ch) {
        case '\b': out += 'b'; break;
        case '\f': out += 'f'; break;
        case '\n': out += 'n'; break;
        case '\r': out += 'r'; break;
        case '\t': out += 't'; break;
        case '/': out += '/'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        default:
            out += "u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

// A lazily opened level writes its "{" with its first child. A later child follows a comma, and
// the first child of the root, right after the constructor's "{", gets only a newline.
void IndexJsonWriter::startChild()
{
    // A level's first child opens it; later ones follow a comma.
    if (!m_opened.back()) {
        m_out += "{\n";
        m_opened.back() = true;
        // The level was opened lazily: nothing written at it yet.
    } else if (m_out.back() != '{') {
        m_out += ",\n";
    } else {
        m_out += '\n';
    }
    // Four spaces per open level, counting the root: a member of the root is indented by 4.
    m_out.append(4 * m_opened.size(), ' ');
}

void IndexJsonWriter::begin(const std::string& key)
{
    startChild();
    m_out += '"';
    appendEscaped(m_out, key);
    m_out += "\": ";
    m_opened.push_back(false);
}

void IndexJsonWriter::end()
{
    // A level that was never opened gets "" in place of braces.
    const bool opened = m_opened.back();
    m_opened.pop_back();
    if (!opened) {
        m_out += "\"\"";
        return;
    }
    m_out += '\n';
    m_out.append(4 * m_opened.size(), ' ');
    m_out += '}';
}

void IndexJsonWriter::value(const std::string& key, const std::string& text)
{
    startChild();
    m_out += '"';
    appendEscaped(m_out, key);
    m_out += "\": \"";
    appendEscaped(m_out, text);
    m_out += '"';
}

void IndexJsonWriter::finish()
{
    // Each open level is closed through end(), so one left empty becomes "".
    while (m_opened.size() > 1)
        end();
    // The root: "{" then, with children, "\n...\n}"; without, "\n}".
    if (m_out.back() == '{')
        m_out += "\n}";
    else
        m_out += "\n}";
    m_out += '\n';
}
