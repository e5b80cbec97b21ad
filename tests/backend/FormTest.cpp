/*
 * Checks that form bodies are decoded to exactly the bytes that were sent, and that bad ones are
 * refused with a useful reason. Two tables of cases feed two parameterised tests, one comparing
 * the decoded fields in order and one looking for a piece of the error text. Success is an empty
 * error, so the decoding tests assert that before they look at the fields. A last test sends
 * fields through the encoder and back.
 */
#include <gtest/gtest.h>

#include "backend/Form.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct DecodeCase {
    const char* name;
    std::string body;
    Fields expected;
};

// Test listings name a case, not its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class FormDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(FormDecoding, KeepsEveryFieldAsSent) {
    const auto& c = GetParam();
    const backend::FormParse parse = backend::ParseForm(c.body);
    ASSERT_EQ(parse.error, "");
    EXPECT_EQ(parse.form.Fields(), c.expected);
}

// Splitting "&a=1&&b=2&" at the ampersands gives five pieces, of which the three empty ones are
// dropped. The NUL case passes a length of 3, because a string built from the bare literal would
// stop after "x".
INSTANTIATE_TEST_SUITE_P(
    Bodies, FormDecoding,
    testing::Values(DecodeCase{"InOrder", "b=2&a=1", {{"b", "2"}, {"a", "1"}}},
                    DecodeCase{"PlusAndEscapes", "a=x+y%20z%2B", {{"a", "x y z+"}}},
                    DecodeCase{"Utf8Bytes", "city=Citt%C3%A0", {{"city", "Citt\xc3\xa0"}}},
                    DecodeCase{"BytesThatAreNotUtf8", "a=%FF%fe", {{"a", "\xff\xfe"}}},
                    DecodeCase{"NulInsideAValue", "a=x%00y", {{"a", std::string("x\0y", 3)}}},
                    DecodeCase{"EmptyAndBareValues", "a=&b", {{"a", ""}, {"b", ""}}},
                    DecodeCase{"EqualsInAValue", "a=1=2", {{"a", "1=2"}}},
                    DecodeCase{"StraySeparators", "&a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
                    DecodeCase{"Empty", "", {}},
                    DecodeCase{"CommaDecimal", "latitude=45%2C4642", {{"latitude", "45,4642"}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    std::string body;
    std::string said;  // a piece of the error text
};

// Test listings name a case, not its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class FormErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(FormErrors, SaysWhatIsWrong) {
    const auto& c = GetParam();
    const backend::FormParse parse = backend::ParseForm(c.body);
    EXPECT_NE(parse.error.find(c.said), std::string::npos) << parse.error;
}

// Fields are counted from one, so the nameless second piece of "a=1&=x" is field 2.
INSTANTIATE_TEST_SUITE_P(
    Bodies, FormErrors,
    testing::Values(ErrorCase{"ShortEscape", "a=1&b=%4", "\"b\" has a malformed"},
                    ErrorCase{"NotHex", "a=%zz", "\"a\" has a malformed"},
                    ErrorCase{"EscapeInName", "%g0=1", "malformed %-escape in its name"},
                    ErrorCase{"NoName", "a=1&=x", "field 2 has no name"},
                    ErrorCase{"Twice", "a=1&a=2", "\"a\" is given more than once"},
                    ErrorCase{"OddBytesShownEscaped", "%FF=1&%FF=2", "\"%FF\" is given"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormEncoding, RoundTripsAnyBytes) {
    // The explicit length 6 keeps the NUL and the three characters after it in the value.
    const Fields fields = {{"odd name&=", std::string("\x01\xff\0 +%", 6)}, {"b", ""}};
    const backend::Form form{Fields(fields)};
    const backend::FormParse parse = backend::ParseForm(form.Encode());
    ASSERT_EQ(parse.error, "");
    EXPECT_EQ(parse.form.Fields(), fields);
}

}  // namespace
