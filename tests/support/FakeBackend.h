#pragma once
// A backend in memory behind the web client's test handler: API functions
// answer from a table, content GETs from another, and requests can be held
// to complete later (to see what runs while transfers are in flight).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/web/WebClient.h"

namespace testsupport {

class FakeBackend {
public:
    struct Reply {
        long status = 200;
        std::string body;
        bool networkError = false;
        bool hold = false;  // keep pending; complete through Pending()
    };
    static constexpr const char* kBase = "https://api.test/kelmoApi/";

    FakeBackend() {
        engine::WebClient::Current().SetHandler(
            [this](const std::shared_ptr<engine::WebRequest>& r) { Handle(r); });
    }
    ~FakeBackend() { engine::WebClient::Current().ClearHandler(); }

    static std::string Ok(const std::string& resultJson) {
        return R"({"result":)" + resultJson + R"(,"query":"q","success":true,"error":""})";
    }
    static std::string Uuid(const std::string& id) { return Ok(R"([{"UUID":")" + id + R"("}])"); }

    // The identification calls and the update check of a healthy backend.
    void Healthy(const std::string& contentsJson) {
        api["applicationUpdateCheck"] = {
            200, Ok(R"([{"major":1,"minor":3,"review":0,"updateUrl":"store"}])")};
        api["dataGetOsUUID"] = {200, Uuid("os-1")};
        api["dataGetAppUUID"] = {200, Uuid("app-1")};
        api["dataGetUserUUID"] = {200, Uuid("user-1")};
        api["dataGetConfigUUID"] = {200, Uuid("cfg-1")};
        api["dataGetContents"] = {200, Ok(contentsJson)};
    }

    std::vector<std::shared_ptr<engine::WebRequest>> Pending() const {
        std::vector<std::shared_ptr<engine::WebRequest>> out;
        for (auto& r : seen)
            if (!r->IsDone()) out.push_back(r);
        return out;
    }
    size_t CountTo(const std::string& urlEnd) const {
        size_t n = 0;
        for (auto& r : seen)
            if (r->Url().size() >= urlEnd.size() &&
                r->Url().compare(r->Url().size() - urlEnd.size(), urlEnd.size(), urlEnd) == 0)
                ++n;
        return n;
    }

    std::map<std::string, Reply> api;    // by function name
    std::map<std::string, Reply> files;  // by full URL
    // Overrides the tables for one request when it returns true.
    std::function<bool(const std::shared_ptr<engine::WebRequest>&)> intercept;
    std::vector<std::shared_ptr<engine::WebRequest>> seen;

private:
    void Handle(const std::shared_ptr<engine::WebRequest>& r) {
        seen.push_back(r);
        if (intercept && intercept(r)) return;
        const std::string& url = r->Url();
        const Reply* reply = nullptr;
        if (url.rfind(kBase, 0) == 0) {
            auto it = api.find(url.substr(std::string(kBase).size()));
            if (it != api.end()) reply = &it->second;
        } else if (auto it = files.find(url); it != files.end()) {
            reply = &it->second;
        }
        if (!reply) return r->Complete(404, "404 Not Found");
        if (reply->hold) return;
        if (reply->networkError) return r->Fail("Could not connect to server", 0);
        r->Complete(reply->status, reply->body);
    }
};

}  // namespace testsupport
