#include <gtest/gtest.h>

#include "engine/core/Log.h"

using engine::ConsoleSink;

TEST(ConsoleSink, ColourTagsBecomeAnsiOrVanish) {
    struct Case {
        const char* in;
        const char* plain;
        const char* ansi;
    } cases[] = {
        {"<color=green>MORAVEL App loaded: 1.3.0 </color>", "MORAVEL App loaded: 1.3.0 ",
         "\x1b[32mMORAVEL App loaded: 1.3.0 \x1b[0m"},
        {"no tags", "no tags", "no tags"},
        {"<color=orange>RESUME Animation</color>:  x", "RESUME Animation:  x",
         "\x1b[38;5;208mRESUME Animation\x1b[0m:  x"},
        {"a < b > c", "a < b > c", "a < b > c"},
        {"<B>bold</B> <bold> <i=x>it</i> <size=40>big</size>", "bold <bold> it big",
         "\x1b[1mbold\x1b[0m <bold> \x1b[3mit\x1b[0m big\x1b[0m"},
        {"<<color=\"RED\">x</color", "<x</color", "<\x1b[31mx</color"},
        {"<b=never closed", "<b=never closed", "<b=never closed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConsoleSink::StripTags(c.in), c.plain) << c.in;
        EXPECT_EQ(ConsoleSink::ToAnsi(c.in), c.ansi) << c.in;
    }
}

// Log lines can hold whole backend answers; a long one must not exhaust the
// stack while its tags are found.
TEST(ConsoleSink, ALongLineWithAnOpenTagIsHandled) {
    const std::string filler(1 << 20, 'x');
    EXPECT_EQ(ConsoleSink::StripTags("<b=" + filler), "<b=" + filler);
    EXPECT_EQ(ConsoleSink::StripTags("a<color=" + filler + ">b"), "ab");
    EXPECT_EQ(ConsoleSink::ToAnsi("<i=" + filler + ">z"), "\x1b[3mz");
}
