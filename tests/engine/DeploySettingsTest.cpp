/*
 * Checks how named settings are read from settings.json, overridden from code or by a NAME=VALUE
 * argument, and turned into numbers. The settings are static and shared by the whole process, so
 * the fixture resets them around each test and gives it a temporary assets folder. Most tests
 * write a file, call Load and read values back, with the log captured to show that whatever is
 * refused is also reported. Load and SetFromArgument answer a bad input with false, while the
 * number getters fall back to the caller's default.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/core/Log.h"
#include "engine/platform/DeploySettings.h"
#include "engine/platform/Files.h"

using engine::DeploySettings;
using engine::Files;
using engine::TempFolder;

namespace {

class DeploySettingsTest : public ::testing::Test {
protected:
    // Clears what an earlier test in the same process may have loaded or overridden.
    void SetUp() override { DeploySettings::Reset(); }
    void TearDown() override {
        DeploySettings::Reset();
        // One test points the global assets folder at this fixture's temporary one, which must not
        // stay in use for later tests.
        Files::ResetFolders();
    }
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    void WriteSettings(const std::string& text) {
        ASSERT_TRUE(Files::WriteWhole(assets / "settings.json", text));
    }
    TempFolder assets;
};

}  // namespace

TEST_F(DeploySettingsTest, TextsAndNumbersWithDefaults) {
    // One value of each kind: text, number, fraction and flag are kept and can be read as text,
    // while the nested object is skipped with a warning and does not make Load fail.
    WriteSettings(R"({"apiBaseUrl": "http://127.0.0.1:9/", "connectTimeoutSeconds": 30,
                      "ratio": 0.25, "flag": true, "nested": {"a": 1}})");
    engine::ScopedLogCapture log;
    ASSERT_TRUE(DeploySettings::Load(assets.Path()));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "\"nested\""));
    EXPECT_EQ(DeploySettings::Get("apiBaseUrl"), "http://127.0.0.1:9/");
    EXPECT_EQ(DeploySettings::Get("connectTimeoutSeconds"), "30");
    EXPECT_EQ(DeploySettings::GetDouble("connectTimeoutSeconds", 1), 30.0);
    EXPECT_EQ(DeploySettings::GetInt("connectTimeoutSeconds", 1), 30);
    EXPECT_EQ(DeploySettings::GetDouble("ratio"), 0.25);
    EXPECT_EQ(DeploySettings::Get("flag"), "true");
    EXPECT_FALSE(DeploySettings::Has("nested"));
    EXPECT_FALSE(DeploySettings::Has("missing"));
    EXPECT_EQ(DeploySettings::Get("missing", "fallback"), "fallback");
    EXPECT_EQ(DeploySettings::GetDouble("missing", 2.5), 2.5);
    // Drops the warning about "nested", so that the count at the end covers only the three
    // refusals below.
    log->Clear();
    // A number asked of a text, or a whole number of a fraction: the default, with a warning.
    EXPECT_EQ(DeploySettings::GetDouble("apiBaseUrl", 7), 7);
    EXPECT_EQ(DeploySettings::GetInt("ratio", 8), 8);
    // A unit typed after the number ("--setting stallTimeoutSeconds=5s").
    DeploySettings::Set("stallTimeoutSeconds", "5s");
    // Trailing text refuses the whole value; the leading 5 is not used.
    EXPECT_EQ(DeploySettings::GetDouble("stallTimeoutSeconds", 9), 9);
    EXPECT_EQ(log->Lines().size(), 3u);
}

// A count or time below what the setting can mean was clamped or taken
// unsaid (downloadMaxAttempts=-3 became one attempt).
TEST_F(DeploySettingsTest, NumbersBelowTheirMinimumGiveTheDefaultWithAWarning) {
    const struct {
        const char* value;
        int intUsed;
        // GetDouble is called with a minimum of 0 and GetInt with 1, so "0" is fine for one and
        // too low for the other.
        double doubleUsed;
        // The warning expected from GetInt, or null where it accepts the value.
        const char* said;
    } cases[] = {
        {"-3", 5, 2.5, "\"n\" = \"-3\" is below 1; using 5"},
        {"0", 5, 0, "\"n\" = \"0\" is below 1; using 5"},
        {"-0", 5, -0.0, "\"n\" = \"-0\" is below 1; using 5"},
        {"1", 1, 1, nullptr},
        {"1.5", 5, 1.5, "\"n\" = \"1.5\" is not a whole number; using 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        DeploySettings::Set("n", c.value);
        engine::ScopedLogCapture log;
        // The minimum itself is allowed: "1" with a minimum of 1 gives 1.
        EXPECT_EQ(DeploySettings::GetInt("n", 5, 1), c.intUsed);
        EXPECT_EQ(DeploySettings::GetDouble("n", 2.5, 0), c.doubleUsed);
        if (c.said) {
            EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, c.said));
        }
        // Only "-3" is below zero for GetDouble too, so it logs two lines; "-0" compares equal to
        // 0 and passes there, leaving just GetInt's line.
        const bool doubleRefused = c.value[0] == '-' && c.value[1] != '0';
        EXPECT_EQ(log->Lines().size(), (c.said ? 1u : 0u) + (doubleRefused ? 1u : 0u));
    }
}

TEST_F(DeploySettingsTest, OverridesWinAndOutliveAReload) {
    WriteSettings(
        R"({"apiBaseUrl": "http://127.0.0.1:8750", "GeoIP_API_URL": "http://127.0.0.1:8750/json/"})");
    // The name ends at the first equals sign, so the one inside "?a=b" stays part of the value.
    // Setting it before any Load shows that a file read later does not replace an override.
    ASSERT_TRUE(DeploySettings::SetFromArgument("apiBaseUrl=https://127.0.0.1:4443/x?a=b"));
    ASSERT_TRUE(DeploySettings::Load(assets.Path()));
    DeploySettings::Set("stallTimeoutSeconds", "12.5");
    EXPECT_EQ(DeploySettings::Get("apiBaseUrl"), "https://127.0.0.1:4443/x?a=b");
    EXPECT_EQ(DeploySettings::Get("GeoIP_API_URL"), "http://127.0.0.1:8750/json/");
    EXPECT_EQ(DeploySettings::GetDouble("stallTimeoutSeconds"), 12.5);
    ASSERT_TRUE(DeploySettings::Load(assets.Path()));
    EXPECT_EQ(DeploySettings::Get("apiBaseUrl"), "https://127.0.0.1:4443/x?a=b");
    // The three are apiBaseUrl, GeoIP_API_URL and stallTimeoutSeconds; a name present in both the
    // file and the overrides counts once.
    EXPECT_EQ(DeploySettings::All().size(), 3u);
    // An empty value is still a value: the setting exists, and Get returns the empty text instead
    // of the default.
    ASSERT_TRUE(DeploySettings::SetFromArgument("caBundle="));
    EXPECT_TRUE(DeploySettings::Has("caBundle"));
    EXPECT_EQ(DeploySettings::Get("caBundle", "x"), "");

    // A settings file holds UTF-8 text only; a value from the command line
    // that is not went into the analytics forms as it was, unsaid.
    engine::ScopedLogCapture log;
    // Byte positions count from 1: in "C++\xff" the bad byte is the fourth. That literal is split
    // because a hex escape would otherwise swallow the digits 2 and 0 after it. A lead byte
    // without its continuation bytes, as at the end of the url_privacy value, is refused as well.
    const struct {
        const char* argument;
        const char* said;
    } bad[] = {
        {"noEquals", "\"noEquals\": expected NAME=VALUE"},
        {"=value", "\"=value\": expected NAME=VALUE"},
        {"runtimeLabel=C++\xff"
         "20",
         "\"runtimeLabel\": not UTF-8 text at byte 4 of its value"},
        {"placeholderEmail=caff\xe8@example.com",
         "\"placeholderEmail\": not UTF-8 text at byte 5 of its value"},
        {"url_privacy=https://example.com/\xc3", "not UTF-8 text at byte 21 of its value"},
        {"caff\xe8=1", "not UTF-8 text at byte 5 of its name"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(DeploySettings::SetFromArgument(c.argument)) << c.argument;
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, c.said)) << c.argument;
    }
    // A refused argument leaves nothing behind, not even the readable part of its value.
    EXPECT_FALSE(DeploySettings::Has("runtimeLabel"));
    // Well-formed sequences of three and four bytes pass and come back unchanged.
    ASSERT_TRUE(DeploySettings::SetFromArgument("runtimeLabel=C++ \xe2\x9c\x93 \xf0\x9f\x8d\x95"));
    EXPECT_EQ(DeploySettings::Get("runtimeLabel"), "C++ \xe2\x9c\x93 \xf0\x9f\x8d\x95");
}

TEST_F(DeploySettingsTest, BadFilesAreLoggedWithPathAndReason) {
    struct Case {
        const char* text;  // none: no file at all
        // Broken syntax and a number too large for a double, such as 1e999, give the same reason;
        // a valid array is refused separately because names need an object.
        const char* reason;
    } cases[] = {
        {nullptr, "no such file"},
        {"{\"apiBaseUrl\": ", "not valid JSON"},
        {"{\"apiBaseUrl\": 1e999}", "not valid JSON"},
        {"[\"apiBaseUrl\"]", "expected a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // What an earlier file said does not outlive a reload that fails.
        WriteSettings(R"({"apiBaseUrl": "http://127.0.0.1:9/"})");
        ASSERT_TRUE(DeploySettings::Load(assets.Path()));
        if (c.text)
            WriteSettings(c.text);
        else
            Files::Remove(assets / "settings.json");
        // Capturing starts after the good load, so the lines checked come from the failing one.
        engine::ScopedLogCapture log;
        EXPECT_FALSE(DeploySettings::Load(assets.Path()));
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, c.reason));
        // The full path must be logged, so that a reader knows which settings.json was meant.
        EXPECT_TRUE(log->Contains((assets / "settings.json").string()));
        EXPECT_EQ(DeploySettings::Get("apiBaseUrl", "none"), "none");
    }
}

TEST_F(DeploySettingsTest, FirstUseReadsTheCurrentAssetsFolder) {
    WriteSettings(R"({"bundelID": "com.example.lazy"})");
    // There is no Load call here: the first Get after a reset reads the file itself, so the folder
    // has to be set before it.
    Files::SetAssetsFolder(assets.Path());
    EXPECT_EQ(DeploySettings::Get("bundelID"), "com.example.lazy");
}

// The packaged file reaches nothing but the reference backend on loopback
// until a deployment replaces it, and names what the app asks for.
TEST_F(DeploySettingsTest, PackagedSettingsPointAtLoopback) {
    // Reads the settings.json in the source tree, not one written by the fixture, so editing that
    // file can fail this test.
    ASSERT_TRUE(DeploySettings::Load(std::filesystem::path(MORAVEL_TEST_SOURCE_DIR) / "assets"));
    // Only presence is required here; an empty value would pass.
    for (const char* name : {"apiBaseUrl", "apiBasePath", "bundelID", "templateBundleIdentifier",
                             "GeoIP_API_URL", "linkStore", "url_privacy", "url_markerprova",
                             "placeholderEmail", "runtimeLabel", "caBundle"})
        EXPECT_TRUE(DeploySettings::Has(name)) << name;
    EXPECT_EQ(DeploySettings::Get("apiBasePath"), "/kelmoApi/");
    EXPECT_NE(DeploySettings::Get("bundelID"), DeploySettings::Get("templateBundleIdentifier"));
    EXPECT_TRUE(DeploySettings::Get("GeoIP_API_URL").ends_with("/json/"));
    EXPECT_TRUE(DeploySettings::Get("linkStore").ends_with("/store/apps?hl=it"));
    EXPECT_TRUE(DeploySettings::Get("url_markerprova").ends_with("/moravel/moravel.pdf"));
    EXPECT_GT(DeploySettings::GetDouble("connectTimeoutSeconds"), 0);
    EXPECT_GT(DeploySettings::GetDouble("stallTimeoutSeconds"), 0);
    EXPECT_GT(DeploySettings::GetInt("downloadMaxAttempts"), 0);
    // Goes through every setting instead of a list of names, so an address added later under a new
    // name is checked too.
    for (const auto& [name, value] : DeploySettings::All()) {
        // Values without a scheme, such as the path in apiBasePath, name no host and are skipped.
        if (value.find("://") == std::string::npos) continue;
        EXPECT_TRUE(value.starts_with("http://127.0.0.1:8750") ||
                    value.starts_with("https://127.0.0.1:8750"))
            << name << " = " << value;
    }
}
