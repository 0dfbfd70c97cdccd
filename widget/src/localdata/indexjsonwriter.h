#pragma once

#include "indexnode.h"

#include <string>
#include <vector>

// Writes index JSON straight into a text (or, through take(), in pieces into a file), byte for byte as the property-tree writer does in its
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
    // A tree under `key`: a value when it has no children, else an object. false (and the text unusable)
    // for what writeTree refuses.
    bool tree(const std::string& key, const IndexTree& node);
    // Closes what is open and ends the text with a newline.
    void finish();
    // Hands over what was written so far, so a long text can go out in pieces.
    std::string& text() { return m_out; }

    static void appendEscaped(std::string& out, const std::string& text);
    // A whole tree, as the property-tree writer writes it. false (and `out` unusable) for a tree that
    // writer would write another way or refuse: arrays (children without keys), or text beside children.
    static bool writeTree(const IndexTree& tree, std::string& out);

private:
    void startChild();
    bool children(const IndexTree& node);

    std::string& m_out;
    // Per open level: whether its "{" was written, and whether it has a child yet.
    struct Level
    {
        bool opened;
        bool hasChild;
    };
    std::vector<Level> m_levels;
};
