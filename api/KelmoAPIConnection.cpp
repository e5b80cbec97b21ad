#include "api/KelmoAPIConnection.h"

#include "api/KelmoAPI.h"
#include "api/KelmoAPIConfig.h"
#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"
#include "engine/web/WebClient.h"

namespace Kelmo::API {

namespace {

// 204 counts as a failure: the backend answers every call with a body.
bool Failed(const engine::WebRequest& request) {
    return request.IsNetworkError() || request.ResponseCode() >= 204;
}

// The client names only statuses of 400 and above; a 204, or a 300 or 304
// it did not follow, would reach the log as a bare " CODE:300".
std::string Why(const engine::WebRequest& request) {
    if (!request.Error().empty()) return request.Error();
    return "HTTP status " + std::to_string(request.ResponseCode()) +
           " is not an answer (the backend answers with 200 to 203)";
}

std::string FailureText(const engine::WebRequest& request) {
    return Why(request) + " CODE:" + std::to_string(request.ResponseCode());
}

}  // namespace

void KelmoAPIConnection::Awake() {
    self = this;
}

void KelmoAPIConnection::StartResultRequest(const std::string& api_function, RequestForm form,
                                            ResultCallback callBack) {
    KelmoAPIConnection* connection = self;
    if (!connection) {
        engine::Log::Error("KelmoAPIConnection: no connection component, request " + api_function +
                           " dropped");
        return;
    }
    connection->StartCoroutine(
        connection->API_GetResults(api_function, std::move(form), std::move(callBack)));
}

void KelmoAPIConnection::StartQuery(const std::string& api_function, RequestForm form) {
    KelmoAPIConnection* connection = self;
    if (!connection) {
        engine::Log::Error("KelmoAPIConnection: no connection component, query " + api_function +
                           " dropped");
        // The upload counts its queries by their answers; one that was never
        // sent must not let it report every record as saved.
        success = false;
        return;
    }
    connection->StartCoroutine(connection->API_Query(api_function, std::move(form)));
}

void KelmoAPIConnection::GetOsUUID(ResultCallback callBack) {
    StartResultRequest(KelmoAPI::DataGetOsUUID, KelmoAPI::GetOsForm(), std::move(callBack));
}
void KelmoAPIConnection::GetAppUUID(ResultCallback callBack) {
    StartResultRequest(KelmoAPI::DataGetAppUUID, KelmoAPI::GetAppForm(), std::move(callBack));
}
void KelmoAPIConnection::GetUserUUID(ResultCallback callBack) {
    StartResultRequest(KelmoAPI::DataGetUserUUID, KelmoAPI::GetUserForm(), std::move(callBack));
}
void KelmoAPIConnection::GetConfigurationUUID(const std::string& UUID_app,
                                              const std::string& UUID_os,
                                              const std::string& UUID_user,
                                              ResultCallback callBack) {
    StartResultRequest(KelmoAPI::DataGetConfigUUID,
                       KelmoAPI::GetConfigurationForm(UUID_app, UUID_os, UUID_user),
                       std::move(callBack));
}
void KelmoAPIConnection::GetContentList(const std::string& UUID_config, ResultCallback callBack) {
    StartResultRequest(KelmoAPI::DataGetContents, KelmoAPI::GetContentsForm(UUID_config),
                       std::move(callBack));
}
void KelmoAPIConnection::AppUpdateCheck(ResultCallback callBack) {
    StartResultRequest(KelmoAPI::ApplicationUpdateCheck, KelmoAPI::GetApplicationUpdateForm(),
                       std::move(callBack));
}

engine::Task KelmoAPIConnection::API_GetResults(std::string api_function, RequestForm form,
                                                ResultCallback callBack) {
    const std::string url = KelmoAPIConfig::apiBaseUrl() + api_function;
    engine::Log::Info("API QUERY URL :" + url);
    auto request = engine::WebClient::Current().Post(url, form.Fields());
    if (request->IsDone() && request->IsNetworkError()) {
        // Refused by the client before anything was sent (an address it cannot
        // use): the failure would reach the callback inside the call that
        // asked, such as a dialog's retry press, whose own close would then
        // hide the dialog the failure opens. It arrives a frame later instead,
        // as every answer does.
        co_await engine::WaitForNextFrame();
    }
    auto done = engine::WaitForRequest(request);
    co_await done;

    JsonResult answer;
    if (Failed(*request)) {
        answer.error = FailureText(*request);
        engine::Log::Error(answer.error);
    } else {
        answer = JsonResult::FromBody(request->Text());
    }
    if (callBack) callBack(answer);
}

engine::Task KelmoAPIConnection::API_Query(std::string api_function, RequestForm form) {
    // A query whose task ends without its answer (its component was
    // destroyed) still leaves the count, or every later upload would wait
    // for it for ever; never confirmed, it counts as failed.
    struct OpenQuery {
        bool answered = false;
        OpenQuery() { ++openedSessions; }
        ~OpenQuery() {
            --openedSessions;
            if (!answered) success = false;
        }
        OpenQuery(const OpenQuery&) = delete;
        OpenQuery& operator=(const OpenQuery&) = delete;
    };
    OpenQuery open;
    const std::string url = KelmoAPIConfig::apiBaseUrl() + api_function;
    auto request = engine::WebClient::Current().Post(url, form.Fields());
    auto done = engine::WaitForRequest(request);
    co_await done;

    if (Failed(*request)) {
        engine::Log::Error("RESPONSE :[" + url + "] RESPONSE :" +
                           std::to_string(request->ResponseCode()) + " ERROR :" + Why(*request));
        success = false;
    } else {
        JsonResult answer = JsonResult::FromBody(request->Text());
        engine::Log::Info(std::string("RESPONSE FROM DB :") + (answer.success ? "True" : "False") +
                          "Query :" + answer.query);
        if (!answer.success) {
            // A body that is not JSON lands here too, with the reader's error:
            // nothing may count as stored that the backend did not confirm.
            engine::Log::Error("ERROR :" + answer.error);
            success = false;
        }
    }
    open.answered = true;
}

}  // namespace Kelmo::API

MORAVEL_COMPONENT(Kelmo::API::KelmoAPIConnection, "Kelmo.API.KelmoAPIConnection",
                  engine::Component) {}
