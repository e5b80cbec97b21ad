/*
 * Checks the values the analytics and content code derives, and what it accepts from the service.
 * The first half covers text digests, local time stamps, GUIDs, the collections an analytics
 * session appends to and the identifiers built from device and user fields. The JSON half feeds
 * literal texts to the record readers, which report through a success flag and an error text, and
 * expects a refusal to fill the error. The last test replays a series of list edits against one
 * long-lived text cache. The tests need no service and share no objects, but the time test changes
 * the process-wide TZ variable and has to put it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "api/AnalyticsData.h"
#include "api/AnalyticsIds.h"
#include "api/ApplicationDatabaseConfig.h"
#include "api/ContentData.h"
#include "api/JsonResult.h"
#include "api/StringUtility.h"

using namespace Kelmo::API;

namespace {

// One digest check. The input is a std::string because it carries raw bytes that need not be valid
// UTF-8; the name is printed when the digest differs.
struct Md5Case {
    const char* name;
    std::string input;
    const char* digest;
};

TEST(CreateMD5, DigestsTheAsciiFormOfTheText) {
    const Md5Case cases[] = {
        {"empty", "", "D41D8CD98F00B204E9800998ECF8427E"},
        {"ascii", "abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"e-mail", "user@example.com", "B58996C504C5638798EB6B511E6F49AF"},
        {"two-byte code point", "caf\xC3\xA9", "333027B148FC48B3494F9B895F9C857A"},
        {"three-byte code points", "\xE6\x97\xA5\xE6\x9C\xAC", "EA03FCB8C47822BCE772CF6C07D0EBBB"},
        {"four-byte code point",
         "a\xF0\x9F\x98\x80"
         "b",
         "0166D849F21A9D699D896EA2A79A375F"},
        {"lone invalid byte",
         "a\xFF"
         "b",
         "0166D849F21A9D699D896EA2A79A375F"},
        {"truncated sequence",
         "\xE2\x82"
         "A",
         "F59DF114F9C52BF80487611162EE03EA"},
        {"overlong slash", "\xC0\xAF", "EA03FCB8C47822BCE772CF6C07D0EBBB"},
        {"literal question mark", "?", "D1457B72C3FB323A2671125AEF3EAB5D"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtility::CreateMD5(c.input), c.digest) << c.name;
    }
    // Three invalid bytes are three "?".
    EXPECT_EQ(StringUtility::CreateMD5("\xED\xA0\x80"), StringUtility::CreateMD5("???"));
    // Texts that differ only outside ASCII collide, as the ASCII form says.
    EXPECT_EQ(StringUtility::CreateMD5("caf\xC3\xA9"), StringUtility::CreateMD5("caf\xC3\xA8"));
}

TEST(SqlStringDateTime, WritesLocalTimeInTheSqlPattern) {
    const char* old = std::getenv("TZ");
    // The old value is copied because the pointer from getenv may no longer be valid after setenv.
    // Later code uses that pointer only to tell whether the variable was set at all.
    const std::string saved = old ? old : "";
    setenv("TZ", "Europe/Rome", 1);
    // Makes the C library read the changed TZ; localtime_r, for one, is not required to look at
    // the variable again by itself.
    tzset();
    // 2024-01-05 08:09:07 UTC is 09:09:07 in Rome; 2024-07-15 21:30:00 UTC is 23:30:00 (summer).
    EXPECT_EQ(StringUtility::SqlStringDateTime(1704442147), "2024-01-05 09:09:07");
    EXPECT_EQ(StringUtility::SqlStringDateTime(1721079000), "2024-07-15 23:30:00");
    // An unset TZ and an empty one mean different things to the library, so the variable is
    // removed if it was not there before. The checks above are EXPECT, not ASSERT, so a failure
    // still reaches this restore and later tests keep their zone.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // Without an argument the text depends on the moment of the call, so only its shape can be
    // compared.
    EXPECT_TRUE(std::regex_match(StringUtility::SqlStringDateTime(),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

TEST(NewGuid, IsAVersion4GuidInLowerCaseAndNeverRepeats) {
    // The fixed "4" opening the third group is the GUID version, and the first digit of the fourth
    // group, one of 8, 9, a or b, is the variant. Upper-case digits do not match.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = NewGuid();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so it holds 1000 entries only if no id came twice in this run.
    EXPECT_EQ(seen.size(), 1000u);
}

// Four records go in and two stay. The UUID alone decides: the second add has other content but a
// known UUID and is dropped without replacing the first, and the fourth is a plain repeat.
TEST(KelmoMetaCollection, KeepsTheFirstRecordOfEachUuid) {
    KelmoMetaCollection metas;
    metas.AddMeta(KelmoMeta("bundle_marker", "", "name", "marker"));
    metas.AddMeta(KelmoMeta("bundle_marker", "other", "name", "changed"));
    // UUIDs are compared by exact case, so the capital "B" makes this a record of its own.
    metas.AddMeta(KelmoMeta("Bundle_marker", "", "name", "case differs"));
    metas.AddMeta(KelmoMeta("bundle_marker", "", "name", "marker"));
    ASSERT_EQ(metas.collection.size(), 2u);
    EXPECT_EQ(metas.collection[0], KelmoMeta("bundle_marker", "", "name", "marker"));
    EXPECT_EQ(metas.collection[1].valueMeta, "case differs");
}

TEST(KelmoAnalytics, NewSessionHasAnMd5IdAndItsOpenTime) {
    const std::string open = "2024-03-01 10:00:00";
    // Both sessions get the same open time on purpose: an id digested from that time alone would
    // be equal for the two and fail the inequality below.
    KelmoAnalytics a(open), b(open);
    EXPECT_TRUE(std::regex_match(a._id, std::regex("[0-9A-F]{32}"))) << a._id;
    EXPECT_NE(a._id, b._id) << "two sessions in the same second share an id";
    EXPECT_EQ(a.analyticsDate, open);
    EXPECT_EQ(a.deviceData, DeviceData());
    EXPECT_EQ(a.userData, UserData());
    EXPECT_TRUE(a.localizationEvents.collection.empty());
    EXPECT_TRUE(a.metaCollection.collection.empty());
}

// Fills one session through its three Collect and Localize paths and then reads the collections
// back. The meta argument is a pointer: null leaves metaUUID empty, otherwise the event carries
// the UUID of the meta, here "m1".
TEST(KelmoAnalytics, EventsAppendWithNewIdsAndTheMetaIdOrEmpty) {
    KelmoAnalytics s("2024-03-01 10:00:00");
    const KelmoMeta meta("m1", "", "name", "v");
    s.Localize(45.5, 9.25, "GPS_INFORMATION");
    s.CollectApplicationEvent("parent", "started", nullptr);
    s.CollectApplicationEvent("parent", "with meta", &meta);
    s.CollectUserEvent(AnalyticsAction::close, "Stop", UserInterfaceType::link, &meta);
    s.CollectUserEvent(AnalyticsAction::open, "Start", UserInterfaceType::camera, nullptr);

    // The sizes are asserted before the entries are indexed, since indexing past the end of a
    // short collection would be undefined behaviour rather than a failed test.
    ASSERT_EQ(s.localizationEvents.collection.size(), 1u);
    EXPECT_EQ(s.localizationEvents.collection[0].localizationData,
              LocalizationData(45.5, 9.25, "GPS_INFORMATION"));
    ASSERT_EQ(s.applicationEvents.collection.size(), 2u);
    EXPECT_EQ(s.applicationEvents.collection[0].metaUUID, "");
    EXPECT_EQ(s.applicationEvents.collection[1].metaUUID, "m1");
    EXPECT_EQ(s.applicationEvents.collection[1].parentUUID, "parent");
    ASSERT_EQ(s.userEventCollection.collection.size(), 2u);
    EXPECT_EQ(s.userEventCollection.collection[0].metaUUID, "m1");
    EXPECT_EQ(s.userEventCollection.collection[0].action, AnalyticsAction::close);
    EXPECT_EQ(s.userEventCollection.collection[0].uiType, UserInterfaceType::link);
    EXPECT_EQ(s.userEventCollection.collection[1].metaUUID, "");
    // Referencing a meta does not add it.
    EXPECT_TRUE(s.metaCollection.collection.empty());

    // Ids are gathered across all three collections, so an id shared between, say, a user event
    // and an application event would also shrink the set below five.
    std::set<std::string> ids{
        s.localizationEvents.collection[0].UUID, s.applicationEvents.collection[0].UUID,
        s.applicationEvents.collection[1].UUID, s.userEventCollection.collection[0].UUID,
        s.userEventCollection.collection[1].UUID};
    EXPECT_EQ(ids.size(), 5u);
    // Nineteen characters is the length of "2024-03-01 10:00:00": ten for the date, one space and
    // eight for the time.
    EXPECT_EQ(s.userEventCollection.collection[1].time.size(), 19u);
}

TEST(DerivedIdentifiers, SoftwareIdCoversOnlyItsFiveFields) {
    SoftwareInformation base;
    base.operatingSystem = "Android OS 13";
    base.bundleIdentifier = "com.kelmo.moravel";
    base.platform = "Android";
    base.version = "1.3.0";
    base.engineVersion = "2021.3";
    base.companyName = "Kelmo";
    base.systemLanguage = "Italian";
    // The digest input is the five fields joined without separators in the order operating system,
    // bundle, platform, version, engine version. Another order or an added separator would give
    // every device a new software id.
    EXPECT_EQ(base.software_UUID(),
              StringUtility::CreateMD5("Android OS 13com.kelmo.moravelAndroid1.3.02021.3"));

    // Applies one edit to a copy of the base record and tells whether the id moved. The base
    // itself stays untouched, so each check below varies a single field.
    auto changed = [&](auto edit) {
        SoftwareInformation s = base;
        edit(s);
        return s.software_UUID() != base.software_UUID();
    };
    EXPECT_TRUE(changed([](SoftwareInformation& s) { s.version = "1.3.1"; }));
    EXPECT_TRUE(changed([](SoftwareInformation& s) { s.bundleIdentifier = "x"; }));
    EXPECT_TRUE(changed([](SoftwareInformation& s) { s.platform = "IPhonePlayer"; }));
    EXPECT_TRUE(changed([](SoftwareInformation& s) { s.operatingSystem = "Android OS 14"; }));
    EXPECT_TRUE(changed([](SoftwareInformation& s) { s.engineVersion = "2022.1"; }));
    // Company name and system language stay out of the id: a user who switches the phone's
    // language keeps the same software record.
    EXPECT_FALSE(changed([](SoftwareInformation& s) { s.companyName = "Other"; }));
    EXPECT_FALSE(changed([](SoftwareInformation& s) { s.systemLanguage = "English"; }));

    UserData user;
    user.email = "user@example.com";
    // The user id is the MD5 of the e-mail text alone; this is the same digest as in the e-mail
    // case of the first test.
    EXPECT_EQ(user.user_UUID(), "B58996C504C5638798EB6B511E6F49AF");
}

// The upload sends these texts, the file stores the numbers: every value
// must have both right, or the backend files an event under another action.
TEST(AnalyticsEnums, TextFormsAreTheLowerCaseNames) {
    // Row order matters here: the loop counts up from zero and expects each value to have its
    // row's number, so open is 0 and type is 5. A value inserted in the middle of the enum would
    // shift the numbers after it and fail.
    const std::pair<AnalyticsAction, const char*> actions[] = {
        {AnalyticsAction::open, "open"},   {AnalyticsAction::close, "close"},
        {AnalyticsAction::click, "click"}, {AnalyticsAction::slide, "slide"},
        {AnalyticsAction::press, "press"}, {AnalyticsAction::type, "type"},
    };
    int number = 0;
    for (const auto& [action, text] : actions) {
        EXPECT_EQ(ToText(action), text);
        EXPECT_EQ(static_cast<int>(action), number++) << text;
    }
    const std::pair<UserInterfaceType, const char*> types[] = {
        {UserInterfaceType::camera, "camera"},
        {UserInterfaceType::button, "button"},
        {UserInterfaceType::meshbutton, "meshbutton"},
        {UserInterfaceType::link, "link"},
    };
    // The second enum is numbered from zero on its own, ending with link at 3.
    number = 0;
    for (const auto& [type, text] : types) {
        EXPECT_EQ(ToText(type), text);
        EXPECT_EQ(static_cast<int>(type), number++) << text;
    }
}

// A number from the backend that the field cannot hold must refuse the
// record, not wrap, truncate or overflow into another value.
TEST(RecordsJson, WholeNumbersOutsideTheFieldAreRefused) {
    // The size is kept as text and spliced into the JSON, so the reader meets the number exactly
    // as written, including forms such as 1e300 that no integer constant could hold.
    struct Case {
        const char* size;
        bool ok;
        uint32_t read;
    };
    // The field is 32 bits without sign. 4294967295 is its largest value, while 4294967296 would
    // wrap to 0 and 5000000000 to 705032704 if it were merely cut down. A fraction is accepted
    // when it is whole, so 2.0 reads as 2 and 2.5 is refused.
    const Case sizes[] = {
        {"1234", true, 1234},     {"4294967295", true, 4294967295u},
        {"2.0", true, 2},         {"-1", false, 0},
        {"4294967296", false, 0}, {"5000000000", false, 0},
        {"1e300", false, 0},      {"-1e300", false, 0},
        {"2.5", false, 0},        {"18446744073709551615", false, 0},
    };
    for (const auto& c : sizes) {
        AllContents out;
        std::string error;
        const bool ok = AllContents::Read(
            std::string(R"({"collection": [{"UUID": "u", "size": )") + c.size + "}]}", out, error);
        EXPECT_EQ(ok, c.ok) << c.size << " read as "
                            << (out.collection.empty() ? 0 : out.collection[0].size);
        // Looks at the entry only when the read succeeded and was meant to; a wrongly accepted
        // number has already failed above.
        if (ok && c.ok) {
            ASSERT_EQ(out.collection.size(), 1u);
            EXPECT_EQ(out.collection[0].size, c.read) << c.size;
        }
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.size;
        }
    }

    // Version parts are signed: 2147483648 and -2147483649 each lie one step beyond the 32-bit int
    // range, and 0.5 would silently become 0 if truncated.
    const char* const badVersions[] = {"1e300", "-1e300", "2147483648", "-2147483649", "0.5"};
    for (const char* major : badVersions) {
        AppVersionHistory out;
        std::string error;
        EXPECT_FALSE(
            AppVersionHistory::Read(std::string(R"([{"major": )") + major + "}]", out, error))
            << major;
    }
    AppVersionHistory out;
    std::string error;
    // Negative parts and whole fractions are valid: -1 stays -1 and 3.0 reads as 3.
    ASSERT_TRUE(
        AppVersionHistory::Read(R"([{"major": 2, "minor": -1, "review": 3.0}])", out, error))
        << error;
    EXPECT_EQ(out.collection.at(0).major, 2);
    EXPECT_EQ(out.collection.at(0).minor, -1);
    EXPECT_EQ(out.collection.at(0).review, 3);
}

// An answer or list of the wrong shape must be refused as a whole: read as
// a success or as a list of empty entries, it would delete pending
// analytics or send the download manager after files that do not exist.
TEST(RecordsJson, RecordsOfTheWrongShapeAreRefused) {
    // Brings the four readers to one form: a call that returns success and fills an error text, so
    // a single table can hold them all.
    struct Case {
        const char* what;
        std::function<bool(std::string&)> read;
        bool ok;
    };
    // FromBody returns its verdict inside the record, unlike the Read functions below, so the
    // wrapper unpacks it. The lambdas keep only the pointer to the text, which is fine for string
    // literals because they live as long as the program.
    auto answer = [](const char* body) {
        return [body](std::string& error) {
            const JsonResult r = JsonResult::FromBody(body);
            error = r.error;
            return r.success;
        };
    };
    auto contents = [](const char* text) {
        return [text](std::string& error) {
            AllContents out;
            return AllContents::Read(text, out, error);
        };
    };
    auto versions = [](const char* text) {
        return [text](std::string& error) {
            AppVersionHistory out;
            return AppVersionHistory::Read(text, out, error);
        };
    };
    auto uuid = [](const char* text) {
        return [text](std::string& error) {
            JsonUUID out;
            return JsonUUID::Read(text, out, error);
        };
    };
    // Null counts as absent and is accepted, for the members of an answer as well as for the
    // collection. A value of another type is refused, even in an answer that says success is true.
    const Case cases[] = {
        {"answer with null members",
         answer(R"({"result":null,"query":null,"success":true,"error":null})"), true},
        {"success with a bad error member", answer(R"({"success":true,"error":5})"), false},
        {"success with a bad query member", answer(R"({"query":[1],"success":true})"), false},
        {"answer that is an array", answer(R"([{"success":true}])"), false},
        {"contents", contents(R"({"collection":[{"UUID":"u"}],"isDone":true})"), true},
        {"contents, null list", contents(R"({"collection":null})"), true},
        {"contents as an object", contents(R"({"collection":{"a":{"UUID":"u"}}})"), false},
        {"contents entry that is a number", contents(R"({"collection":[5]})"), false},
        {"contents that are an array", contents(R"([{"collection":[]}])"), false},
        {"versions", versions(R"([{"major":1}])"), true},
        {"versions as an object", versions(R"({"a":{"major":1}})"), false},
        {"version that is a text", versions(R"(["1.0"])"), false},
        {"uuid", uuid(R"({"UUID":"x"})"), true},
        {"uuid that is an array", uuid(R"(["x"])"), false},
        {"uuid that is a number", uuid(R"({"UUID":5})"), false},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(c.read(error), c.ok) << c.what << ": " << error;
        // A refusal without a reason would leave the caller nothing to log or show, so the error
        // text must be filled too.
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.what;
        }
    }
}

// A list of thousands refused for one entry must say which one, and which
// of its members, or nobody can find it on the service.
TEST(RecordsJson, ARefusalNamesTheEntryAndTheMember) {
    // The names member is a piece of the expected message, and the versions flag selects which of
    // the two readers gets the text.
    struct Case {
        const char* text;
        bool versions;
        const char* names;
    };
    // Entries are counted from 1, so the second item is "entry 2". The UUID is quoted when the
    // entry has one and left out otherwise. A line break inside it must appear as the two
    // characters backslash and n, which keeps the message on one line.
    const Case cases[] = {
        {R"({"collection":[{"UUID":"a","size":1},{"UUID":"b","size":"12"}]})", false,
         R"(content entry 2 (UUID "b"): "size": )"},
        {R"({"collection":[{"UUID":"a","version":3}]})", false,
         R"(content entry 1 (UUID "a"): "version": )"},
        {R"({"collection":[{"size":"x"}]})", false, R"(content entry 1: "size": )"},
        {R"({"collection":[{"UUID":"\n","mime_type":7}]})", false,
         R"(content entry 1 (UUID "\n"): "mime_type": )"},
        {R"([{"major":1},{"UUID":"v","major":"2"}])", true,
         R"(version record 2 (UUID "v"): "major": )"},
    };
    for (const auto& c : cases) {
        std::string error;
        bool ok = false;
        if (c.versions) {
            AppVersionHistory out;
            ok = AppVersionHistory::Read(c.text, out, error);
        } else {
            AllContents out;
            ok = AllContents::Read(c.text, out, error);
        }
        EXPECT_FALSE(ok) << c.text;
        // Only a part of the message is searched for, so the wording around it may change without
        // touching this test.
        EXPECT_NE(error.find(c.names), std::string::npos) << c.text << " said: " << error;
    }
}

// A result that is not a string is kept as its text, which is written back
// level by level: an answer nested far deeper than any record must be
// refused, not crash the app.
TEST(RecordsJson, AnAnswerNestedBeyondAnyRecordIsRefused) {
    const std::size_t depth = 100000;
    // The brackets balance, so the text is well-formed JSON and only its depth of 100000 can be
    // the ground for refusal.
    const std::string deep =
        R"({"result":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"success":true})";
    const JsonResult read = JsonResult::FromBody(deep);
    EXPECT_FALSE(read.success);
    EXPECT_NE(read.error.find("levels deep"), std::string::npos) << read.error;

    // The limit must not catch ordinary nesting: a few levels are accepted, and the result comes
    // back as compact JSON text.
    const JsonResult shallow = JsonResult::FromBody(R"({"result":[[1,[2]]],"success":true})");
    EXPECT_TRUE(shallow.success) << shallow.error;
    EXPECT_EQ(shallow.result, "[[1,[2]]]");

    AllContents contents;
    std::string error;
    // The content list goes through another reader, which has to apply a depth limit as well.
    EXPECT_FALSE(AllContents::Read(
        R"({"collection":)" + std::string(depth, '[') + std::string(depth, ']') + "}", contents,
        error));
    EXPECT_NE(error.find("levels deep"), std::string::npos) << error;
}

// The catalogue's text is kept between rewrites of a download run; whatever
// the list does between two of them, the file must hold what a whole
// serialization of that list gives.
TEST(CatalogueText, EveryRewriteIsTheWholeCatalogue) {
    // Builds an entry that differs by index and is awkward to write: the path holds a quote, a
    // backslash, a line break and a non-ASCII letter, which test the escaping, and the size sits
    // near the top of the 32-bit range.
    auto entry = [](int i) {
        ContentData c;
        c.UUID = "uuid-" + std::to_string(i);
        c.path = "https://h/content/" + std::to_string(i) + "/f\"q\\\n\u00e8.png?a=1&b=2";
        c.version = std::to_string(i % 3);
        c.mime_type = "image/png";
        c.size = 4294967295u - static_cast<uint32_t>(i);
        return c;
    };
    struct Step {
        const char* what;
        std::function<void(AllContents&)> change;
    };
    // The steps build on each other, so their order is part of the test. The list length runs 0,
    // 1, 5, 5, 5, 5, 6, 2, 2, 0, 1. The steps that keep the length but change isDone or the last
    // entry catch a cache that only compares counts.
    const std::vector<Step> steps = {
        {"empty", [](AllContents&) {}},
        {"first entry", [&](AllContents& l) { l.collection.push_back(entry(0)); }},
        {"several at once",
         [&](AllContents& l) {
             for (int i = 1; i < 5; ++i) l.collection.push_back(entry(i));
         }},
        {"nothing new", [](AllContents&) {}},
        {"isDone set", [](AllContents& l) { l.isDone = true; }},
        {"last entry changed", [](AllContents& l) { l.collection.back().version = "9"; }},
        {"one more", [&](AllContents& l) { l.collection.push_back(entry(5)); }},
        {"shorter list", [](AllContents& l) { l.collection.resize(2); }},
        {"same length, other last entry", [&](AllContents& l) { l.collection.back() = entry(7); }},
        {"emptied", [](AllContents& l) { l.collection.clear(); }},
        {"grown again", [&](AllContents& l) { l.collection.push_back(entry(8)); }},
    };
    AllContents list;
    // One text object serves all steps; a fresh one per step would have nothing kept from before
    // and could not show a stale part.
    CatalogueText text;
    for (const Step& step : steps) {
        step.change(list);
        EXPECT_EQ(text.Indented(list), list.ToJson(true)) << step.what;
    }
}

}  // namespace
