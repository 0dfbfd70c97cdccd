#pragma once

#include <cstddef>
#include <string_view>

// Boost's JSON reader recurses once per nesting level, so a hostile text of a few hundred kilobytes of
// "{"a": ... can exhaust the stack. Every reader of untrusted JSON checks this first.
constexpr int kMaxJsonNesting = 1000;

// The offset of the bracket where the nesting of the text (outside strings) first goes deeper than limit,
// std::string_view::npos when it never does.
std::size_t JsonNestingTooDeepAt(std::string_view text, int limit = kMaxJsonNesting);

// True when no bracket nesting of the text (outside strings) goes deeper than limit.
bool JsonNestingWithin(std::string_view text, int limit = kMaxJsonNesting);

// An upper bound of the values (containers, members, elements) a reader builds from the text, counted
// outside strings. A tree costs about a hundred bytes a value, however few bytes the text spends on it:
// "[[],[],..." grows a hundredfold, so a text's length alone does not bound the memory its tree takes.
std::size_t JsonValueCount(std::string_view text);
