/*
 * Builds the records of a session and appends them in call order. KelmoAnalytics hands each
 * recording call to one of its collections, and the event constructors draw a new identifier and
 * stamp the time of recording. Events refer to a meta by UUID, while AddMeta stores the meta
 * itself. The ToText and MD5 functions derive the texts that stand for enum values, software and
 * user.
 */
#include "api/AnalyticsData.h"

#include <algorithm>

#include "api/AnalyticsIds.h"
#include "api/StringUtility.h"

namespace Kelmo::API {

// The switch has no default, so a compiler can warn when an enumerator is added without a name. A
// value outside the list leaves the switch and comes out as its number, 9 as "9".
std::string ToText(AnalyticsAction action) {
    switch (action) {
        case AnalyticsAction::open:
            return "open";
        case AnalyticsAction::close:
            return "close";
        case AnalyticsAction::click:
            return "click";
        case AnalyticsAction::slide:
            return "slide";
        case AnalyticsAction::press:
            return "press";
        case AnalyticsAction::type:
            return "type";
    }
    return std::to_string(static_cast<int32_t>(action));
}

std::string ToText(UserInterfaceType uiType) {
    switch (uiType) {
        case UserInterfaceType::camera:
            return "camera";
        case UserInterfaceType::button:
            return "button";
        case UserInterfaceType::meshbutton:
            return "meshbutton";
        case UserInterfaceType::link:
            return "link";
    }
    return std::to_string(static_cast<int32_t>(uiType));
}

// The first entry with a UUID wins: adding that UUID again with changed content leaves the stored
// one as it was.
void KelmoMetaCollection::AddMeta(const KelmoMeta& meta) {
    const bool held = std::any_of(collection.begin(), collection.end(),
                                  [&](const KelmoMeta& m) { return m.UUID == meta.UUID; });
    if (!held) collection.push_back(meta);
}

// The five parts are joined in this order without separators, so reordering them, or changing one
// of them such as the app version, gives another identifier.
std::string SoftwareInformation::software_UUID() const {
    return StringUtility::CreateMD5(operatingSystem + bundleIdentifier + platform + version +
                                    engineVersion);
}

std::string UserData::user_UUID() const {
    return StringUtility::CreateMD5(email);
}

LocalizationEvent::LocalizationEvent(LocalizationData data)
    : UUID(NewGuid()),
      localizationData(std::move(data)),
      time(StringUtility::SqlStringDateTime()) {}

void LocalizationCollection::Localize(double latitude, double longitude,
                                      const std::string& description) {
    collection.emplace_back(LocalizationData(latitude, longitude, description));
}

AppEvent::AppEvent(std::string parent, std::string desc, std::string meta)
    : UUID(NewGuid()),
      parentUUID(std::move(parent)),
      description(std::move(desc)),
      time(StringUtility::SqlStringDateTime()),
      metaUUID(std::move(meta)) {}

void AppEventCollection::CollectEvent(const std::string& parentUUID, const std::string& description,
                                      const std::string& metaUUID) {
    // All three arguments are strings, so the compiler would not notice a swapped order; it has to
    // match the AppEvent constructor.
    collection.emplace_back(parentUUID, description, metaUUID);
}

UserEvent::UserEvent(AnalyticsAction act, std::string desc, UserInterfaceType type,
                     std::string meta)
    : UUID(NewGuid()),
      action(act),
      description(std::move(desc)),
      uiType(type),
      metaUUID(std::move(meta)),
      time(StringUtility::SqlStringDateTime()) {}

void UserEventCollection::CollectEvent(AnalyticsAction action, const std::string& description,
                                       UserInterfaceType uiType, const std::string& metaUUID) {
    collection.emplace_back(action, description, uiType, metaUUID);
}

// Two sessions opened in the same second still differ: the GUID is new.
KelmoAnalytics::KelmoAnalytics(const std::string& openTime)
    : _id(StringUtility::CreateMD5(NewGuid() + openTime)), analyticsDate(openTime) {}

void KelmoAnalytics::Localize(double latitude, double longitude, const std::string& description) {
    localizationEvents.Localize(latitude, longitude, description);
}

void KelmoAnalytics::CollectApplicationEvent(const std::string& parentUUID,
                                             const std::string& description,
                                             const KelmoMeta* meta) {
    // Without a meta the event gets an empty metaUUID. With one, CollectNewMeta must be called as
    // well, or the UUID would refer to nothing in this session; Datacollector does that just
    // before the event.
    applicationEvents.CollectEvent(parentUUID, description, meta ? meta->UUID : std::string());
}

void KelmoAnalytics::CollectUserEvent(AnalyticsAction action, const std::string& description,
                                      UserInterfaceType uiType, const KelmoMeta* meta) {
    userEventCollection.CollectEvent(action, description, uiType,
                                     meta ? meta->UUID : std::string());
}

void KelmoAnalytics::CollectNewMeta(const KelmoMeta& meta) {
    metaCollection.AddMeta(meta);
}

}  // namespace Kelmo::API
