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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConsoleSink::StripTags(c.in), c.plain) << c.in;
        EXPECT_EQ(ConsoleSink::ToAnsi(c.in), c.ansi) << c.in;
    }
}
