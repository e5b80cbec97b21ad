#pragma once
// Owns the analytics of one app run: opens the session, keeps the sessions
// not yet delivered, and hands them to the session upload every invokeTime
// seconds after the previous upload has reported back. A failed upload
// leaves them in the local analytics file; a successful one deletes it.
#include <string>

#include "api/AnalyticsData.h"
#include "api/JsonResult.h"
#include "engine/core/Component.h"
#include "engine/core/Event.h"
#include "engine/core/ObjectDB.h"

namespace Kelmo::API {

class Datacollector : public engine::Component {
public:
    KelmoAnalytics kelmoAnalytics;
    static inline engine::Ref<Datacollector> self;
    // The sessions earlier runs left, oldest first. While collecting, the
    // current session counts as its last one (see HoldsCurrentSession).
    AnalyticsCollection kelmoAnalyticsCollection;
    bool analyticsStarted = false;
    float invokeTime = 15;

    static bool isEnabled();
    static std::string GetBundle();
    // The identifier the analytics library itself is registered under; a
    // running app that is not the library must not report under it.
    static std::string TemplateBundleIdentifier();

    static void RegisterLocalizationEvent(double latitude, double longitude,
                                          const std::string& description);
    static void RegisterLocalizationEvent(const LocalizationData& localizationData);
    static void RegisterApplicationEvent(const std::string& parent, const std::string& description,
                                         const KelmoMeta& meta);
    static void RegisterApplicationEvent(const std::string& parent, const std::string& description);
    static void RegisterUserEvent(AnalyticsAction action, const std::string& description,
                                  UserInterfaceType uiType, const KelmoMeta& meta);
    static void RegisterUserEvent(AnalyticsAction action, const std::string& description,
                                  UserInterfaceType uiType);
    static void RegisterMeta(const KelmoMeta& meta);
    static void CollectAnalytics();
    static void SetUserData(const UserData& userData);
    static void ResetAnalyticsLocalDB();

    void StartAnalyticsCollection(float deltaTime);
    void CollectAndSave();
    void DatabaseCallBack(const JsonResult& result);
    void SaveToDisk();
    static std::string LocalDatabase();

    void OnConnectionEvent(bool succes);
    // True from the hand-over of sessions to the upload until its report
    // (draining or uploading); a run that quits waits on it.
    static bool UploadInFlight();
    // Whether the last save of the pending sessions to the local file failed
    // (a full or read-only disk): what an unanswered upload carries is then
    // held in memory only.
    static bool LastSaveFailed();
    bool HoldsCurrentSession() const { return m_HoldsCurrent; }
    // Every pending session, the current one last when it is held, as the
    // local file and the upload read it.
    std::string PendingJson() const;

protected:
    void Start() override;
    void OnEnable() override;
    void OnDisable() override;
    void OnApplicationPause(bool paused) override;
    void OnApplicationFocus(bool focused) override;
    void OnApplicationQuit() override;

private:
    static Datacollector& Registered(const char* operation);
    // Every session not yet delivered, the current one included, even while
    // a drain is under way.
    void SaveAllToDisk();
    void Upload(const std::string& json);

    bool m_HoldsCurrent = false;
    bool m_Uploading = false;
    bool m_SaveFailed = false;
    // The app quit while an upload was in flight: what was recorded since it
    // began goes out once it has reported back.
    bool m_QuitWhileUploading = false;
    // Once the app quits, every upload starts from the file: the app may end
    // before the upload reports back.
    bool m_Quitting = false;
    // A success after the quit keeps the file for the upload that follows at
    // once to replace: deleted first, what the quit saved beyond the answered
    // upload would be in memory only until that upload's save.
    bool m_KeepFileOnReset = false;
    engine::Event<bool>::Token m_ConnectionToken{};
    bool m_Listening = false;
};

}  // namespace Kelmo::API
