#pragma once
// Every backend request leaves the app through this component: it posts a
// form to the base URL plus a function name and turns the answer into a
// JsonResult. Requests run as tasks of `self`, so they end (without calling
// back) when the component goes away.
#include <functional>
#include <string>

#include "api/JsonResult.h"
#include "api/RequestForm.h"
#include "engine/core/Component.h"
#include "engine/core/ObjectDB.h"
#include "engine/core/Task.h"

namespace Kelmo::API {

class AnalyticsCollection;

class KelmoAPIConnection : public engine::Component {
public:
    using ResultCallback = std::function<void(const JsonResult&)>;

    static void GetOsUUID(ResultCallback callBack);
    static void GetAppUUID(ResultCallback callBack);
    static void GetUserUUID(ResultCallback callBack);
    static void GetConfigurationUUID(const std::string& UUID_app, const std::string& UUID_os,
                                     const std::string& UUID_user, ResultCallback callBack);
    static void GetContentList(const std::string& UUID_config, ResultCallback callBack);
    static void AppUpdateCheck(ResultCallback callBack);

    // One request, one JsonResult for the callback (which may be empty).
    engine::Task API_GetResults(std::string api_function, RequestForm form,
                                ResultCallback callBack);
    // Fire and forget; counted in openedSessions, a failure clears success.
    engine::Task API_Query(std::string api_function, RequestForm form);

    // Starts a result request on `self`; logged and dropped without one.
    static void StartResultRequest(const std::string& api_function, RequestForm form,
                                   ResultCallback callBack);
    // Starts a counted query on `self`; logged and dropped without one.
    static void StartQuery(const std::string& api_function, RequestForm form);

    // Session upload (analytics part): declarations go between these lines
    // Reads the sessions from `json` (a copy of its own) and uploads them on
    // `self`; returns at once. The callback gets one result at the end.
    static void SendToDB(const std::string& json, ResultCallback callBack);
    // One counted query per record, one frame apart; reports once, when
    // every query has ended, whether all succeeded.
    engine::Task SendSession(AnalyticsCollection analyticsCollection, ResultCallback callBack);
    // -- end of session upload --

    static KelmoAPIConnection* Self() { return self.Get(); }
    // Shared with the session upload, which sets `success` when it starts and
    // waits for openedSessions to drop to 0.
    static bool Success() { return success; }
    static void SetSuccess(bool value) { success = value; }
    static int OpenedSessions() { return openedSessions; }

protected:
    void Awake() override;

private:
    static inline engine::Ref<KelmoAPIConnection> self;
    static inline bool success = false;
    static inline int openedSessions = 0;
};

}  // namespace Kelmo::API
