#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/core/Engine.h"
#include "engine/web/WebClient.h"

namespace {

bool RunUntilDone(engine::Engine& e, const std::shared_ptr<engine::WebRequest>& r) {
    return e.RunUntil([&] { return r->IsDone(); }, 30.0);
}

TEST(WebClient, FormsAreEncodedInOrderWithStandardEscaping) {
    EXPECT_EQ(engine::WebClient::EncodeForm({{"b", "2"}, {"a", "x y&z=é"}, {"empty", ""}}),
              "b=2&a=x%20y%26z%3D%C3%A9&empty=");
}

TEST(WebClient, ProtocolsAreLimited) {
    engine::Engine e;
    auto& web = engine::WebClient::Current();
    struct Case {
        bool local;
        const char* url;
        bool refused;
    } cases[] = {
        {false, "file:///etc/passwd", true},
        {false, "ftp://127.0.0.1/x", true},
        {false, "gopher://127.0.0.1/", true},
        {true, "http://127.0.0.1/", true},
    };
    for (auto& c : cases) {
        auto r = c.local ? web.GetLocalFile(c.url) : web.Get(c.url);
        ASSERT_TRUE(RunUntilDone(e, r)) << c.url;
        EXPECT_TRUE(r->IsNetworkError()) << c.url;
        EXPECT_NE(r->Error().find("Refused URL"), std::string::npos) << c.url;
    }
}

TEST(WebClient, LocalFilesAreReadThroughTheClient) {
    engine::Engine e;
    auto path = std::filesystem::temp_directory_path() / ("moravel-web-" + std::to_string(::getpid()));
    std::ofstream(path) << "dataset bytes";
    auto r = engine::WebClient::Current().GetLocalFile("file://" + path.string());
    ASSERT_TRUE(RunUntilDone(e, r));
    EXPECT_FALSE(r->IsNetworkError()) << r->Error();
    EXPECT_EQ(r->Text(), "dataset bytes");
    EXPECT_EQ(r->DownloadedBytes(), 13u);
    std::filesystem::remove(path);
}

TEST(WebClient, RefusedConnectionIsANetworkError) {
    engine::Engine e;
    e.SetRunAheadOfRequests(true);
    auto r = engine::WebClient::Current().Get("http://127.0.0.1:1/nothing");
    ASSERT_TRUE(RunUntilDone(e, r));
    EXPECT_TRUE(r->IsNetworkError());
    EXPECT_EQ(r->ResponseCode(), 0);
    EXPECT_FALSE(r->Error().empty());
}

TEST(WebClient, HandlerStandsInForTheNetworkAndTasksWaitOnRequests) {
    engine::Engine e;
    std::vector<std::shared_ptr<engine::WebRequest>> seen;
    engine::WebClient::Current().SetHandler([&](const std::shared_ptr<engine::WebRequest>& r) { seen.push_back(r); });
    struct Waiter : engine::Component {
        std::string got;
        engine::Task Fetch() {
            auto request = engine::WebClient::Current().Post("http://api/f", {{"k", "v"}});
            auto done = engine::WaitForRequest(request);
            co_await done;
            got = request->Text();
        }
    };
    auto* w = e.CreateObject("W")->AddComponent<Waiter>();
    w->StartCoroutine(w->Fetch());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]->Body(), "k=v");
    e.RunFrames(3);
    EXPECT_EQ(w->got, "");
    seen[0]->Complete(200, "answer");
    e.Step();
    EXPECT_EQ(w->got, "answer");
}

}  // namespace
