/*
 * Tests commandwords::Split against a table of lines, checking both its success flag and the words
 * it yields. It also checks that words passed through Quote, then joined with blanks, split back
 * to the same words. Split accepts backslash escapes only inside quotes. A quote that is left
 * open, glued to more text, or closed by an escaped quote fails the split.
 */
#include "commandwords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CommandWords, SplitsBlanksAndQuotedWords)
{
    struct Case
    {
        std::string line;
        bool ok;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"download N1 /a/b.txt 12 dest", true, {"download", "N1", "/a/b.txt", "12", "dest"}},
        {"  a\t b  ", true, {"a", "b"}},
        {R"(x "My file.txt" "")", true, {"x", "My file.txt", ""}},
        {R"("say \"hi\"" "back\\slash")", true, {R"(say "hi")", R"(back\slash)"}},
        {R"(plain\path a"b)", true, {R"(plain\path)", R"(a"b)"}},
        {R"(x "not closed)", false, {}},
        {R"(x "glued"on)", false, {}},
        {R"(x "ends in backslash\")", false, {}},
        {"", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The output is seeded with a stale word, so each case also shows that Split replaces it:
        // a failed line must leave it empty rather than keep "left over".
        std::vector<std::string> words = {"left over"};
        EXPECT_EQ(c.ok, commandwords::Split(c.line, words));
        EXPECT_EQ(c.words, words);
    }
}

TEST(CommandWords, QuotedWordsSplitBackToThemselves)
{
    const std::vector<std::string> words = {"plain", "", "with blank", "\"starts quoted", "in\"side", "tab\there",
                                            "back\\slash \"both\"", "/tmp/x/My notes.txt"};
    std::string line;
    for (const std::string& word : words)
        line += commandwords::Quote(word) + " ";
    std::vector<std::string> back;
    ASSERT_TRUE(commandwords::Split(line, back)) << line;
    EXPECT_EQ(words, back);
    EXPECT_EQ("plain", commandwords::Quote("plain"));
    EXPECT_EQ("\"with blank\"", commandwords::Quote("with blank"));
}

}  // namespace
