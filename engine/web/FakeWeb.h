#pragma once
// A stand-in for the network in unit tests of code that makes web requests
// (the backend client, the download manager, the analytics upload, ...).
//
//     engine::Engine e;
//     auto web = engine::FakeWeb::Install();             // on WebClient::Current()
//     web->Route("/kelmoApi/", engine::FakeReply::Ok(R"({"success":true})"));
//     web->Route("dataGetContents", engine::FakeReply::Status(204));
//     web->Route("files/big.bin", engine::FakeReply::Hold());   // the test completes it
//     ... run frames ...
//     auto big = web->Last("files/big.bin");
//     big->SetResponseCode(200);
//     big->Append(std::string(1000, 'x'));               // progress: DownloadedBytes() == 1000
//     big->Complete(200, "rest");
//     EXPECT_EQ(web->Count("/kelmoApi/"), 3u);
//     EXPECT_EQ(engine::FakeWeb::DecodeForm(web->Requests()[0].body)[0].first, "bundleID");
//
// A route answers every request whose URL contains its text; the newest
// route that matches wins, and a route given a count answers only that many
// requests, after which older routes answer again ("two failures, then
// success"). A request no route matches fails as a network error naming the
// URL. Answers arrive in the web client's frame slot after the request was
// made, as a real one would: never inside the Get or Post call itself.
// The client's stall rule and URL scheme rule apply to fake requests too;
// the client logs its own verdicts (a refused URL, a stall) but not the
// failures a route hands out, which the test made on purpose.
//
// The client holds the fake (shared ownership), so it may outlive the test's
// own reference or the engine; a fresh Engine starts without one.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/web/WebClient.h"

namespace engine {

struct FakeReply {
    long status = 200;
    std::string body;
    std::string error;  // not empty: a network error with this text
    bool hold = false;  // kept pending for the test to complete

    static FakeReply Ok(std::string body) { return Status(200, std::move(body)); }
    static FakeReply Status(long status, std::string body = {}) {
        FakeReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static FakeReply NetworkError(std::string error, long status = 0) {
        FakeReply r;
        r.status = status;
        r.error = std::move(error);
        return r;
    }
    static FakeReply Hold() {
        FakeReply r;
        r.hold = true;
        return r;
    }
};

class FakeWeb : public IWebHandler {
public:
    using Answer = std::function<FakeReply(const WebRequest&)>;

    struct Logged {
        WebRequest::Method method;
        std::string url;
        std::string body;
        std::shared_ptr<WebRequest> request;
    };

    // Installs a new fake on `client` (default: the running engine's).
    static std::shared_ptr<FakeWeb> Install();
    static std::shared_ptr<FakeWeb> Install(WebClient& client);

    // `times` < 0: for good.
    void Route(std::string urlPart, FakeReply reply, int times = -1);
    void Route(std::string urlPart, Answer answer, int times = -1);

    // Every request, in the order made.
    const std::vector<Logged>& Requests() const { return m_Log; }
    size_t Count(std::string_view urlPart = {}) const;
    // The newest request whose URL contains `urlPart`; none if there is none.
    std::shared_ptr<WebRequest> Last(std::string_view urlPart = {}) const;
    // Requests a Hold route kept that are not done yet, oldest first.
    std::vector<std::shared_ptr<WebRequest>> Held() const;

    // name=value pairs of an encoded form, unescaped.
    static std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view body);

    void OnRequest(const std::shared_ptr<WebRequest>& request) override;
    void OnFrame() override;

private:
    struct RouteEntry {
        std::string part;
        Answer answer;
        int remaining;
    };
    std::vector<RouteEntry> m_Routes;
    std::vector<Logged> m_Log;
    std::vector<std::pair<std::shared_ptr<WebRequest>, FakeReply>> m_Due;
    std::vector<std::shared_ptr<WebRequest>> m_Held;
};

}  // namespace engine
