// The analytics request forms of the backend component, and the session
// upload that sends them.
#include "api/AnalyticsJson.h"
#include "api/AnalyticsNumbers.h"
#include "api/KelmoAPI.h"
#include "api/KelmoAPIConfig.h"
#include "api/KelmoAPIConnection.h"
#include "engine/core/Log.h"
#include "engine/platform/DeploySettings.h"

namespace Kelmo::API {

namespace {

// Session, event and table fields every event form starts and ends with.
template <class Event>
void AddEventHead(RequestForm& form, const KelmoAnalytics& analytics, const Event& event) {
    // Only the three leading fields are added here; each builder appends its own table_name last,
    // because the value differs per event type. A type passed as Event needs UUID and time
    // members.
    form.AddField("session_UUID", analytics._id);
    form.AddField("event_UUID", event.UUID);
    form.AddField("event_time", event.time);
}

}  // namespace

// SendSession puts this into sessions whose user data has no e-mail, so those records go out under
// one configured address.
std::string KelmoAPI::PlaceholderEmail() {
    return engine::DeploySettings::Get("placeholderEmail");
}
std::string KelmoAPI::RuntimeLabel() {
    return engine::DeploySettings::Get("runtimeLabel");
}

// The session record points at other records by UUID: user_UUID() and software_UUID() are the same
// calls the user and software forms make, so both sides must be built from the same session data.
// bundle_ID comes from the deployment settings, while the software form sends the identifier
// stored in the session.
RequestForm KelmoAPI::GetSessionForm(const KelmoAnalytics& analytics) {
    RequestForm form;
    form.AddField("bundle_ID", KelmoAPIConfig::bundelID());
    form.AddField("session_UUID", analytics._id);
    form.AddField("analytics_date", analytics.analyticsDate);
    form.AddField("device_UUID", analytics.device_UUID());
    form.AddField("user_UUID", analytics.userData.user_UUID());
    form.AddField("software_UUID", analytics.deviceData.softwareInformations.software_UUID());
    return form;
}

RequestForm KelmoAPI::GetLocalizationForm(const KelmoAnalytics& analytics,
                                          const LocalizationEvent& localization) {
    RequestForm form;
    AddEventHead(form, analytics, localization);
    form.AddField("latitude", NumberText(localization.localizationData.latitude));
    form.AddField("longitude", NumberText(localization.localizationData.longitude));
    form.AddField("description", localization.localizationData.description);
    // The three event kinds all go to AnalyticsAddNewEvent, so the function name does not tell
    // them apart; table_name does, and each builder must send its own.
    form.AddField("table_name", "kl_stats_localization_events");
    return form;
}

RequestForm KelmoAPI::GetApplicationEventForm(const KelmoAnalytics& analytics,
                                              const AppEvent& appEvent) {
    RequestForm form;
    AddEventHead(form, analytics, appEvent);
    form.AddField("parentUUID", appEvent.parentUUID);
    form.AddField("description", appEvent.description);
    form.AddField("metaUUID", appEvent.metaUUID);
    form.AddField("table_name", "kl_stats_app_events");
    return form;
}

RequestForm KelmoAPI::GetUserEventForm(const KelmoAnalytics& analytics,
                                       const UserEvent& userEvent) {
    RequestForm form;
    AddEventHead(form, analytics, userEvent);
    form.AddField("action", ToText(userEvent.action));
    form.AddField("description", userEvent.description);
    form.AddField("uiType", ToText(userEvent.uiType));
    form.AddField("metaUUID", userEvent.metaUUID);
    form.AddField("table_name", "kl_stats_user_events");
    return form;
}

// The session argument is unused and no session_UUID is sent; a meta is linked through UUID and
// parentUUID, and app and user events point at theirs by metaUUID.
RequestForm KelmoAPI::GetMetaForm(const KelmoAnalytics& /*analytics*/, const KelmoMeta& meta) {
    RequestForm form;
    form.AddField("UUID", meta.UUID);
    form.AddField("parentUUID", meta.parentUUID);
    form.AddField("keyMeta", meta.keyMeta);
    form.AddField("valueMeta", meta.valueMeta);
    return form;
}

RequestForm KelmoAPI::GetUserDataForm(const UserData& userData) {
    RequestForm form;
    form.AddField("ID", userData.id);
    form.AddField("about", userData.about);
    // The range travels as one hand-built text field. If NumberText yields 18 and 25, the value is
    // {agemin:18,agemax:25}; the keys carry no quotes, so it is not strict JSON.
    form.AddField("age_range", "{agemin:" + NumberText(userData.age_range.min) +
                                   ",agemax:" + NumberText(userData.age_range.max) + "}");
    form.AddField("bio", userData.bio);
    form.AddField("birthday", userData.birthday);
    form.AddField("email", userData.email);
    form.AddField("user_name", userData.name);
    form.AddField("first_name", userData.first_name);
    form.AddField("middle_name", userData.middle_name);
    form.AddField("last_name", userData.last_name);
    form.AddField("gender", userData.gender);
    form.AddField("hometown", userData.hometown);
    form.AddField("location", userData.location);
    form.AddField("user_UUID", userData.user_UUID());
    return form;
}

// The values are those stored with the session, not a fresh reading of the device at upload time.
RequestForm KelmoAPI::GetHardwareForm(const HardwareInformation& hw) {
    RequestForm form;
    form.AddField("deviceModel", hw.deviceModel);
    form.AddField("deviceName", hw.deviceName);
    form.AddField("deviceType", hw.deviceType);
    form.AddField("deviceUniqueIdentifier", hw.deviceUniqueIdentifier);
    form.AddField("graphicsDeviceID", hw.graphicsDeviceID);
    form.AddField("graphicsDeviceName", hw.graphicsDeviceName);
    form.AddField("graphicsDeviceType", hw.graphicsDeviceType);
    form.AddField("graphicsDeviceVendor", hw.graphicsDeviceVendor);
    form.AddField("graphicsDeviceVendorID", hw.graphicsDeviceVendorID);
    form.AddField("graphicsMemorySize", hw.graphicsMemorySize);
    form.AddField("systemMemorySize", hw.systemMemorySize);
    form.AddField("processorCount", hw.processorCount);
    form.AddField("processorFrequency", hw.processorFrequency);
    form.AddField("processorType", hw.processorType);
    return form;
}

RequestForm KelmoAPI::GetSoftwareForm(const SoftwareInformation& sw) {
    RequestForm form;
    form.AddField("bundleIdentifier", sw.bundleIdentifier);
    form.AddField("companyName", sw.companyName);
    form.AddField("genuine", sw.genuine);
    form.AddField("genuineCheckAvailable", sw.genuineCheckAvailable);
    form.AddField("installMode", sw.installMode);
    form.AddField("platform", sw.platform);
    form.AddField("productName", sw.productName);
    form.AddField("operatingSystem", sw.operatingSystem);
    form.AddField("systemLanguage", sw.systemLanguage);
    form.AddField("engine", sw.engineVersion);
    // The one field not taken from the record: the label is read from the deployment settings when
    // the form is built.
    form.AddField("runtime", RuntimeLabel());
    form.AddField("appVersion", sw.version);
    form.AddField("software_UUID", sw.software_UUID());
    return form;
}

// The members build nothing of their own: no component state enters a form.
RequestForm KelmoAPI::SessionForm(const KelmoAnalytics& analytics) const {
    return GetSessionForm(analytics);
}
RequestForm KelmoAPI::LocalizationForm(const KelmoAnalytics& analytics,
                                       const LocalizationEvent& localization) const {
    return GetLocalizationForm(analytics, localization);
}
RequestForm KelmoAPI::ApplicationEventsForm(const KelmoAnalytics& analytics,
                                            const AppEvent& appEvent) const {
    return GetApplicationEventForm(analytics, appEvent);
}
RequestForm KelmoAPI::UserEventsForm(const KelmoAnalytics& analytics,
                                     const UserEvent& userEvent) const {
    return GetUserEventForm(analytics, userEvent);
}
RequestForm KelmoAPI::MetaForm(const KelmoAnalytics& analytics, const KelmoMeta& meta) const {
    return GetMetaForm(analytics, meta);
}
// This overload takes a stored user and builds the analytics record; UserForm() without an
// argument builds the lookup form for a user UUID.
RequestForm KelmoAPI::UserForm(const UserData& userData) const {
    return GetUserDataForm(userData);
}
RequestForm KelmoAPI::HardwareForm(const HardwareInformation& hw) const {
    return GetHardwareForm(hw);
}
RequestForm KelmoAPI::SoftwareForm(const SoftwareInformation& sw) const {
    return GetSoftwareForm(sw);
}

namespace {
// Each failed upload hands the caller this same text, so the reason (unreadable sessions, no
// component, a failed query) has to be looked for in the log.
const char* const kSaveError = "ERROR SAVING TO DB!!";

JsonResult UploadResult(bool success, const std::string& error) {
    JsonResult r;
    r.success = success;
    r.error = error;
    return r;
}
}  // namespace

// Reads the whole text before sending, so one that does not parse causes no partial upload. Both
// early failures call back before this function returns, while a started upload passes at least
// one frame wait first. A caller must be ready for its callback during the call as well as later.
void KelmoAPIConnection::SendToDB(const std::string& json, ResultCallback callBack) {
    AnalyticsReadResult read = AnalyticsJson::Read(json);
    if (!read.ok) {
        // Nothing was sent, so the sessions must stay pending.
        engine::Log::Error("SendToDB: the sessions to upload do not parse, nothing sent: " +
                           read.error);
        if (callBack) callBack(UploadResult(false, kSaveError));
        return;
    }
    KelmoAPIConnection* connection = self;
    if (!connection) {
        engine::Log::Error(
            "SendToDB: no connection component to run the upload; the sessions stay pending");
        if (callBack) callBack(UploadResult(false, kSaveError));
        return;
    }
    // The parsed sessions move into the task's own parameters, which live as long as the task;
    // neither json nor read has to outlast this call.
    connection->StartCoroutine(connection->SendSession(std::move(read.value), std::move(callBack)));
}

// Starts queries without waiting for their answers, then waits for the shared counter. Each
// session costs four queries plus one per event and meta: with 2 localization, 1 app and 3 user
// events and 2 metas that is 4 + 8 = 12 queries, each followed by a frame wait. One result covers
// the whole collection, so a single failed query makes it a failure for every session.
engine::Task KelmoAPIConnection::SendSession(AnalyticsCollection analyticsCollection,
                                             ResultCallback callBack) {
    // Must come before the first StartQuery: queries only ever clear the flag and it starts out
    // false, so without this no upload could report success, and one failure would carry over to
    // the next.
    SetSuccess(true);
    for (KelmoAnalytics& session : analyticsCollection.collection) {
        engine::Log::Info("SEND SESSION ID:" + session._id);
        // Only the e-mail decides: an empty one replaces the name too, even if a name was stored.
        // The change is made in the task's own copy, before the user and session forms are built,
        // so both take user_UUID() from the same data.
        if (session.userData.email.empty()) {
            engine::Log::Warning("no user data assign default");
            session.userData.email = KelmoAPI::PlaceholderEmail();
            session.userData.name = "DefaultUser";
        }
        StartQuery(KelmoAPI::AnalyticsAddUpdateUserData,
                   KelmoAPI::GetUserDataForm(session.userData));
        // Spaces the starts one frame apart but does not wait for the answer, so queries can
        // overlap and be answered in a different order.
        co_await engine::WaitForNextFrame();
        StartQuery(KelmoAPI::CreateNewAnalyticSession, KelmoAPI::GetSessionForm(session));
        co_await engine::WaitForNextFrame();
        StartQuery(KelmoAPI::AnalyticsAddUpdateHardwareData,
                   KelmoAPI::GetHardwareForm(session.deviceData.hardwareInformations));
        co_await engine::WaitForNextFrame();
        StartQuery(KelmoAPI::AnalyticsAddUpdateSoftwareData,
                   KelmoAPI::GetSoftwareForm(session.deviceData.softwareInformations));
        co_await engine::WaitForNextFrame();
        // The collections belong to the task and do not change during the loops, so these
        // references stay valid across the frame waits.
        for (const LocalizationEvent& e : session.localizationEvents.collection) {
            StartQuery(KelmoAPI::AnalyticsAddNewEvent, KelmoAPI::GetLocalizationForm(session, e));
            co_await engine::WaitForNextFrame();
        }
        for (const AppEvent& e : session.applicationEvents.collection) {
            StartQuery(KelmoAPI::AnalyticsAddNewEvent,
                       KelmoAPI::GetApplicationEventForm(session, e));
            co_await engine::WaitForNextFrame();
        }
        for (const UserEvent& e : session.userEventCollection.collection) {
            StartQuery(KelmoAPI::AnalyticsAddNewEvent, KelmoAPI::GetUserEventForm(session, e));
            co_await engine::WaitForNextFrame();
        }
        // Metas start last, after the app and user events that name them by metaUUID.
        for (const KelmoMeta& m : session.metaCollection.collection) {
            StartQuery(KelmoAPI::AnalyticsAddNewMeta, KelmoAPI::GetMetaForm(session, m));
            co_await engine::WaitForNextFrame();
        }
    }
    // Reached even with no sessions: nothing was started then, and unless some other query clears
    // the flag the result is a success.
    co_await engine::WaitForNextFrame();
    // The counter drops when a query's task ends, whether it was answered, failed or was
    // destroyed, so a lost query cannot hold the loop below. The flag may be read only once the
    // count is 0, since a query still open can yet clear it.
    engine::Log::Info("WAIT ALL SESSIONS...");
    while (OpenedSessions() > 0) co_await engine::WaitForNextFrame();
    engine::Log::Info("DONE!!");
    JsonResult result;
    if (Success()) {
        engine::Log::Info("ALL DATA SAVED!!");
        result = UploadResult(true, "");
    } else {
        engine::Log::Error(kSaveError);
        result = UploadResult(false, kSaveError);
    }
    if (callBack) callBack(result);
}

}  // namespace Kelmo::API
