/*
 * Checks the JSON writer and reader on small records: the exact text written, what a read keeps or
 * fills in, and the reason given when a text is refused. The records are plain structs registered
 * by a macro that names their members. A read returns a result with an ok flag, an error text and
 * a value, and the tests expect that value to be a default record after a failure. Most expected
 * texts are compared whole, so a change in member order or number format shows up here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/json/Json.h"
#include "engine/json/JsonRecord.h"

namespace jsontest {

// The values have gaps, so a test can tell the value from the position: Busy is the second name
// but is written as 3.
enum class Mood { Calm = 0, Busy = 3, Lost = 7 };

struct Point {
    float x = 0;
    float y = 0;
};

// Fields deliberately not in alphabetical order: the writer must keep this
// order, not sort.
struct Sample {
    std::string zeta = "z";
    int count = 5;
    bool flag = true;
    double ratio = 0.5;
    std::uint64_t size = 0;
    Mood mood = Mood::Calm;
    std::vector<std::string> tags;
    Point where;
    std::vector<Point> path;
    std::string alpha;
};

// The result member takes JSON of whatever shape and keeps it as text, so a caller can read it in
// a second step as another record.
struct Answer {
    engine::JsonText result;
    std::string query;
    bool success = false;
};

struct Entry {
    std::string UUID;
    std::string version;
};

// Also stands for a document that is a bare array: its elements go into collection, and isDone
// keeps its default.
struct AllEntries {
    std::vector<Entry> collection;
    bool isDone = false;
};

// Each list names its struct's members in declaration order, the order the expected texts have.
// The same names appear in error paths such as path[1].y.
MORAVEL_JSON_RECORD(Point, x, y)
MORAVEL_JSON_RECORD(Sample, zeta, count, flag, ratio, size, mood, tags, where, path, alpha)
MORAVEL_JSON_RECORD(Answer, result, query, success)
MORAVEL_JSON_RECORD(Entry, UUID, version)
MORAVEL_JSON_RECORD(AllEntries, collection, isDone)

}  // namespace jsontest

namespace {

using engine::Json;
using jsontest::AllEntries;
using jsontest::Answer;
using jsontest::Mood;
using jsontest::Sample;

TEST(Json, WritesMembersInDeclarationOrderWithTheirJsonTypes) {
    Sample s;
    s.mood = Mood::Busy;
    s.tags = {"a", "b"};
    // 0.1f widened to double is about 0.10000000149, yet the expected text is 0.1, so a float must
    // be written with the digits a float needs. Whole floats keep a fraction, as 1.0.
    s.where = {1.5f, 0.1f};
    s.path = {{1, 2}, {3, 4}};
    EXPECT_EQ(
        Json::Write(s, false),
        R"({"zeta":"z","count":5,"flag":true,"ratio":0.5,"size":0,"mood":3,"tags":["a","b"],)"
        R"("where":{"x":1.5,"y":0.1},"path":[{"x":1.0,"y":2.0},{"x":3.0,"y":4.0}],"alpha":""})");
}

TEST(Json, DefaultRecordWritesEmptyTextsListsAndSubRecords) {
    EXPECT_EQ(Json::Write(Sample{}, false),
              R"({"zeta":"z","count":5,"flag":true,"ratio":0.5,"size":0,"mood":0,"tags":[],)"
              R"("where":{"x":0.0,"y":0.0},"path":[],"alpha":""})");
}

TEST(Json, IndentedFormUsesFourSpaces) {
    // Without the second argument the writer uses the indented form; the cases that compare
    // compact text pass false.
    EXPECT_EQ(Json::Write(jsontest::Point{2, 3}), "{\n    \"x\": 2.0,\n    \"y\": 3.0\n}");
}

TEST(Json, RoundTripKeepsEveryField) {
    Sample s;
    s.zeta = "Perché \"quoted\"\n";
    s.count = -12;
    s.flag = false;
    s.ratio = 1e-7;
    // The largest 64-bit value: it does not fit a signed 64-bit integer, and a double would round
    // it up to 18446744073709551616, so the number must pass through neither.
    s.size = 18446744073709551615ull;
    s.mood = Mood::Lost;
    s.tags = {"", "x"};
    s.where = {-1.25f, 3};
    s.path = {{0.3f, 0.7f}};
    s.alpha = "end";
    auto back = Json::Read<Sample>(Json::Write(s));
    ASSERT_TRUE(back.ok) << back.error;
    // Sample has no equality operator, so the two records are compared through their written
    // texts, which covers every member at once.
    EXPECT_EQ(Json::Write(back.value), Json::Write(s));
    EXPECT_EQ(back.value.size, s.size);
    EXPECT_EQ(back.value.mood, Mood::Lost);
    EXPECT_FLOAT_EQ(back.value.path[0].x, 0.3f);
}

TEST(Json, ReadingMatchesByNameAndKeepsDefaultsForMissingNullAndUnknown) {
    // The members come in another order than declared, and unknown ones appear both nested and at
    // the end. A null leaves the default in place, so count stays 5 and zeta stays "z", while
    // flag, ratio and size are not named at all.
    auto r = Json::Read<Sample>(
        R"({"alpha":"A","unknown":{"deep":[1,2]},"count":null,"tags":["t"],"where":null,)"
        R"("path":[null,{"y":9}],"mood":7,"zeta":null,"extra":1})");
    ASSERT_TRUE(r.ok) << r.error;
    const Sample& s = r.value;
    EXPECT_EQ(s.alpha, "A");
    EXPECT_EQ(s.zeta, "z");
    EXPECT_EQ(s.count, 5);
    EXPECT_TRUE(s.flag);
    EXPECT_EQ(s.ratio, 0.5);
    EXPECT_EQ(s.mood, Mood::Lost);
    EXPECT_EQ(s.tags, std::vector<std::string>{"t"});
    EXPECT_EQ(s.where.x, 0);
    ASSERT_EQ(s.path.size(), 2u);
    EXPECT_EQ(s.path[0].y, 0);  // a null element reads as a default element
    EXPECT_EQ(s.path[1].x, 0);
    EXPECT_EQ(s.path[1].y, 9);
}

TEST(Json, TopLevelArrayFillsTheCollectionMember) {
    auto r = Json::Read<AllEntries>(R"([{"UUID":"u1","version":"2"},{"UUID":"u2"}])");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value.collection.size(), 2u);
    EXPECT_EQ(r.value.collection[0].UUID, "u1");
    EXPECT_EQ(r.value.collection[0].version, "2");
    EXPECT_EQ(r.value.collection[1].version, "");
    EXPECT_FALSE(r.value.isDone);

    auto empty = Json::Read<AllEntries>("[]");
    ASSERT_TRUE(empty.ok) << empty.error;
    EXPECT_TRUE(empty.value.collection.empty());
}

TEST(Json, JsonTextTakesAStringOrAnyValueAsItsText) {
    struct Case {
        const char* member;
        std::string expected;
    };
    // A string member gives its content with the escapes undone, other values give their compact
    // text, and null gives an empty text.
    const Case cases[] = {
        {R"("[{\"UUID\":\"a\"}]")", R"([{"UUID":"a"}])"},  // a string holding JSON text
        {R"([{"UUID": "a"}])", R"([{"UUID":"a"}])"},       // the array itself, compacted
        {R"({"k":[1,2]})", R"({"k":[1,2]})"},
        {"42", "42"},
        {"true", "true"},
        {"null", ""},
        {R"("plain")", "plain"},
    };
    for (const Case& c : cases) {
        auto r =
            Json::Read<Answer>(std::string(R"({"result":)") + c.member + R"(,"success":true})");
        ASSERT_TRUE(r.ok) << c.member << ": " << r.error;
        EXPECT_EQ(r.value.result.Text(), c.expected) << c.member;
        EXPECT_TRUE(r.value.success);
    }
    Answer a;
    // Writing turns the text into a JSON string with its quotes escaped, even when it holds an
    // array. A result that was read as an array is therefore not written back as one.
    a.result = R"([1,"x"])";
    EXPECT_EQ(Json::Write(a, false), R"({"result":"[1,\"x\"]","query":"","success":false})");
}

TEST(Json, ReaderErrorsComeBackWithTheReasonAndADefaultValue) {
    struct Case {
        const char* text;
        const char* reasonPart;
    };
    // The numbers sit just past a limit: 4294967296 is 2^32, too big for a 32-bit count; -3.5e38
    // fits a double but not a float, whose limit is about 3.4e38. -9.25e18 lies below the signed
    // 64-bit minimum of about -9.22e18, and 1.9e19 above the unsigned maximum of about 1.84e19.
    // Those last ones are in exponent form and are refused as not whole, instead of as out of
    // range.
    const Case cases[] = {
        {"", "parse error"},
        {R"({"count":1,)", "parse error"},
        {"{\"zeta\":\"a\"} trailing", "parse error"},
        {"\"just a text\"", "expected an object, got string"},
        {"null", "expected an object, got null"},
        {R"({"count":"5"})", "at count: expected a number, got string"},
        {R"({"count":1.5})", "at count: expected a whole number"},
        {R"({"count":4294967296})", "at count: the number 4294967296 is out of range"},
        {R"({"size":-1})", "at size: the number -1 is out of range"},
        {R"({"flag":1})", "at flag: expected true or false, got number"},
        {R"({"zeta":5})", "at zeta: expected a text, got number"},
        {R"({"tags":"a"})", "at tags: expected a list, got string"},
        {R"({"tags":["a",3]})", "at tags[1]: expected a text, got number"},
        {R"({"where":[1,2]})", "at where: expected an object, got array"},
        {R"({"path":[{"x":1},{"y":"no"}]})", "at path[1].y: expected a number, got string"},
        {R"({"mood":"Busy"})", "at mood: expected a number, got string"},
        {R"({"where":{"x":1e300}})", "at where.x: the number 1e+300 is out of range"},
        {R"({"path":[{"y":-3.5e38}]})", "at path[0].y: the number -3.5e+38 is out of range"},
        {R"({"count":-9.25e18})", "at count: expected a whole number, got -9.25e+18"},
        {R"({"size":-9.25e18})", "at size: expected a whole number, got -9.25e+18"},
        {R"({"size":1.9e19})", "at size: expected a whole number, got 1.9e+19"},
    };
    for (const Case& c : cases) {
        auto r = Json::Read<Sample>(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_FALSE(static_cast<bool>(r));
        // Only a part is looked for, so the cases do not depend on the rest of a parse error's
        // wording.
        EXPECT_NE(r.error.find(c.reasonPart), std::string::npos) << c.text << " gave: " << r.error;
        // Members read before the fault must not leak into the result.
        EXPECT_EQ(Json::Write(r.value), Json::Write(Sample{})) << c.text;
    }
}

TEST(Json, ADocumentNestedBeyondAnyRecordIsRefused) {
    // Every bracket opened is closed again, so the text is well formed and its depth alone is the
    // reason to refuse it.
    const size_t depth = 100000;
    auto deep = Json::Read<Answer>(R"({"result":)" + std::string(depth, '[') +
                                   std::string(depth, ']') + "}");
    EXPECT_FALSE(deep.ok);
    EXPECT_NE(deep.error.find("nested more than 512 levels deep"), std::string::npos) << deep.error;

    // Six levels, counting the outer object, are far below the limit and must still be read.
    auto nested = Json::Read<Answer>(R"({"result":[[[{"a":[1]}]]],"success":true})");
    ASSERT_TRUE(nested.ok) << nested.error;
    EXPECT_EQ(nested.value.result.Text(), R"([[[{"a":[1]}]]])");
}

TEST(Json, ATextHoldingANulByteIsRefused) {
    using namespace std::string_literals;
    // The reader would end the text at the NUL and take what came before.
    const struct {
        // A std::string, filled from literals with the s suffix, keeps the bytes after the NUL; a
        // plain C string would end there and the case would test nothing.
        std::string text;
        const char* where;
    } cases[] = {
        {"{\"count\":1}\0{\"count\":2}"s, "at byte 12"},
        {"{\"zeta\":\"a\0b\"}"s, "at byte 11"},
        {"\0"s, "at byte 1"},
    };
    // Positions count from 1: {"count":1} is 11 bytes long, so the NUL after it is byte 12.
    for (const auto& c : cases) {
        auto r = Json::Read<Sample>(c.text);
        EXPECT_FALSE(r.ok) << c.where;
        EXPECT_NE(r.error.find(std::string(c.where) + ": a NUL byte"), std::string::npos)
            << r.error;
        // The first text sets count to 1 before the NUL, so the default 5 shows that nothing
        // before it was taken.
        EXPECT_EQ(r.value.count, 5);
    }
}

TEST(Json, WrongTypeInsideACollectionIsAnError) {
    auto r = Json::Read<AllEntries>(R"([{"UUID":"a"},{"UUID":7}])");
    EXPECT_FALSE(r.ok);
    // The path names collection although the text has no such member, because a top-level array is
    // read as that member. The index counts from 0.
    EXPECT_EQ(r.error, "at collection[1].UUID: expected a text, got number");
    // The first entry was valid, but a failed read does not hand back a partly filled list.
    EXPECT_TRUE(r.value.collection.empty());
}

TEST(Json, InvalidUtf8IsWrittenAsReplacementCharacter) {
    Sample s;
    // The byte FF never occurs in valid UTF-8. The writer puts U+FFFD in its place, the bytes EF
    // BF BD, and keeps the text before it.
    s.alpha = std::string("ok\xff", 3);
    const std::string text = Json::Write(s, false);
    EXPECT_NE(text.find("\"alpha\":\"ok\xEF\xBF\xBD\""), std::string::npos) << text;
}

}  // namespace
