#pragma once
// The field lists of JSON records (see Json.h for the rules and an
// example). Include this only in the .cpp that defines a record's JSON
// form: it brings in all of nlohmann/json.hpp.
//
//     MORAVEL_JSON_DEFINE(Type, field1, field2, ...)   // in a .cpp
//     MORAVEL_JSON_RECORD(Type, field1, field2, ...)   // inline, in a header
//
// Both go in the record's own namespace and list up to 63 fields.
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/json/Json.h"

namespace engine::json_detail {

using ojson = nlohmann::ordered_json;

// A reader error with the member path it was found at
// ("collection[2].size").
class ReadError : public std::runtime_error {
public:
    explicit ReadError(std::string reason)
        : std::runtime_error(reason), m_Reason(std::move(reason)), m_Message(m_Reason) {}
    const char* what() const noexcept override { return m_Message.c_str(); }
    void Within(const std::string& step);

private:
    std::string m_Reason;
    std::string m_Path;
    std::string m_Message;
};

[[noreturn]] void ThrowType(const char* expected, const ojson& found);
void RequireObject(const ojson& j);
// The float as the shortest decimal that reads back as it, so 0.1f is
// written 0.1 and not 0.10000000149011612.
double FloatAsDouble(float value);

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};

template <class T>
void WriteValue(ojson& j, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        j = value;
    } else if constexpr (std::is_same_v<T, JsonText>) {
        j = value.Text();
    } else if constexpr (std::is_same_v<T, bool>) {
        j = value;
    } else if constexpr (std::is_enum_v<T>) {
        j = static_cast<std::underlying_type_t<T>>(value);
    } else if constexpr (std::is_same_v<T, float>) {
        j = FloatAsDouble(value);
    } else if constexpr (std::is_arithmetic_v<T>) {
        j = value;
    } else if constexpr (IsVector<T>::value) {
        j = ojson::array();
        for (const auto& item : value) {
            ojson element;
            WriteValue(element, item);
            j.push_back(std::move(element));
        }
    } else {
        to_json(j, value);  // a record
    }
}

template <class T>
void ReadInteger(const ojson& j, T& out) {
    if (j.is_number_unsigned()) {
        auto u = j.get<std::uint64_t>();
        if (!std::in_range<T>(u)) throw ReadError("the number " + j.dump() + " is out of range");
        out = static_cast<T>(u);
    } else if (j.is_number_integer()) {
        auto s = j.get<std::int64_t>();
        if (!std::in_range<T>(s)) throw ReadError("the number " + j.dump() + " is out of range");
        out = static_cast<T>(s);
    } else if (j.is_number_float()) {
        double d = j.get<double>();
        // -2^63 and 2^64 bound what the casts below can hold; past them a
        // cast is undefined behaviour.
        if (std::trunc(d) != d || !(d >= -0x1p63 && d < 0x1p64))
            throw ReadError("expected a whole number, got " + j.dump());
        if (d < 0 ? !std::in_range<T>(static_cast<std::int64_t>(d))
                  : !std::in_range<T>(static_cast<std::uint64_t>(d)))
            throw ReadError("the number " + j.dump() + " is out of range");
        out = static_cast<T>(d);
    } else {
        ThrowType("a number", j);
    }
}

// Parses `text`, refusing a document nested deeper than any record is:
// writing a value back as text recurses once per level, and a hundred
// thousand levels would exhaust the stack. Throws on bad text.
ojson ParseBounded(std::string_view text);
// Throws ReadError when the text holds a NUL byte.
void RefuseNulByte(std::string_view text);

// `j` is not null: the caller leaves the field's default for null.
template <class T>
void ReadValue(const ojson& j, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!j.is_string()) ThrowType("a text", j);
        out = j.get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, JsonText>) {
        out = j.is_string() ? j.get<std::string>() : j.dump();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!j.is_boolean()) ThrowType("true or false", j);
        out = j.get<bool>();
    } else if constexpr (std::is_enum_v<T>) {
        std::underlying_type_t<T> raw{};
        ReadInteger(j, raw);
        out = static_cast<T>(raw);
    } else if constexpr (std::is_integral_v<T>) {
        ReadInteger(j, out);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!j.is_number()) ThrowType("a number", j);
        const double d = j.get<double>();
        // A double past a float's range does not convert (undefined behaviour).
        if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max()))
            throw ReadError("the number " + j.dump() + " is out of range");
        out = static_cast<T>(d);
    } else if constexpr (IsVector<T>::value) {
        if (!j.is_array()) ThrowType("a list", j);
        T list;
        list.reserve(j.size());
        for (size_t i = 0; i < j.size(); ++i) {
            typename T::value_type item{};
            const ojson& element = j[i];
            if (!element.is_null()) {
                try {
                    ReadValue(element, item);
                } catch (ReadError& e) {
                    e.Within("[" + std::to_string(i) + "]");
                    throw;
                }
            }
            list.push_back(std::move(item));
        }
        out = std::move(list);
    } else {
        from_json(j, out);  // a record
    }
}

template <class T>
void WriteMember(ojson& object, const char* name, const T& value) {
    WriteValue(object[name], value);
}

template <class T>
void ReadMember(const ojson& object, const char* name, T& out) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return;
    try {
        ReadValue(*it, out);
    } catch (ReadError& e) {
        e.Within(name);
        throw;
    }
}

}  // namespace engine::json_detail

#define MORAVEL_JSON_DETAIL_WRITE(field) \
    ::engine::json_detail::WriteMember(moravel_json_j, #field, moravel_json_v.field);
#define MORAVEL_JSON_DETAIL_READ(field) \
    ::engine::json_detail::ReadMember(moravel_json_j, #field, moravel_json_v.field);

#define MORAVEL_JSON_DETAIL_FUNCTIONS(Linkage, Type, ...)                                          \
    Linkage void to_json(::nlohmann::ordered_json& moravel_json_j, const Type& moravel_json_v) {   \
        moravel_json_j = ::nlohmann::ordered_json::object();                                       \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(MORAVEL_JSON_DETAIL_WRITE, __VA_ARGS__))          \
    }                                                                                              \
    Linkage void from_json(const ::nlohmann::ordered_json& moravel_json_j, Type& moravel_json_v) { \
        ::engine::json_detail::RequireObject(moravel_json_j);                                      \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(MORAVEL_JSON_DETAIL_READ, __VA_ARGS__))           \
    }

#define MORAVEL_JSON_DEFINE(Type, ...) MORAVEL_JSON_DETAIL_FUNCTIONS(, Type, __VA_ARGS__)
#define MORAVEL_JSON_RECORD(Type, ...) MORAVEL_JSON_DETAIL_FUNCTIONS(inline, Type, __VA_ARGS__)
