/*
 * Pins down the JSON form of sessions: which members are written, in what order, with what
 * defaults, and what the reader accepts or refuses. Write takes a whole collection, a list of
 * session pointers or one session, and its text is parsed again here to look at the result. Read
 * returns ok, error and value together, so callers check ok first. The key lists near the top are
 * compared as a whole with the written objects and have to change along with the records.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "api/AnalyticsJson.h"

using namespace Kelmo::API;
using ojson = nlohmann::ordered_json;

namespace {

// Returns the names in the order they stand in the text. That works because ordered_json keeps
// insertion order; plain nlohmann::json sorts its keys, and a comparison of order would mean
// nothing.
std::vector<std::string> Keys(const ojson& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// The full record, far more than the 14 fields of the upload form. A new hardware member needs its
// name here at the position where it is written, not just at the end.
const std::vector<std::string> kHardware = {"deviceModel",
                                            "deviceName",
                                            "deviceType",
                                            "deviceUniqueIdentifier",
                                            "graphicsDeviceID",
                                            "graphicsDeviceName",
                                            "graphicsDeviceType",
                                            "graphicsDeviceVendor",
                                            "graphicsDeviceVendorID",
                                            "graphicsDeviceVersion",
                                            "graphicsMemorySize",
                                            "graphicsMultiThreaded",
                                            "graphicsShaderLevel",
                                            "maxTextureSize",
                                            "npotSupport",
                                            "processorCount",
                                            "processorFrequency",
                                            "processorType",
                                            "supportedRenderTargetCount",
                                            "supports2DArrayTextures",
                                            "supports3DTextures",
                                            "supportsAccelerometer",
                                            "supportsAudio",
                                            "supportsComputeShaders",
                                            "supportsGyroscope",
                                            "supportsImageEffects",
                                            "supportsInstancing",
                                            "supportsLocationService",
                                            "supportsMotionVectors",
                                            "supportsRawShadowDepthSampling",
                                            "supportsRenderTextures",
                                            "supportsRenderToCubemap",
                                            "supportsShadows",
                                            "supportsSparseTextures",
                                            "supportsStencil",
                                            "supportsVibration",
                                            "systemMemorySize"};
// Has no software_UUID: that id is computed from the record by a method and is not stored with it.
const std::vector<std::string> kSoftware = {
    "operatingSystem", "unsupportedIdentifier", "bundleIdentifier", "companyName",
    "genuine",         "genuineCheckAvailable", "installMode",      "platform",
    "productName",     "runInBackground",       "systemLanguage",   "engineVersion",
    "version"};
// Mixes texts, flags, lists and nested objects. The first name is a lower-case "id", unlike the
// "ID" of the upload form.
const std::vector<std::string> kUser = {"id",
                                        "about",
                                        "age_range",
                                        "bio",
                                        "birthday",
                                        "context",
                                        "cover",
                                        "currency",
                                        "devices",
                                        "education",
                                        "email",
                                        "favorite_athletes",
                                        "first_name",
                                        "gender",
                                        "hometown",
                                        "inspirational_people",
                                        "install_type",
                                        "installed",
                                        "interested_in",
                                        "is_verified",
                                        "languages",
                                        "last_name",
                                        "link",
                                        "locale",
                                        "location",
                                        "meeting_for",
                                        "middle_name",
                                        "name",
                                        "name_format",
                                        "payment_pricepoints",
                                        "political",
                                        "public_key",
                                        "quotes",
                                        "relationship_status",
                                        "religion",
                                        "security_settings",
                                        "significant_other",
                                        "sports",
                                        "test_group",
                                        "third_party_id",
                                        "timezone",
                                        "token_for_business",
                                        "updated_time",
                                        "verified",
                                        "video_upload_limits",
                                        "viewer_can_send_gift",
                                        "website",
                                        "work",
                                        "tags"};

TEST(AnalyticsJson, NewSessionIsWrittenWithEveryMemberInOrderAndAtItsDefault) {
    AnalyticsCollection c;
    c.collection.emplace_back("2024-03-01 10:00:00");
    const std::string text = AnalyticsJson::Write(c);
    // The text is indented by four spaces per level, so the top member follows a line break and
    // exactly four spaces.
    EXPECT_NE(text.find("\n    \"collection\""), std::string::npos) << "not indented:\n" << text;

    const ojson root = ojson::parse(text);
    ASSERT_EQ(Keys(root), std::vector<std::string>{"collection"});
    ASSERT_EQ(root["collection"].size(), 1u);
    // Refers into root, as do the shorter references taken from it below, so root has to outlive
    // them.
    const ojson& s = root["collection"][0];
    EXPECT_EQ(Keys(s), (std::vector<std::string>{"_id", "analyticsDate", "deviceData", "userData",
                                                 "localizationEvents", "applicationEvents",
                                                 "userEventCollection", "metaCollection"}));
    EXPECT_EQ(s["_id"], c.collection[0]._id);
    EXPECT_EQ(s["analyticsDate"], "2024-03-01 10:00:00");
    EXPECT_EQ(Keys(s["deviceData"]),
              (std::vector<std::string>{"hardwareInformations", "softwareInformations"}));
    EXPECT_EQ(Keys(s["deviceData"]["hardwareInformations"]), kHardware);
    EXPECT_EQ(Keys(s["deviceData"]["softwareInformations"]), kSoftware);
    // Every value in these two records is text, even counts and yes/no answers, so an untouched
    // member is "" and not 0 or false.
    for (const auto& part : {"hardwareInformations", "softwareInformations"})
        for (const auto& [k, v] : s["deviceData"][part].items())
            EXPECT_EQ(v, "") << part << "." << k;

    const ojson& u = s["userData"];
    EXPECT_EQ(Keys(u), kUser);
    // Checks just the texts and lists by type. Flags and nested objects pass through unchecked
    // here, and several of them are compared by name below.
    for (const auto& [k, v] : u.items()) {
        if (v.is_string()) {
            EXPECT_EQ(v, "") << k;
        } else if (v.is_array()) {
            EXPECT_TRUE(v.empty()) << k;
        }
    }
    EXPECT_EQ(u["installed"], false);
    EXPECT_EQ(u["is_verified"], false);
    // In the file the limits are called min and max; the agemin and agemax spelling belongs to the
    // upload form alone.
    EXPECT_EQ(u["age_range"], ojson::parse(R"({"min":0,"max":0})"));
    EXPECT_EQ(u["cover"], ojson::parse(R"({"id":"","offset_y":0,"source":""})"));
    EXPECT_EQ(Keys(u["currency"]),
              (std::vector<std::string>{"currency_offset", "usd_exchange", "usd_exchange_inverse",
                                        "user_currency"}));
    // The JSON library compares numbers by value across integer and floating types, so this
    // matches whether 0 or 0.0 was written.
    EXPECT_EQ(u["currency"]["usd_exchange"], 0);
    // Lists of tags and events are wrapped in an object, {"tagList":[]} or {"collection":[]}, and
    // not written as bare arrays. Stored files depend on that extra level.
    EXPECT_EQ(u["tags"], ojson::parse(R"({"tagList":[]})"));
    for (const auto& list :
         {"localizationEvents", "applicationEvents", "userEventCollection", "metaCollection"})
        EXPECT_EQ(s[list], ojson::parse(R"({"collection":[]})")) << list;
}

// The order differs between the event kinds: time comes last in a location and a user event, but
// before metaUUID in an application event.
TEST(AnalyticsJson, EventsAreWrittenInTheirOwnMemberOrder) {
    KelmoAnalytics s("2024-03-01 10:00:00");
    const KelmoMeta meta("m", "", "name", "v");
    // Both numbers have an exact binary form (45.5 = 91/2, 9.25 = 37/4), so the check of the
    // latitude needs no tolerance.
    s.Localize(45.5, 9.25, "GPS_INFORMATION");
    s.CollectApplicationEvent("p", "d", nullptr);
    s.CollectUserEvent(AnalyticsAction::open, "Start", UserInterfaceType::camera, &meta);
    s.CollectNewMeta(meta);
    // Writing a single session gives the session object itself at the root, without the
    // "collection" wrapper around it.
    const ojson j = ojson::parse(AnalyticsJson::Write(s));
    const ojson& loc = j["localizationEvents"]["collection"][0];
    EXPECT_EQ(Keys(loc), (std::vector<std::string>{"UUID", "localizationData", "time"}));
    EXPECT_EQ(Keys(loc["localizationData"]),
              (std::vector<std::string>{"latitude", "longitude", "description"}));
    EXPECT_EQ(loc["localizationData"]["latitude"], 45.5);
    EXPECT_EQ(Keys(j["applicationEvents"]["collection"][0]),
              (std::vector<std::string>{"UUID", "parentUUID", "description", "time", "metaUUID"}));
    // A null meta is written as an empty metaUUID; the key is not dropped.
    EXPECT_EQ(j["applicationEvents"]["collection"][0]["metaUUID"], "");
    const ojson& ue = j["userEventCollection"]["collection"][0];
    EXPECT_EQ(Keys(ue), (std::vector<std::string>{"UUID", "action", "description", "uiType",
                                                  "metaUUID", "time"}));
    // Enums are stored by number. The type needs its own check, since the comparison with 0 below
    // would also accept 0.0. Reordering the enumerators would change the meaning of sessions
    // already written.
    EXPECT_TRUE(ue["action"].is_number_integer());
    EXPECT_EQ(ue["action"], 0);
    EXPECT_EQ(ue["uiType"], 0);
    EXPECT_EQ(ue["metaUUID"], "m");
    EXPECT_EQ(Keys(j["metaCollection"]["collection"][0]),
              (std::vector<std::string>{"UUID", "parentUUID", "keyMeta", "valueMeta"}));
}

// Fills members of each type, among them nested lists, flags, fractions and awkward text, and
// expects an equal collection back. A member that is written but not read would differ from its
// default and fail.
TEST(AnalyticsJson, WrittenSessionsReadBackEqual) {
    AnalyticsCollection c;
    // Two sessions, dated 2024-03-01 and 2024-03-02, so that reading one entry twice or swapping
    // them would show.
    for (int k = 0; k < 2; ++k) {
        // The reference is taken anew in each round, because adding the second session may move
        // the first one in memory.
        KelmoAnalytics& s =
            c.collection.emplace_back("2024-03-0" + std::to_string(k + 1) + " 10:00:00");
        // A quote and a line break need escaping, and the last two bytes are the UTF-8 form of an
        // accented letter that has to survive as it is.
        s.deviceData.hardwareInformations.deviceModel = "Tablet \"10\"\n\xC3\xA9";
        s.deviceData.softwareInformations.version = "1.3.0";
        s.userData.email = "a@b.c";
        // Only the upper limit is set; the lower one stays 0 and must come back as 0.
        s.userData.age_range.max = 65;
        // The sum is 0.30000000000000004, not 0.3. It comes back equal only if the writer keeps
        // enough digits, 17 in this case.
        s.userData.currency.usd_exchange = 0.1 + 0.2;
        s.userData.installed = true;
        s.userData.tags.tagList = {"x", "y"};
        // Covers lists nested inside list entries, including one left empty.
        s.userData.education.push_back(
            {"e", {{"c", "", "", {"1", "n"}, {{"2", "m"}}}}, "school", {}});
        s.Localize(45.46419906616211, -9.19, "GEO_IP_INFO");
        s.CollectUserEvent(AnalyticsAction::type, "typed", UserInterfaceType::link, nullptr);
        s.CollectApplicationEvent("parent", "app", nullptr);
        s.CollectNewMeta(KelmoMeta("u", "p", "k", "v"));
    }
    AnalyticsReadResult back = AnalyticsJson::Read(AnalyticsJson::Write(c));
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.value, c);

    // The pointers refer to sessions owned by c, which must stay alive and unchanged in size until
    // Write returns. The text has to be identical to that of the whole collection, so both forms
    // can be read the same way.
    std::vector<const KelmoAnalytics*> parts{&c.collection[0], &c.collection[1]};
    EXPECT_EQ(AnalyticsJson::Write(parts), AnalyticsJson::Write(c));
}

TEST(AnalyticsJson, ReadingMatchesByNameAndKeepsDefaultsForWhatIsMissing) {
    // Combines what a tolerant reader has to cope with: unknown names at two levels, _id and
    // analyticsDate in reverse order, null in place of an object and of a text, and an empty
    // session.
    const std::string text = R"({
        "extra": {"nested": [1, 2]},
        "collection": [
            {"analyticsDate": "d", "_id": "ID", "unknown": 3,
             "userData": {"email": "e", "age_range": null, "tags": {"tagList": ["t"]}},
             "userEventCollection": {"collection": [{"action": 2, "uiType": 3, "description": null}]}},
            {}
        ]})";
    AnalyticsReadResult r = AnalyticsJson::Read(text);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value.collection.size(), 2u);
    const KelmoAnalytics& s = r.value.collection[0];
    EXPECT_EQ(s._id, "ID");
    EXPECT_EQ(s.analyticsDate, "d");
    EXPECT_EQ(s.userData.email, "e");
    // Null counts as missing, so the range keeps its default of 0 to 0 and the read does not fail.
    EXPECT_EQ(s.userData.age_range, AgeRange());
    EXPECT_EQ(s.userData.tags.tagList, std::vector<std::string>{"t"});
    ASSERT_EQ(s.userEventCollection.collection.size(), 1u);
    // The numbers map back to enumerators by value: 2 is click for the action and 3 is link for
    // the uiType.
    EXPECT_EQ(s.userEventCollection.collection[0].action, AnalyticsAction::click);
    EXPECT_EQ(s.userEventCollection.collection[0].uiType, UserInterfaceType::link);
    EXPECT_EQ(s.userEventCollection.collection[0].description, "");
    // An empty object is still a session and counts toward the size of 2. It equals a
    // default-built one, so the reader does not invent values for it.
    EXPECT_EQ(r.value.collection[1], KelmoAnalytics());
}

// Missing data is forgiven, but a value of the wrong type is not: one bad member refuses the whole
// document.
TEST(AnalyticsJson, RefusesTextThatIsNotASessionCollection) {
    struct Case {
        const char* text;
        // A part of the message the error must contain. For wrong types it is usually the path to
        // the value, such as $.collection[0]._id, so that the broken place can be found in a long
        // file.
        const char* errorHas;
    };
    // The numeric rows guard the enum conversion. 1.5 would be cut to 1, 18446744073709551615
    // (2^64 - 1) would wrap to -1 in a signed type, and -2147483649 is one below the smallest
    // 32-bit value and would wrap to 2147483647. Each could pass for a number if narrowed without
    // a check.
    const Case cases[] = {
        {"", "parse"},
        {"{\"collection\": [", "parse"},
        {"[1, 2]", "the document"},
        {R"({"collection": {"a": 1}})", "$.collection"},
        {R"({"collection": [{"_id": 5}]})", "$.collection[0]._id"},
        {R"({"collection": [{"userData": {"installed": "yes"}}]})",
         "$.collection[0].userData.installed"},
        {R"({"collection": [{"userEventCollection": {"collection": [{"action": 1.5}]}}]})",
         "action"},
        {R"({"collection": [{"localizationEvents": {"collection": [{"localizationData": {"latitude": true}}]}}]})",
         "latitude"},
        {R"({"collection": [{"userEventCollection": {"collection": [{"action": 18446744073709551615}]}}]})",
         "action"},
        {R"({"collection": [{"userEventCollection": {"collection": [{"uiType": -2147483649}]}}]})",
         "uiType"},
    };
    for (const auto& c : cases) {
        AnalyticsReadResult r = AnalyticsJson::Read(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_NE(r.error.find(c.errorHas), std::string::npos) << c.text << " -> " << r.error;
        // After a failure the value is empty, with no half-read sessions in it that a caller could
        // store or upload by mistake.
        EXPECT_TRUE(r.value.collection.empty());
    }
}

}  // namespace

namespace {

// Device names and other texts may hold arbitrary bytes, and one bad byte must not make the whole
// session impossible to write. Such bytes are replaced, so in those cases what is read back
// differs from what was stored.
TEST(AnalyticsJson, TextsAreEscapedAndInvalidUtf8BecomesAReplacementCharacter) {
    struct Case {
        // std::string and not a char pointer, because one case contains a zero byte.
        std::string written;
        std::string readBack;
    };
    // The zero-byte case passes the length 7 (n, u, l, zero, x and two control characters), since
    // the constructor would otherwise stop after "nul". In the last case E2 82 is the start of a
    // three-byte character that lacks its end; each of the two bytes becomes its own replacement
    // character, EF BF BD.
    const Case cases[] = {
        {"plain", "plain"},
        {"quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
        {"line\nbreak\ttab\r\b\f", "line\nbreak\ttab\r\b\f"},
        {std::string("nul\0x\x01\x1F", 7), std::string("nul\0x\x01\x1F", 7)},
        {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        KelmoAnalytics s;
        s.deviceData.hardwareInformations.deviceName = c.written;
        const std::string text = AnalyticsJson::Write(s);
        const ojson parsed = ojson::parse(text);  // throws on invalid JSON
        // Compares the parsed text, so it does not matter which of several valid escapes the
        // writer picks for a character.
        EXPECT_EQ(parsed["deviceData"]["hardwareInformations"]["deviceName"], c.readBack)
            << c.written;
    }
    // JSON has no way to write NaN, so it becomes null and the document stays valid. A very large
    // but finite number such as 1e300 must keep its value, which shows that only the non-number is
    // replaced.
    KelmoAnalytics n;
    n.localizationEvents.collection.emplace_back(
        LocalizationData(std::numeric_limits<double>::quiet_NaN(), 1e300, ""));
    const ojson parsed = ojson::parse(AnalyticsJson::Write(n));
    EXPECT_TRUE(
        parsed["localizationEvents"]["collection"][0]["localizationData"]["latitude"].is_null());
    EXPECT_EQ(parsed["localizationEvents"]["collection"][0]["localizationData"]["longitude"],
              1e300);
}

}  // namespace
