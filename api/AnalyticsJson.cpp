/*
 * Turns the analytics records into indented JSON text and back, with one member list per record
 * type driving both directions. Writing goes through Writer, which recurses over the values and
 * appends to a single string, choosing the form by type at compile time. Reading parses the text
 * into a document, then FromJson recurses over it, checks the kind of each value it visits and
 * fills the matching field. A refusal is thrown with its place in the document; Read catches it
 * and returns an empty collection with the message. A Writer serves one text, as its output only
 * grows.
 */
#include "api/AnalyticsJson.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "api/Utf8.h"

namespace Kelmo::API {

namespace {

using Json = nlohmann::json;

// clang-format off
// Each record's members, in declaration order: the one list both the writer
// and the reader walk, so the two cannot disagree.
template <class F> void Members(SimpleIdName& r, F&& f) { f("id", r.id); f("name", r.name); }
// f is called once per member, with the JSON name and a reference to the field. Renaming a string
// changes the file format: an old file's value is then not found, and the field keeps its default
// without an error.
template <class F> void Members(Experience& r, F&& f) {
    f("id", r.id); f("description", r.description); f("name", r.name); f("from", r.from); f("with", r.with);
}
template <class F> void Members(Education_Experience& r, F&& f) {
    f("id", r.id); f("classes", r.classes); f("type", r.type); f("with", r.with);
}
template <class F> void Members(AgeRange& r, F&& f) { f("min", r.min); f("max", r.max); }
template <class F> void Members(Cover& r, F&& f) { f("id", r.id); f("offset_y", r.offset_y); f("source", r.source); }
template <class F> void Members(Currency& r, F&& f) {
    f("currency_offset", r.currency_offset); f("usd_exchange", r.usd_exchange);
    f("usd_exchange_inverse", r.usd_exchange_inverse); f("user_currency", r.user_currency);
}
template <class F> void Members(Devices& r, F&& f) { f("hardware", r.hardware); f("os", r.os); }
template <class F> void Members(Tags& r, F&& f) { f("tagList", r.tagList); }
// The list gives only names and fields; the C++ type of each field decides how it is written and
// what the reader accepts for it.
template <class F> void Members(UserData& r, F&& f) {
    f("id", r.id); f("about", r.about); f("age_range", r.age_range); f("bio", r.bio);
    f("birthday", r.birthday); f("context", r.context); f("cover", r.cover); f("currency", r.currency);
    f("devices", r.devices); f("education", r.education); f("email", r.email);
    f("favorite_athletes", r.favorite_athletes); f("first_name", r.first_name); f("gender", r.gender);
    f("hometown", r.hometown); f("inspirational_people", r.inspirational_people);
    f("install_type", r.install_type); f("installed", r.installed); f("interested_in", r.interested_in);
    f("is_verified", r.is_verified); f("languages", r.languages); f("last_name", r.last_name);
    f("link", r.link); f("locale", r.locale); f("location", r.location); f("meeting_for", r.meeting_for);
    f("middle_name", r.middle_name); f("name", r.name); f("name_format", r.name_format);
    f("payment_pricepoints", r.payment_pricepoints); f("political", r.political);
    f("public_key", r.public_key); f("quotes", r.quotes); f("relationship_status", r.relationship_status);
    f("religion", r.religion); f("security_settings", r.security_settings);
    f("significant_other", r.significant_other); f("sports", r.sports); f("test_group", r.test_group);
    f("third_party_id", r.third_party_id); f("timezone", r.timezone);
    f("token_for_business", r.token_for_business); f("updated_time", r.updated_time);
    f("verified", r.verified); f("video_upload_limits", r.video_upload_limits);
    f("viewer_can_send_gift", r.viewer_can_send_gift); f("website", r.website); f("work", r.work);
    f("tags", r.tags);
}
// These fields are all std::string, so even counts and flags are quoted, as in "processorCount":
// "8". A bare 8 in the text is refused because a text is expected.
template <class F> void Members(HardwareInformation& r, F&& f) {
    f("deviceModel", r.deviceModel); f("deviceName", r.deviceName); f("deviceType", r.deviceType);
    f("deviceUniqueIdentifier", r.deviceUniqueIdentifier); f("graphicsDeviceID", r.graphicsDeviceID);
    f("graphicsDeviceName", r.graphicsDeviceName); f("graphicsDeviceType", r.graphicsDeviceType);
    f("graphicsDeviceVendor", r.graphicsDeviceVendor); f("graphicsDeviceVendorID", r.graphicsDeviceVendorID);
    f("graphicsDeviceVersion", r.graphicsDeviceVersion); f("graphicsMemorySize", r.graphicsMemorySize);
    f("graphicsMultiThreaded", r.graphicsMultiThreaded); f("graphicsShaderLevel", r.graphicsShaderLevel);
    f("maxTextureSize", r.maxTextureSize); f("npotSupport", r.npotSupport);
    f("processorCount", r.processorCount); f("processorFrequency", r.processorFrequency);
    f("processorType", r.processorType); f("supportedRenderTargetCount", r.supportedRenderTargetCount);
    f("supports2DArrayTextures", r.supports2DArrayTextures); f("supports3DTextures", r.supports3DTextures);
    f("supportsAccelerometer", r.supportsAccelerometer); f("supportsAudio", r.supportsAudio);
    f("supportsComputeShaders", r.supportsComputeShaders); f("supportsGyroscope", r.supportsGyroscope);
    f("supportsImageEffects", r.supportsImageEffects); f("supportsInstancing", r.supportsInstancing);
    f("supportsLocationService", r.supportsLocationService); f("supportsMotionVectors", r.supportsMotionVectors);
    f("supportsRawShadowDepthSampling", r.supportsRawShadowDepthSampling);
    f("supportsRenderTextures", r.supportsRenderTextures); f("supportsRenderToCubemap", r.supportsRenderToCubemap);
    f("supportsShadows", r.supportsShadows); f("supportsSparseTextures", r.supportsSparseTextures);
    f("supportsStencil", r.supportsStencil); f("supportsVibration", r.supportsVibration);
    f("systemMemorySize", r.systemMemorySize);
}
template <class F> void Members(SoftwareInformation& r, F&& f) {
    f("operatingSystem", r.operatingSystem); f("unsupportedIdentifier", r.unsupportedIdentifier);
    f("bundleIdentifier", r.bundleIdentifier); f("companyName", r.companyName); f("genuine", r.genuine);
    f("genuineCheckAvailable", r.genuineCheckAvailable); f("installMode", r.installMode);
    f("platform", r.platform); f("productName", r.productName); f("runInBackground", r.runInBackground);
    f("systemLanguage", r.systemLanguage); f("engineVersion", r.engineVersion); f("version", r.version);
}
template <class F> void Members(DeviceData& r, F&& f) {
    f("hardwareInformations", r.hardwareInformations); f("softwareInformations", r.softwareInformations);
}
template <class F> void Members(LocalizationData& r, F&& f) {
    f("latitude", r.latitude); f("longitude", r.longitude); f("description", r.description);
}
template <class F> void Members(LocalizationEvent& r, F&& f) {
    f("UUID", r.UUID); f("localizationData", r.localizationData); f("time", r.time);
}
template <class F> void Members(LocalizationCollection& r, F&& f) { f("collection", r.collection); }
template <class F> void Members(AppEvent& r, F&& f) {
    f("UUID", r.UUID); f("parentUUID", r.parentUUID); f("description", r.description); f("time", r.time);
    f("metaUUID", r.metaUUID);
}
template <class F> void Members(AppEventCollection& r, F&& f) { f("collection", r.collection); }
template <class F> void Members(UserEvent& r, F&& f) {
    f("UUID", r.UUID); f("action", r.action); f("description", r.description); f("uiType", r.uiType);
    f("metaUUID", r.metaUUID); f("time", r.time);
}
template <class F> void Members(UserEventCollection& r, F&& f) { f("collection", r.collection); }
template <class F> void Members(KelmoMeta& r, F&& f) {
    f("UUID", r.UUID); f("parentUUID", r.parentUUID); f("keyMeta", r.keyMeta); f("valueMeta", r.valueMeta);
}
template <class F> void Members(KelmoMetaCollection& r, F&& f) { f("collection", r.collection); }
template <class F> void Members(KelmoAnalytics& r, F&& f) {
    f("_id", r._id); f("analyticsDate", r.analyticsDate); f("deviceData", r.deviceData);
    f("userData", r.userData); f("localizationEvents", r.localizationEvents);
    f("applicationEvents", r.applicationEvents); f("userEventCollection", r.userEventCollection);
    f("metaCollection", r.metaCollection);
}
// The root of a saved text. Writer::Collection spells the same member name by hand, so a change to
// it has to be made in both places.
template <class F> void Members(AnalyticsCollection& r, F&& f) { f("collection", r.collection); }
// clang-format on

template <class T>
struct IsList : std::false_type {};
// Matches a std::vector, so that Value and FromJson can pick their array branch at compile time.
// Another container would fall through to the record branch and fail to compile for want of a
// Members overload.
template <class E>
struct IsList<std::vector<E>> : std::true_type {};

// Writes the indented form straight from the records: no document tree in
// between, which would double the cost of every save and upload.
class Writer {
public:
    // Grows by appending; the caller moves it out once the outermost value is complete.
    std::string out;

    template <class T>
    void Value(const T& value) {
        // Only the branch for T is compiled. A type that no branch names is taken for a record, so
        // a new scalar type such as float needs a branch of its own.
        if constexpr (std::is_same_v<T, std::string>) {
            Text(value);
        } else if constexpr (std::is_same_v<T, bool>) {
            out += value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int>) {
            Number(value);
        } else if constexpr (std::is_enum_v<T>) {
            // Enums are stored as their number, so renumbering an enumerator changes the meaning
            // of texts already written.
            Number(static_cast<int32_t>(value));
        } else if constexpr (std::is_same_v<T, double>) {
            // JSON has no form for these; null reads back as the default.
            if (!std::isfinite(value)) {
                out += "null";
            } else {
                Number(value);
            }
        } else if constexpr (std::is_pointer_v<T>) {
            // Follows the pointer, so a list of record pointers gives the same text as a list of
            // the records themselves.
            Value(*value);
        } else if constexpr (IsList<T>::value) {
            // An empty list stays on one line; the path below would put a line break between the
            // brackets.
            if (value.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            ++m_Depth;
            bool first = true;
            for (const auto& e : value) {
                // The comma goes before every element but the first, so none trails the last one,
                // which JSON forbids.
                if (!first) out += ',';
                first = false;
                Indent();
                Value(e);
            }
            // Depth drops before the last Indent so the closing bracket lines up with the line
            // that opened the list: opened at depth 1, the elements get 8 spaces and the bracket
            // 4.
            --m_Depth;
            Indent();
            out += ']';
        } else {
            out += '{';
            ++m_Depth;
            bool first = true;
            // The member list takes mutable records so one list serves both
            // ways; writing never changes them.
            Members(const_cast<T&>(value), [&](const char* name, const auto& member) {
                if (!first) out += ',';
                first = false;
                Indent();
                out += '"';
                // Names go out unescaped, so those in the member lists must stay free of quotes,
                // backslashes and control characters.
                out += name;
                out += "\": ";
                Value(member);
            });
            --m_Depth;
            // When no member was listed, first is still true and the object closes as {} on the
            // same line.
            if (!first) Indent();
            out += '}';
        }
    }

    // An object whose one member "collection" is the given list, the form of
    // every collection record.
    template <class List>
    void Collection(const List& list) {
        // Has to give the same text as Value gives for an AnalyticsCollection, so that Read takes
        // either one. With no sessions the object holds "collection": [].
        out += '{';
        ++m_Depth;
        Indent();
        out += "\"collection\": ";
        Value(list);
        --m_Depth;
        Indent();
        out += '}';
    }

private:
    void Indent() {
        out += '\n';
        // Four spaces per level: depth 2 gives a line break and 8 spaces.
        out.append(static_cast<size_t>(m_Depth) * 4, ' ');
    }

    template <class N>
    void Number(N value) {
        // An int needs at most 11 characters and a double in shortest form at most 24, so 32 are
        // enough. to_chars ignores the locale, which keeps the decimal separator the "." that JSON
        // demands.
        char buffer[32];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, ec == std::errc() ? end : buffer);
    }

    // Escapes what JSON requires; a byte that is not well-formed UTF-8
    // becomes U+FFFD, so the file always parses.
    void Text(std::string_view s) {
        out += '"';
        size_t run = 0;  // start of the bytes not yet copied
        // Bytes that need no change are stepped over and later copied as one run. For a"b, the
        // quote at index 1 copies a, adds the escaped quote and sets run to 2; the append after
        // the loop adds b.
        for (size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
                ++i;
                continue;
            }
            if (c >= 0x80) {
                // A non-zero length covers a whole sequence, which stays in the run and is copied
                // as it is. Zero drops through to the replacement below, which uses up one byte,
                // so the scan resumes at the very next one.
                const size_t len = Utf8SequenceLength(s, i);
                if (len) {
                    i += len;
                    continue;
                }
            }
            // The pending run must go out before the escape; afterwards run moves past this byte,
            // and anything not copied by then would be lost.
            out.append(s.substr(run, i - run));
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                default:
                    // Other control characters take the four-digit escape, so byte 0x1B ends in
                    // 001b. What remains is a malformed byte of 0x80 or above.
                    if (c < 0x20) {
                        static constexpr char kHex[] = "0123456789abcdef";
                        out += "\\u00";
                        out += kHex[c >> 4];
                        out += kHex[c & 0x0F];
                    } else {
                        out += "\xEF\xBF\xBD";
                    }
            }
            ++i;
            run = i;
        }
        out.append(s.substr(run));
        out += '"';
    }

    // Levels of nesting now open. Each branch that raises it lowers it again, so it is back at 0
    // after the outermost value.
    int m_Depth = 0;
};

template <class T>
std::string WriteText(const T& value) {
    Writer w;
    w.Value(value);
    // out is a member, not a local variable, so a plain return would copy the whole text.
    return std::move(w.out);
}

// Carries a refusal from any depth of the FromJson recursion up to Read, which catches it along
// with the parser's own errors.
struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Where a member sits, spelled out only when something is refused: building
// the text for every member read would cost more than the reading.
struct Path {
    // Each link points at one on the stack of the calling FromJson, so a Path must not be kept
    // beyond the call it was made for. The root has no parent.
    const Path* parent = nullptr;
    const char* name = nullptr;  // a member, or none for a list element
    size_t index = 0;

    std::string Text() const {
        // Goes up to the root first, so the parts come out in reading order: $ for the root, then
        // .collection for a member and [2] for an element, giving $.collection[2].
        std::string head = parent ? parent->Text() : std::string("$");
        if (!parent) return head;
        return name ? head + "." + name : head + "[" + std::to_string(index) + "]";
    }
};

[[noreturn]] void Refuse(const Path& where, const char* expected, const Json& got) {
    // Gives messages such as "$.collection: expected an array, found string".
    throw ReadError(where.Text() + ": expected " + expected + ", found " + got.type_name());
}

// A null member, like a missing one, leaves the default. Texts are moved
// out of the parsed document, which is thrown away afterwards.
template <class T>
void FromJson(Json& j, T& value, const Path& where) {
    // A null list element still counts: the list branch has already added its entry, which keeps
    // its defaults.
    if (j.is_null()) return;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!j.is_string()) Refuse(where, "a text", j);
        // Moving empties the string inside the document, so a value can be read from it only once.
        value = std::move(j.get_ref<std::string&>());
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!j.is_boolean()) Refuse(where, "true or false", j);
        value = j.get<bool>();
    } else if constexpr (std::is_same_v<T, double>) {
        // Whole numbers must pass too, since the writer puts the double 5.0 out as 5.
        if (!j.is_number()) Refuse(where, "a number", j);
        value = j.get<double>();
    } else if constexpr (std::is_same_v<T, int> || std::is_enum_v<T>) {
        // Only JSON integers pass: 3 is taken, while 3.0 parses as floating point and is refused
        // instead of being truncated.
        if (!j.is_number_integer()) Refuse(where, "a whole number", j);
        // Read as signed, a number past INT64_MAX would wrap into range.
        const bool tooLarge = j.is_number_unsigned() && j.get<uint64_t>() > INT32_MAX;
        // 18446744073709551615 turns into -1 here, which the signed range test alone would let
        // through; tooLarge, taken from the unsigned value, refuses it.
        const auto v = j.get<int64_t>();
        if (tooLarge || v < INT32_MIN || v > INT32_MAX)
            throw ReadError(where.Text() + ": number out of the 32-bit range");
        value = static_cast<T>(v);
    } else if constexpr (IsList<T>::value) {
        if (!j.is_array()) Refuse(where, "an array", j);
        // The text's list replaces what the field held; it is not added to it.
        value.clear();
        value.reserve(j.size());
        for (size_t k = 0; k < j.size(); ++k) {
            // Adding the element first gives FromJson a place to fill, and the reserve above keeps
            // earlier elements from being moved as the list grows.
            value.emplace_back();
            FromJson(j[k], value.back(), Path{&where, nullptr, k});
        }
    } else {
        if (!j.is_object()) Refuse(where, "an object", j);
        // Members are looked up by name, so their order in the text does not matter and names
        // outside the list are ignored.
        Members(value, [&](const char* name, auto& member) {
            auto it = j.find(name);
            if (it != j.end()) FromJson(*it, member, Path{&where, name, 0});
        });
    }
}

}  // namespace

std::string AnalyticsJson::Write(const AnalyticsCollection& collection) {
    return WriteText(collection);
}

std::string AnalyticsJson::Write(const std::vector<const KelmoAnalytics*>& sessions) {
    Writer w;
    w.Collection(sessions);
    return std::move(w.out);
}

std::string AnalyticsJson::Write(const KelmoAnalytics& session) {
    return WriteText(session);
}

AnalyticsReadResult AnalyticsJson::Read(const std::string& text) {
    AnalyticsReadResult out;
    try {
        Json root = Json::parse(text);
        // FromJson takes null as "keep the default", so without this check the text null would
        // read as a successful, empty collection.
        if (!root.is_object())
            throw ReadError(std::string("the document: expected an object, found ") +
                            root.type_name());
        FromJson(root, out.value, Path{});
        // Set last, so a throw in any step above leaves it false.
        out.ok = true;
    } catch (const std::exception& e) {
        // A refusal can come after some records were filled; clearing them keeps a failed result
        // from carrying half a collection.
        out.value = {};
        out.error = e.what();
    }
    return out;
}

}  // namespace Kelmo::API
