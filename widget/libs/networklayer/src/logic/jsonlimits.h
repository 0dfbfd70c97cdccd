#pragma once

#include <string_view>

// Boost's JSON reader recurses once per nesting level, so a hostile text of a few hundred kilobytes of
// "{"a": ... can exhaust the stack. Every reader of untrusted JSON checks this first.
constexpr int kMaxJsonNesting = 1000;

// True when no bracket nesting of the text (outside strings) goes deeper than limit.
bool JsonNestingWithin(std::string_view text, int limit = kMaxJsonNesting);
