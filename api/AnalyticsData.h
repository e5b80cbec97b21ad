#pragma once
// The analytics records: one session per app run and the sessions not yet
// delivered. Their JSON form is in api/AnalyticsJson.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/DeviceData.h"
#include "api/KelmoMeta.h"
#include "api/UserData.h"

namespace Kelmo::API {

// Stored as numbers, sent as their lower-case names.
enum class AnalyticsAction : int32_t {
    open = 0,
    close = 1,
    click = 2,
    slide = 3,
    press = 4,
    type = 5
};
enum class UserInterfaceType : int32_t { camera = 0, button = 1, meshbutton = 2, link = 3 };

// The names as sent on the wire; a value outside the list gives its number.
std::string ToText(AnalyticsAction action);
std::string ToText(UserInterfaceType uiType);

class LocalizationData {
public:
    double latitude = 0;
    double longitude = 0;
    std::string description;

    LocalizationData() = default;
    LocalizationData(double lat, double lon, std::string desc)
        : latitude(lat), longitude(lon), description(std::move(desc)) {}
    bool operator==(const LocalizationData&) const = default;
};

class LocalizationEvent {
public:
    std::string UUID;
    LocalizationData localizationData;
    std::string time;

    LocalizationEvent() = default;
    // Draws a new identifier and stamps the current local time.
    explicit LocalizationEvent(LocalizationData data);
    bool operator==(const LocalizationEvent&) const = default;
};

class LocalizationCollection {
public:
    std::vector<LocalizationEvent> collection;
    void Localize(double latitude, double longitude, const std::string& description);
    bool operator==(const LocalizationCollection&) const = default;
};

class AppEvent {
public:
    std::string UUID;
    std::string parentUUID;
    std::string description;
    std::string time;
    std::string metaUUID;

    AppEvent() = default;
    AppEvent(std::string parent, std::string desc, std::string meta);
    bool operator==(const AppEvent&) const = default;
};

class AppEventCollection {
public:
    std::vector<AppEvent> collection;
    void CollectEvent(const std::string& parentUUID, const std::string& description,
                      const std::string& metaUUID);
    bool operator==(const AppEventCollection&) const = default;
};

// Note the member order: metaUUID comes before time here, after it in AppEvent.
class UserEvent {
public:
    std::string UUID;
    AnalyticsAction action = AnalyticsAction::open;
    std::string description;
    UserInterfaceType uiType = UserInterfaceType::camera;
    std::string metaUUID;
    std::string time;

    UserEvent() = default;
    UserEvent(AnalyticsAction act, std::string desc, UserInterfaceType type, std::string meta);
    bool operator==(const UserEvent&) const = default;
};

class UserEventCollection {
public:
    std::vector<UserEvent> collection;
    void CollectEvent(AnalyticsAction action, const std::string& description,
                      UserInterfaceType uiType, const std::string& metaUUID);
    bool operator==(const UserEventCollection&) const = default;
};

// One session.
class KelmoAnalytics {
public:
    std::string _id;
    std::string analyticsDate;
    DeviceData deviceData;
    UserData userData;
    LocalizationCollection localizationEvents;
    AppEventCollection applicationEvents;
    UserEventCollection userEventCollection;
    KelmoMetaCollection metaCollection;

    // An empty record, for reading; a session proper is opened with the
    // constructor taking its open time.
    KelmoAnalytics() = default;
    explicit KelmoAnalytics(const std::string& openTime);

    const std::string& device_UUID() const {
        return deviceData.hardwareInformations.deviceUniqueIdentifier;
    }

    void Localize(double latitude, double longitude, const std::string& description);
    // The meta is referenced by UUID only; the caller adds it to the session.
    void CollectApplicationEvent(const std::string& parentUUID, const std::string& description,
                                 const KelmoMeta* meta);
    void CollectUserEvent(AnalyticsAction action, const std::string& description,
                          UserInterfaceType uiType, const KelmoMeta* meta);
    void CollectNewMeta(const KelmoMeta& meta);

    bool operator==(const KelmoAnalytics&) const = default;
};

// Sessions not yet delivered, oldest first.
class AnalyticsCollection {
public:
    std::vector<KelmoAnalytics> collection;
    bool operator==(const AnalyticsCollection&) const = default;
};

}  // namespace Kelmo::API
