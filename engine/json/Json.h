#pragma once
// The JSON serializer for plain records: one object per record, one member
// per listed field, in the order the fields are listed (list them in
// declaration order). Texts are strings, numbers numbers, bools true/false,
// lists arrays, sub-records nested objects, enumerations their integer
// values. Reading matches members by name, ignores members it does not know,
// and leaves missing ones, and ones that are JSON null, at the field's
// default. A top-level array is read as the member "collection" of an object,
// so a list answer fills a record `{ std::vector<Entry> collection; }`.
//
// A reader error (text that does not parse, a member of the wrong type, a
// number out of the field's range) comes back as a result that is not ok,
// with the reason and where it was found; the value of such a result is a
// default record, never a half-filled one.
//
// This header is light (nlohmann's forward declarations only), so record
// headers can include it. The field lists live in a .cpp that includes
// "engine/json/JsonRecord.h":
//
//     // ContentData.h
//     #include "engine/json/Json.h"
//     namespace Kelmo::API {
//     enum class Kind { A, B };
//     struct ContentData { std::string UUID; int size = 0; Kind kind = Kind::A; };
//     struct AllContents { std::vector<ContentData> collection; };
//     MORAVEL_JSON_DECLARE(ContentData);
//     MORAVEL_JSON_DECLARE(AllContents);
//     }
//
//     // ContentData.cpp
//     #include "api/ContentData.h"
//     #include "engine/json/JsonRecord.h"
//     namespace Kelmo::API {
//     MORAVEL_JSON_DEFINE(ContentData, UUID, size, kind)
//     MORAVEL_JSON_DEFINE(AllContents, collection)
//     }
//
//     // anywhere
//     engine::JsonResultOf<AllContents> read = engine::Json::Read<AllContents>(text);
//     if (!read) engine::Log::Error("content list unreadable: " + read.error);
//     std::string text = engine::Json::Write(read.value);        // indented, 4 spaces
//     std::string line = engine::Json::Write(read.value, false); // compact
//
// The macros must be used in the record's own namespace (they define
// to_json/from_json there, found by argument-dependent lookup). A record
// used only inside one .cpp needs no DECLARE: MORAVEL_JSON_DEFINE alone, in
// an unnamed namespace if the record lives in one. MORAVEL_JSON_RECORD is
// the inline form, for a header that itself includes JsonRecord.h.
//
// Field types: std::string, engine::JsonText, bool, integer and floating
// types, enumerations, std::vector of any of these, and records declared
// with these macros. Up to 63 fields per record.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace engine {

// A text field that accepts any JSON value: a string is kept as the string
// itself, any other value (array, object, number, bool) as its compact JSON
// text. Written back as a string. For members that arrive either as a string
// holding JSON text or as the JSON value itself.
class JsonText {
public:
    JsonText() = default;
    JsonText(std::string text) : m_Text(std::move(text)) {}
    JsonText(const char* text) : m_Text(text) {}
    const std::string& Text() const { return m_Text; }
    operator const std::string&() const { return m_Text; }
    bool empty() const { return m_Text.empty(); }
    friend bool operator==(const JsonText&, const JsonText&) = default;

private:
    std::string m_Text;
};

template <class T>
struct JsonResultOf {
    bool ok = false;
    T value{};
    std::string error;  // empty when ok
    explicit operator bool() const { return ok; }
};

namespace json_detail {
using ToFn = void (*)(nlohmann::ordered_json&, const void*);
using FromFn = void (*)(const nlohmann::ordered_json&, void*);
std::string Write(ToFn to, const void* value, bool indented);
bool Read(std::string_view text, FromFn from, void* value, std::string& error);

// Found by argument-dependent lookup: the record's own to_json/from_json.
template <class T>
void To(nlohmann::ordered_json& j, const void* value) {
    to_json(j, *static_cast<const T*>(value));
}
template <class T>
void From(const nlohmann::ordered_json& j, void* value) {
    from_json(j, *static_cast<T*>(value));
}
}  // namespace json_detail

class Json {
public:
    // Indented with 4 spaces, or on one line. Invalid UTF-8 in a text is
    // written as U+FFFD rather than failing.
    template <class T>
    static std::string Write(const T& record, bool indented = true) {
        return json_detail::Write(&json_detail::To<T>, &record, indented);
    }

    template <class T>
    static JsonResultOf<T> Read(std::string_view text) {
        JsonResultOf<T> result;
        T value{};
        if (json_detail::Read(text, &json_detail::From<T>, &value, result.error)) {
            result.ok = true;
            result.value = std::move(value);
        }
        return result;
    }
};

}  // namespace engine

// Declarations for a record's header; the definitions come from
// MORAVEL_JSON_DEFINE in the record's .cpp.
#define MORAVEL_JSON_DECLARE(Type)                                                      \
    void to_json(::nlohmann::ordered_json& moravel_json_j, const Type& moravel_json_v); \
    void from_json(const ::nlohmann::ordered_json& moravel_json_j, Type& moravel_json_v)
