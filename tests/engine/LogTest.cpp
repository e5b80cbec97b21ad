#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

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

// The console is where a run's warnings and errors are read; without colours
// only the level's word tells them from information.
TEST(ConsoleSink, EachLineSaysItsLevel) {
    ConsoleSink sink(false);
    testing::internal::CaptureStderr();
    sink.Write({engine::LogLevel::Info, "<color=green>loaded</color>"});
    sink.Write({engine::LogLevel::Warning, "no receiver"});
    sink.Write({engine::LogLevel::Error, "failed"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "loaded\nwarning: no receiver\nerror: failed\n");
}

// Log lines can hold whole backend answers; a long one must not exhaust the
// stack while its tags are found.
TEST(ConsoleSink, ALongLineWithAnOpenTagIsHandled) {
    const std::string filler(1 << 20, 'x');
    EXPECT_EQ(ConsoleSink::StripTags("<b=" + filler), "<b=" + filler);
    EXPECT_EQ(ConsoleSink::StripTags("a<color=" + filler + ">b"), "ab");
    EXPECT_EQ(ConsoleSink::ToAnsi("<i=" + filler + ">z"), "\x1b[3mz");
}

// A log file on a full disk must say so where a person still looks, once.
TEST(FileSink, AFailedWriteIsSaidOnceOnTheConsole) {
    engine::FileSink sink("/dev/full");
    ASSERT_TRUE(sink.IsOpen());
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) sink.Write({engine::LogLevel::Info, "a line"});
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("log file /dev/full: writing failed (No space left on device)"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("writing failed", said.find("writing failed") + 1), std::string::npos)
        << said;
}

// A log line can quote bytes from outside (a language file's broken text, a
// backend answer). Bytes that are not UTF-8 made the whole log a binary file
// to grep and to strict readers, hiding the very line that explains the
// failure; they are written as \xHH, and every well-formed character as is.
TEST(LogSinks, BytesThatAreNotUtf8AreWrittenAsEscapes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"È disponibile 😀 e\xcc\x81 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", nullptr},
        {"Cucine \xffMoravel", "Cucine \\xFFMoravel"},
        {"Cucine Morav\xc3", "Cucine Morav\\xC3"},
        {"cut \xe2\x82M", "cut \\xE2\\x82M"},
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
        {"surrogate \xed\xa0\xbd!", "surrogate \\xED\\xA0\\xBD!"},
        {"latin-1 caff\xe8", "latin-1 caff\\xE8"},
        {"past U+10FFFF \xf4\x90\x80\x80", "past U+10FFFF \\xF4\\x90\\x80\\x80"},
    };
    const std::string path = "/tmp/moravel-logtest-" + std::to_string(::getpid()) + ".log";
    {
        engine::FileSink file(path);
        ASSERT_TRUE(file.IsOpen());
        ConsoleSink console(false);
        testing::internal::CaptureStderr();
        for (const auto& c : cases) {
            file.Write({engine::LogLevel::Error, c.in});
            console.Write({engine::LogLevel::Error, c.in});
        }
        std::string expected;
        for (const auto& c : cases)
            expected += std::string("error: ") + (c.out ? c.out : c.in) + "\n";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    }
    std::ifstream in(path, std::ios::binary);
    std::string expected;
    for (const auto& c : cases) expected += std::string("error\t") + (c.out ? c.out : c.in) + "\n";
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
    std::remove(path.c_str());
}
