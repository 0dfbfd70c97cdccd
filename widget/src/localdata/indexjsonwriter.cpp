/*
 * Writes JSON objects and values into a caller's string as they are given, keeping a stack of open
 * levels. The stack holds a `Level` per open object, and begin() holds back each object's "{"
 * until its first child arrives. An object that gets no child is therefore written as "" by end().
 * writeTree() and tree() walk an IndexTree through the same calls, and give up on shapes they
 * cannot write this way.
 */
#include "indexjsonwriter.h"

IndexJsonWriter::IndexJsonWriter(std::string& out)
    : m_out(out)
    , m_levels{{true, false}}
{
    m_out += '{';
}

void IndexJsonWriter::appendEscaped(std::string& out, const std::string& text)
{
    static const char* const kHex = "0123456789ABCDEF";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Passes through every byte except control characters below 0x20, '"' (0x22), '/' (0x2F)
        // and '\\' (0x5C); DEL and bytes above 0x7F go out unchanged.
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

void IndexJsonWriter::startChild()
{
    Level& level = m_levels.back();
    if (!level.opened) {
        m_out += "{\n";
        level.opened = true;
    } else {
        m_out += level.hasChild ? ",\n" : "\n";
    }
    level.hasChild = true;
    // Indents four spaces per open level, so a direct child of the root (one level) gets four
    // spaces.
    m_out.append(4 * m_levels.size(), ' ');
}

void IndexJsonWriter::begin(const std::string& key)
{
    startChild();
    m_out += '"';
    appendEscaped(m_out, key);
    m_out += "\": ";
    m_levels.push_back({false, false});
}

void IndexJsonWriter::end()
{
    const bool opened = m_levels.back().opened;
    m_levels.pop_back();
    // A level that never got a child has no "{" to close, so it is written as an empty string
    // instead.
    if (!opened) {
        m_out += "\"\"";
        return;
    }
    m_out += '\n';
    m_out.append(4 * m_levels.size(), ' ');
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
    while (m_levels.size() > 1)
        end();
    // The root: "{", its children, then "\n}" whether it had any or not.
    m_out += "\n}\n";
}

bool IndexJsonWriter::tree(const std::string& key, const IndexTree& node)
{
    if (node.empty()) {
        value(key, node.data());
        return true;
    }
    // Refuses text beside children, and a node whose children all have empty keys (an array).
    if (!node.data().empty() || node.count(std::string()) == node.size())
        return false;
    begin(key);
    if (!children(node))
        return false;
    end();
    return true;
}

bool IndexJsonWriter::children(const IndexTree& node)
{
    for (const auto& child : node)
        if (!tree(child.first, child.second))
            return false;
    return true;
}

bool IndexJsonWriter::writeTree(const IndexTree& tree, std::string& out)
{
    out.clear();
    if (!tree.data().empty())
        return false;
    IndexJsonWriter writer(out);
    if (!writer.children(tree))
        return false;
    writer.finish();
    return true;
}
