#include "api/AnalyticsJson.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <type_traits>

namespace Kelmo::API {

namespace {

using OrderedJson = nlohmann::ordered_json;
using Json = nlohmann::json;

// clang-format off
// Each record's members, in declaration order: the one list both the writer
// and the reader walk, so the two cannot disagree.
template <class F> void Members(SimpleIdName& r, F&& f) { f("id", r.id); f("name", r.name); }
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
template <class F> void Members(AnalyticsCollection& r, F&& f) { f("collection", r.collection); }
// clang-format on

template <class T>
struct IsList : std::false_type {};
template <class E>
struct IsList<std::vector<E>> : std::true_type {};

template <class T>
OrderedJson ToJson(const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                  std::is_same_v<T, int> || std::is_same_v<T, double>) {
        return OrderedJson(value);
    } else if constexpr (std::is_enum_v<T>) {
        return OrderedJson(static_cast<int32_t>(value));
    } else if constexpr (IsList<T>::value) {
        OrderedJson out = OrderedJson::array();
        for (const auto& e : value) out.push_back(ToJson(e));
        return out;
    } else {
        OrderedJson out = OrderedJson::object();
        // The member list takes mutable records so one list serves both ways;
        // writing never changes them.
        Members(const_cast<T&>(value),
                [&](const char* name, const auto& member) { out[name] = ToJson(member); });
        return out;
    }
}

struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Refuse(const std::string& where, const char* expected, const Json& got) {
    throw ReadError(where + ": expected " + expected + ", found " + got.type_name());
}

// A null member, like a missing one, leaves the default.
template <class T>
void FromJson(const Json& j, T& value, const std::string& where) {
    if (j.is_null()) return;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!j.is_string()) Refuse(where, "a text", j);
        value = j.get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!j.is_boolean()) Refuse(where, "true or false", j);
        value = j.get<bool>();
    } else if constexpr (std::is_same_v<T, double>) {
        if (!j.is_number()) Refuse(where, "a number", j);
        value = j.get<double>();
    } else if constexpr (std::is_same_v<T, int> || std::is_enum_v<T>) {
        if (!j.is_number_integer()) Refuse(where, "a whole number", j);
        const auto v = j.get<int64_t>();
        if (v < INT32_MIN || v > INT32_MAX)
            throw ReadError(where + ": number out of the 32-bit range");
        value = static_cast<T>(v);
    } else if constexpr (IsList<T>::value) {
        if (!j.is_array()) Refuse(where, "an array", j);
        value.clear();
        value.reserve(j.size());
        for (size_t k = 0; k < j.size(); ++k) {
            value.emplace_back();
            FromJson(j[k], value.back(), where + "[" + std::to_string(k) + "]");
        }
    } else {
        if (!j.is_object()) Refuse(where, "an object", j);
        Members(value, [&](const char* name, auto& member) {
            auto it = j.find(name);
            if (it != j.end()) FromJson(*it, member, where + "." + name);
        });
    }
}

}  // namespace

std::string AnalyticsJson::Write(const AnalyticsCollection& collection) {
    return ToJson(collection).dump(4);
}

std::string AnalyticsJson::Write(const std::vector<const KelmoAnalytics*>& sessions) {
    OrderedJson list = OrderedJson::array();
    for (const KelmoAnalytics* s : sessions) list.push_back(ToJson(*s));
    OrderedJson root = OrderedJson::object();
    root["collection"] = std::move(list);
    return root.dump(4);
}

std::string AnalyticsJson::Write(const KelmoAnalytics& session) {
    return ToJson(session).dump(4);
}

AnalyticsReadResult AnalyticsJson::Read(const std::string& text) {
    AnalyticsReadResult out;
    try {
        const Json root = Json::parse(text);
        if (!root.is_object()) Refuse("the document", "an object", root);
        FromJson(root, out.value, "$");
        out.ok = true;
    } catch (const std::exception& e) {
        out.value = {};
        out.error = e.what();
    }
    return out;
}

}  // namespace Kelmo::API
