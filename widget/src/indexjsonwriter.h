#pragma once

#include <string>
#include <vector>

// Writes index JSON straight into a text, byte for byte as the property-tree writer does in its
// pretty form (four-space indentation, "\/", \u00XX for control characters, bytes above 0x7F as they
// are, an object without children as ""), so an index can be written without first becoming a tree.
class IndexJsonWriter
{
public:
    explicit IndexJsonWriter(std::string& out);

    // An object under `key`; written as "" when nothing is put into it before its end.
    void begin(const std::string& key);
    void end();
    void value(const std::string& key, const std::string& text);
    // Closes what is open and ends the text with a newline.
    void finish();

    static void appendEscaped(std::string& out, const std::string& text);

private:
    void startChild();

    std::string& m_out;
    // Per open level: whether its "{" was written (a child came).
    std::vector<bool> m_opened;
};
