#pragma once
// The backend component: the API function names, the request forms, the
// connection state with its update check, and the local content paths.
#include <string>
#include <vector>

#include "api/AnalyticsData.h"
#include "api/ApplicationDatabaseConfig.h"
#include "api/JsonResult.h"
#include "api/RequestForm.h"
#include "engine/core/Component.h"
#include "engine/core/Event.h"
#include "engine/core/EventHook.h"
#include "engine/core/ObjectDB.h"

namespace Kelmo::API {

class KelmoAPI : public engine::Component {
public:
    // API function names, appended letter for letter to the base URL.
    static inline const std::string CreateNewAnalyticSession = "statsCrateNew";
    static inline const std::string AnalyticsAddNewEvent = "statsAddEvent";
    static inline const std::string AnalyticsAddNewMeta = "statsAddUpdateMeta";
    static inline const std::string AnalyticsAddUpdateMarker = "statsAddUpdateMarker";
    static inline const std::string AnalyticsAddUpdateUserData = "statsAddUpdateUser";
    static inline const std::string AnalyticsAddUpdateHardwareData = "statsAddUpdateHardware";
    static inline const std::string AnalyticsAddUpdateSoftwareData = "statsAddUpdateSoftware";
    static inline const std::string DataGetOsUUID = "dataGetOsUUID";
    static inline const std::string DataGetAppUUID = "dataGetAppUUID";
    static inline const std::string DataGetUserUUID = "dataGetUserUUID";
    static inline const std::string DataGetConfigUUID = "dataGetConfigUUID";
    static inline const std::string DataGetContents = "dataGetContents";
    static inline const std::string ConnectionCheck = "connectionCheck";
    static inline const std::string ApplicationUpdateCheck = "applicationUpdateCheck";
    // Not a function: the stored-settings key of the first-download state.
    static inline const std::string FirstDownload = "FIRSTDOWNLOAD_API";

    // Data forms (api/KelmoAPIForms.cpp). Each builds a new form from what
    // the platform reports right now; the static twins need no instance.
    RequestForm ApplicationUpdateForm() const;
    RequestForm OsForm() const;
    RequestForm AppForm() const;
    RequestForm UserForm() const;
    RequestForm ConfigurationForm(const std::string& UUID_app, const std::string& UUID_os,
                                  const std::string& UUID_user) const;
    RequestForm ContentForm(const std::string& UUID_config) const;
    static RequestForm GetApplicationUpdateForm();
    static RequestForm GetOsForm();
    static RequestForm GetAppForm();
    static RequestForm GetUserForm();
    static RequestForm GetConfigurationForm(const std::string& UUID_app, const std::string& UUID_os,
                                            const std::string& UUID_user);
    static RequestForm GetContentsForm(const std::string& UUID_config);

    // Analytics forms (api/KelmoAPIStats.cpp)
    // -- owned by the analytics part; declarations go between these lines --
    // One form per analytics record; fields in wire order. Numbers go out in
    // one locale-independent form (api/AnalyticsNumbers.h).
    RequestForm SessionForm(const KelmoAnalytics& analytics) const;
    RequestForm LocalizationForm(const KelmoAnalytics& analytics,
                                 const LocalizationEvent& localization) const;
    RequestForm ApplicationEventsForm(const KelmoAnalytics& analytics,
                                      const AppEvent& appEvent) const;
    RequestForm UserEventsForm(const KelmoAnalytics& analytics, const UserEvent& userEvent) const;
    RequestForm MetaForm(const KelmoAnalytics& analytics, const KelmoMeta& meta) const;
    RequestForm UserForm(const UserData& userData) const;
    RequestForm HardwareForm(const HardwareInformation& hardwareInformation) const;
    RequestForm SoftwareForm(const SoftwareInformation& softwareInformation) const;
    static RequestForm GetSessionForm(const KelmoAnalytics& analytics);
    static RequestForm GetLocalizationForm(const KelmoAnalytics& analytics,
                                           const LocalizationEvent& localizationEvent);
    static RequestForm GetApplicationEventForm(const KelmoAnalytics& analytics,
                                               const AppEvent& appEvent);
    static RequestForm GetUserEventForm(const KelmoAnalytics& analytics,
                                        const UserEvent& userEvent);
    static RequestForm GetMetaForm(const KelmoAnalytics& analytics, const KelmoMeta& meta);
    static RequestForm GetUserDataForm(const UserData& UserData);
    static RequestForm GetHardwareForm(const HardwareInformation& hardwareInformation);
    static RequestForm GetSoftwareForm(const SoftwareInformation& softwareInformation);
    // The deployment's placeholder e-mail and runtime label.
    static std::string PlaceholderEmail();
    static std::string RuntimeLabel();
    // -- end of analytics forms --

    // Connection state and update check (api/KelmoAPI.cpp).
    static inline engine::Ref<KelmoAPI> self;
    bool connected = false;
    // true: the backend was reached and the app is up to date; false: the
    // backend could not be reached or refused the call. Not raised when a
    // newer app version exists.
    static inline engine::Event<bool> onConnectionEvent;
    engine::EventHook onCheckUpdateCompleted;

    static bool Connected();
    void CheckAPIConnection();
    void CheckForUpdate(const JsonResult& result);
    // The first record of the highest version above 0.0.0, or none.
    static const ApplicationDatabaseConfig* LastVersion(
        const std::vector<ApplicationDatabaseConfig>& list);
    static void Retry();
    // Sets the connection state to true (sic: the download flow relies on it).
    static void Disconnect();

    // Local content paths (api/KelmoAPIPaths.cpp).
    static std::string LocalContentDatabase();
    static std::string LocalContentPath(const std::string& mimeType, const std::string& url);
    static std::string LocalContentPath(const std::string& mimeType);
    static bool CheckFolderByType(const std::string& mimeType);

protected:
    void Awake() override;
    void Start() override;

private:
    void UpdateCheckFailed(const std::string& reason);
};

}  // namespace Kelmo::API
