/*
 * These table-driven tests pin down how version strings and file names are read, and how version
 * numbers are ordered. The strict parse yields an empty optional for anything but two to four
 * dot-separated whole numbers, while the separate major and minor readers fall back to 0 for a
 * part they can't read. The tests share no state, and the streamed text names the row that failed.
 */
#include <gtest/gtest.h>

#include "api/StringUtility.h"

using Kelmo::API::StringUtility;
using Kelmo::API::VersionNumber;

TEST(VersionTest, ReadsTwoToFourWholeNumbers) {
    struct Case {
        const char* text;
        std::optional<VersionNumber> expected;
    };
    const Case cases[] = {
        {"1.3", VersionNumber(1, 3)},
        {"1.3.0", VersionNumber(1, 3, 0)},
        {"1.3.0.7", VersionNumber(1, 3, 0, 7)},
        {"0.0", VersionNumber(0, 0)},
        {"1", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1..2", std::nullopt},
        {"1.2.", std::nullopt},
        {"1.-2", std::nullopt},
        {"1.2a", std::nullopt},
        {"", std::nullopt},
        {"99999999999.1", std::nullopt},
    };
    // An empty optional equals nullopt, so one comparison serves the accepted and the refused rows
    // alike.
    for (const auto& c : cases) EXPECT_EQ(StringUtility::Version(c.text), c.expected) << c.text;
}

// A component that was not given sorts below an explicit 0, so 1.2 < 1.2.0 < 1.2.0.0. Components
// compare as numbers: 1.2.9 comes before 1.2.10.
TEST(VersionTest, UndefinedComponentsOrderBelowDefinedOnes) {
    struct Case {
        VersionNumber lower, higher;
    };
    const Case cases[] = {
        {VersionNumber(1, 2), VersionNumber(1, 2, 0)},
        {VersionNumber(1, 2, 0), VersionNumber(1, 2, 0, 0)},
        {VersionNumber(1, 2, 9), VersionNumber(1, 2, 10)},
        {VersionNumber(1, 2, 10), VersionNumber(1, 3, 0)},
        {VersionNumber(1, 9, 9), VersionNumber(2, 0, 0)},
        {VersionNumber(1, 3), VersionNumber(1, 3, 0)},
    };
    for (const auto& c : cases) {
        EXPECT_LT(c.lower, c.higher) << c.lower.ToString() << " < " << c.higher.ToString();
        EXPECT_GT(c.higher, c.lower);
    }
    EXPECT_EQ(VersionNumber(1, 3, 0), *StringUtility::Version("1.3.0"));
}

TEST(VersionTest, MajorAndMinorReadLeniently) {
    struct Case {
        const char* text;
        int major, minor;
    };
    const Case cases[] = {
        {"1.3.0", 1, 3}, {" 2 . 7 ", 2, 7}, {"+4.-1", 4, -1}, {"5", 5, 0},
        {"x.3", 0, 3},   {"1.y", 1, 0},     {"", 0, 0},       {"1.2.3.4", 1, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtility::Major(c.text), c.major) << c.text;
        EXPECT_EQ(StringUtility::Minor(c.text), c.minor) << c.text;
    }
}

TEST(FileNameTest, IsEverythingAfterTheLastSlash) {
    struct Case {
        const char* path;
        const char* name;
    };
    // A query is not cut off first: in file.png?v=2&x=/y the last slash lies inside the query, so
    // the name is y.
    const Case cases[] = {
        {"https://cdn.example/content/a/video.mp4", "video.mp4"},
        {"https://cdn.example/file.png?v=2&x=/y", "y"},
        {"https://cdn.example/get?id=3", "get?id=3"},
        {"plain.txt", "plain.txt"},
        {"https://cdn.example/dir/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringUtility::ExtractNameFromPath(c.path), c.name) << c.path;
}
