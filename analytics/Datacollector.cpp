/*
 * Keeps the live analytics session and moves it, with sessions left by earlier runs, between
 * memory, a local JSON file and the upload. Start opens the session, then either sends the file's
 * contents or begins a timed round. CollectAndSave ends a round and calls Upload, whose report
 * goes through DatabaseCallBack, which begins the next. analyticsStarted marks a running round,
 * and m_HoldsCurrent decides whether the live session counts as pending. The static functions that
 * record data reach the collector through self, so Start must have run before them.
 */
#include "analytics/Datacollector.h"

#include <stdexcept>

#include "analytics/DeviceInfoCollector.h"
#include "api/AnalyticsJson.h"
#include "api/KelmoAPI.h"
#include "api/KelmoAPIConfig.h"
#include "api/KelmoAPIConnection.h"
#include "api/StringUtility.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/DeploySettings.h"
#include "engine/platform/Device.h"
#include "engine/platform/Files.h"

namespace Kelmo::API {

bool Datacollector::isEnabled() {
    return self.Get() != nullptr;
}

std::string Datacollector::GetBundle() {
    return KelmoAPIConfig::bundelID();
}

std::string Datacollector::TemplateBundleIdentifier() {
    return engine::DeploySettings::Get("templateBundleIdentifier");
}

Datacollector& Datacollector::Registered(const char* operation) {
    Datacollector* c = self.Get();
    if (!c)
        throw std::runtime_error(std::string("Datacollector.") + operation +
                                 " needs a started collector, and none has started");
    return *c;
}

void Datacollector::RegisterLocalizationEvent(double latitude, double longitude,
                                              const std::string& description) {
    Registered("RegisterLocalizationEvent")
        .kelmoAnalytics.Localize(latitude, longitude, description);
}

void Datacollector::RegisterLocalizationEvent(const LocalizationData& data) {
    RegisterLocalizationEvent(data.latitude, data.longitude, data.description);
}

void Datacollector::RegisterApplicationEvent(const std::string& parent,
                                             const std::string& description,
                                             const KelmoMeta& meta) {
    // The event keeps the meta's UUID and not its content, so the meta itself goes into the
    // session here. Passing one meta with many events is fine, since AddMeta stores one entry per
    // UUID.
    RegisterMeta(meta);
    Registered("RegisterApplicationEvent")
        .kelmoAnalytics.CollectApplicationEvent(parent, description, &meta);
}

void Datacollector::RegisterApplicationEvent(const std::string& parent,
                                             const std::string& description) {
    Registered("RegisterApplicationEvent")
        .kelmoAnalytics.CollectApplicationEvent(parent, description, nullptr);
}

void Datacollector::RegisterUserEvent(AnalyticsAction action, const std::string& description,
                                      UserInterfaceType uiType, const KelmoMeta& meta) {
    RegisterMeta(meta);
    Registered("RegisterUserEvent")
        .kelmoAnalytics.CollectUserEvent(action, description, uiType, &meta);
}

void Datacollector::RegisterUserEvent(AnalyticsAction action, const std::string& description,
                                      UserInterfaceType uiType) {
    Registered("RegisterUserEvent")
        .kelmoAnalytics.CollectUserEvent(action, description, uiType, nullptr);
}

void Datacollector::RegisterMeta(const KelmoMeta& meta) {
    Registered("RegisterMeta").kelmoAnalytics.CollectNewMeta(meta);
}

void Datacollector::CollectAnalytics() {
    Registered("CollectAnalytics").CollectAndSave();
}

void Datacollector::SetUserData(const UserData& userData) {
    Registered("SetUserData").kelmoAnalytics.userData = userData;
}

void Datacollector::ResetAnalyticsLocalDB() {
    engine::Log::Info("CLEAR ARCHIVED DATA");
    Datacollector& c = Registered("ResetAnalyticsLocalDB");
    // The sessions of earlier runs go, but kelmoAnalytics stays as it is, so the live session
    // keeps its _id and events and goes out again in full with the next upload.
    c.kelmoAnalyticsCollection.collection.clear();
    c.m_HoldsCurrent = true;
    if (!c.m_KeepFileOnReset) engine::Files::Remove(LocalDatabase());
}

std::string Datacollector::LocalDatabase() {
    return engine::Application::PersistentDataPath() + "/JsonAnalytics.json";
}

// Gathers pointers so that the list copies no session. With two earlier sessions and
// m_HoldsCurrent true the text holds three, the live one last; while a drain runs it holds just
// the two.
std::string Datacollector::PendingJson() const {
    std::vector<const KelmoAnalytics*> sessions;
    sessions.reserve(kelmoAnalyticsCollection.collection.size() + 1);
    for (const auto& s : kelmoAnalyticsCollection.collection) sessions.push_back(&s);
    if (m_HoldsCurrent) sessions.push_back(&kelmoAnalytics);
    return AnalyticsJson::Write(sessions);
}

void Datacollector::Start() {
    const std::string bundle = KelmoAPIConfig::bundelID();
    const std::string templateId = TemplateBundleIdentifier();
    if (bundle.empty() || (bundle == templateId && engine::Application::Identifier() != templateId))
        engine::Log::Error("CHANGE KelmoAnalyticsConfig.bundelID ");

    engine::Engine::Get().DontDestroyOnLoad(GetObject());
    self = this;

    kelmoAnalytics = KelmoAnalytics(StringUtility::SqlStringDateTime());
    kelmoAnalytics.deviceData = DeviceInfoCollector::GetDeviceData();
    kelmoAnalyticsCollection = AnalyticsCollection();
    m_HoldsCurrent = false;

    const std::string path = LocalDatabase();
    if (!engine::Files::Exists(path)) {
        StartAnalyticsCollection(invokeTime);
        return;
    }
    // A file this run cannot use is kept for inspection, never dropped: it
    // may hold sessions of earlier runs that a later build can still read.
    std::optional<std::string> text = engine::Files::ReadAll(path);
    std::string why = "it could not be read";
    if (text) {
        AnalyticsReadResult read = AnalyticsJson::Read(*text);
        if (read.ok) {
            // Kept in memory although the text itself is sent: if the upload fails, SaveToDisk
            // rewrites the file from this collection plus the live session.
            kelmoAnalyticsCollection = std::move(read.value);
            engine::Log::Info(*text);
            // This drain sends the file's text as read, without the live session, and no timed
            // round runs meanwhile. Its report reaches DatabaseCallBack, which begins the first
            // round.
            Upload(*text);
            return;
        }
        why = "it does not parse as analytics sessions: " + read.error;
    }
    // Has to come before collection starts, because a later save writes to this same path and
    // would replace the old contents.
    auto kept = engine::Files::KeepAside(path);
    engine::Log::Error(
        "the local analytics file " + path + " is not usable, " + why + "; " +
        (kept ? "kept aside as " + kept->string() : std::string("it could not be moved aside")) +
        ", collection starts with this session");
    StartAnalyticsCollection(invokeTime);
}

// Begins one round; a second call during a round does nothing. CollectAndSave cancels the repeat
// on its first run, so the delay counts from the last report: with 15 seconds and an upload that
// takes 4, uploads begin about 19 seconds apart.
void Datacollector::StartAnalyticsCollection(float deltaTime) {
    if (analyticsStarted) return;
    analyticsStarted = true;
    m_HoldsCurrent = true;
    InvokeRepeating("CollectAndSave", deltaTime, deltaTime);
}

void Datacollector::CollectAndSave() {
    if (!analyticsStarted) return;
    engine::Log::Info("INVOKE CollectAndSave ");
    CancelInvoke();
    // Cleared before Upload, since the report restarts collection through
    // StartAnalyticsCollection, which returns at once while this is true.
    analyticsStarted = false;
    if (m_Quitting) SaveAllToDisk();
    Upload(PendingJson());
}

void Datacollector::Upload(const std::string& json) {
    engine::Ref<Datacollector> me(this);
    m_Uploading = true;
    // Once the app quits, a success deletes the file, so what the live
    // session gains while this upload runs would be in memory only.
    std::string sentCurrent = m_Quitting ? AnalyticsJson::Write(kelmoAnalytics) : std::string();
    KelmoAPIConnection::SendToDB(json, [me, sentCurrent](const JsonResult& result) {
        if (Datacollector* c = me.Get()) {
            c->m_Uploading = false;
            // True when the quit came during this upload, or when the live session no longer
            // matches what was sent after the quit. On success the file is then kept and
            // CollectAndSave sends once more; the chain ends when an upload fails or finds the
            // session unchanged.
            const bool quitting =
                c->m_QuitWhileUploading ||
                (!sentCurrent.empty() && AnalyticsJson::Write(c->kelmoAnalytics) != sentCurrent);
            c->m_QuitWhileUploading = false;
            // After a failed one the file holds all of it already.
            const bool more = quitting && result.success;
            c->m_KeepFileOnReset = more;
            c->DatabaseCallBack(result);
            c->m_KeepFileOnReset = false;
            if (more) c->CollectAndSave();
        }
    });
}

bool Datacollector::UploadInFlight() {
    Datacollector* c = self.Get();
    return c && c->m_Uploading;
}

bool Datacollector::LastSaveFailed() {
    Datacollector* c = self.Get();
    return c && c->m_SaveFailed;
}

void Datacollector::DatabaseCallBack(const JsonResult& result) {
    if (result.success) {
        ResetAnalyticsLocalDB();
        StartAnalyticsCollection(invokeTime);
    } else {
        // Goes before the save because it sets m_HoldsCurrent; the other way round, a failed drain
        // would write the file without the live session.
        StartAnalyticsCollection(invokeTime);
        SaveToDisk();
    }
}

void Datacollector::SaveToDisk() {
    engine::Log::Info("SAVE TO LOCAL");
    // Sessions carry the device's identifier and its positions.
    m_SaveFailed = !engine::Files::WriteWhole(LocalDatabase(), PendingJson(), /*privateFile=*/true);
}

// Counts the live session as pending for this one write, then puts the flag back, so a drain under
// way keeps its state until its report.
void Datacollector::SaveAllToDisk() {
    const bool held = m_HoldsCurrent;
    m_HoldsCurrent = true;
    SaveToDisk();
    m_HoldsCurrent = held;
}

void Datacollector::OnConnectionEvent(bool succes) {
    if (succes) SetEnabled(true);
}

// The listener captures this, so OnDisable has to remove it by its token. Without the m_Listening
// check a second call would add another listener and overwrite the first one's token.
void Datacollector::OnEnable() {
    if (m_Listening) return;
    m_ConnectionToken =
        KelmoAPI::onConnectionEvent.Add([this](bool succes) { OnConnectionEvent(succes); });
    m_Listening = true;
}

void Datacollector::OnDisable() {
    if (!m_Listening) return;
    KelmoAPI::onConnectionEvent.Remove(m_ConnectionToken);
    m_Listening = false;
}

void Datacollector::OnApplicationPause(bool paused) {
    if (isEnabled()) engine::Log::Info(paused ? "PAUSE OR CLOSE!!" : "RESUME!!");
}

void Datacollector::OnApplicationFocus(bool focused) {
    if (isEnabled()) engine::Log::Info(focused ? "GOT FOCUS!!" : "LOSE FOCUS!!");
}

void Datacollector::OnApplicationQuit() {
    // Whatever was recorded since the last report would otherwise be in
    // memory only, lost if the app ends before the upload reports back; and
    // an upload already in flight does not carry the current session (a
    // drain) or the events recorded since it began.
    m_Quitting = true;
    if (m_Uploading) {
        m_QuitWhileUploading = true;
        SaveAllToDisk();
    }
    // Returns at once when an upload is in flight, since analyticsStarted is false then; that
    // upload's callback sends the rest after a success. Otherwise it saves the file first, as
    // m_Quitting is set, and then uploads.
    CollectAndSave();
}

}  // namespace Kelmo::API

MORAVEL_COMPONENT(Kelmo::API::Datacollector, "Kelmo.API.Datacollector", engine::Component) {
    t.Op("CollectAndSave", &Kelmo::API::Datacollector::CollectAndSave);
    t.Op("SaveToDisk", &Kelmo::API::Datacollector::SaveToDisk);
}
