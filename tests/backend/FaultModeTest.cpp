// Fault modes switched on over the admin endpoint of a running service,
// judged by what reaches the client.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>

#include "BackendTestKit.h"
#include "backend/Admin.h"
#include "backend/DbWorker.h"
#include "backend/Faults.h"
#include "backend/Service.h"

namespace {

using backend_test::Answer;
using backend_test::ClientOptions;
using backend_test::Encode;
using backend_test::Exchange;
using backend_test::Get;
using backend_test::HttpResult;
using backend_test::Post;
using nlohmann::json;

// Runs a server with one published file of 3000 letters. Whether an event was kept is read from
// the database and not from the answer, since a fault can hide a stored event as well as answer
// for one that was never written.
class FaultTest : public testing::Test {
protected:
    FaultTest() {
        // Publishes straight into the running server's data folder, past its HTTP interface, so no
        // fault or request is involved in the setup.
        backend::Store store(m_Server.DataDir());
        backend::PublishContentRequest request;
        request.bundle = "com.example.faults";
        // The letters A to Z over and over: a shortened body can be compared with a prefix of
        // these bytes, and 3000 of them are enough for three trickled pieces of 1000.
        for (int i = 0; i < 3000; ++i) m_Bytes.push_back(static_cast<char>('A' + i % 26));
        m_Content = backend::PublishContentBytes(store, request, m_Bytes, "letters.txt");
        m_Path = "/content/" + m_Content.uuid + "/1/" + m_Content.fileName;
    }

    HttpResult SendEvent(const std::string& id, const ClientOptions& options = {}) {
        return Post(m_Server.Api("statsAddEvent"),
                    Encode({{"event_UUID", id}, {"table_name", "kl_stats_app_events"}}), options);
    }

    // Each call opens its own Store on the server's folder, so it sees what was committed and not
    // what a connection of the server still holds.
    bool Stored(const std::string& id) {
        backend::Store store(m_Server.DataDir());
        auto& st = store.Db().Prepared("SELECT 1 FROM kl_stats_app_events WHERE event_UUID = ?1");
        st.Bind(1, std::string_view(id));
        return st.Step();
    }

    // For faults under which no answer comes in time: the client gives up after 1000 ms, and the
    // case ends in a timeout instead of hanging the test.
    static ClientOptions ShortWait() {
        ClientOptions options;
        options.timeoutMs = 1000;
        return options;
    }

    backend_test::TestServer m_Server;
    std::string m_Bytes;
    backend::PublishedContent m_Content;
    std::string m_Path;
};

// check judges what the client received, stored whether the event reached the database all the
// same. The two are independent: a delay longer than the client waits gives a timeout and still a
// stored event.
struct ApiFaultCase {
    const char* name;
    std::string fault;
    bool shortWait;  // the client gives up after a second
    std::function<void(const HttpResult&)> check;
    bool stored;
};

// Test listings name a case, not its bytes.
void PrintTo(const ApiFaultCase& c, std::ostream* os) {
    *os << c.name;
}

// Each case gets a new fixture and with it a new server, so no fault is carried over from one case
// to the next.
class ApiFaults : public FaultTest, public testing::WithParamInterface<ApiFaultCase> {};

TEST_P(ApiFaults, AnswerAsSwitchedOn) {
    const auto& c = GetParam();
    m_Server.Fault(c.fault);
    const HttpResult result = SendEvent("e-1", c.shortWait ? ShortWait() : ClientOptions{});
    c.check(result);
    // Read as soon as the client is done. With the 60-second delay the client has left after one
    // second, and the row must already be there: the delay holds back the answer, not the write.
    EXPECT_EQ(Stored("e-1"), c.stored);
}

// stored is false where the fault answers, or stays silent, in place of the function, and true
// where the function still runs: both delays and the fault set on another function. The last
// argument turns a case's name into the test's name, so names must be plain letters and digits
// without spaces.
INSTANTIATE_TEST_SUITE_P(
    Modes, ApiFaults,
    testing::Values(
        ApiFaultCase{"Status", R"({"api":"statsAddEvent","mode":"status","status":503})", false,
                     [](const HttpResult& r) {
                         EXPECT_EQ(r.status, 503);
                         // The failing status still comes with a JSON body, so a client that reads
                         // only the body sees the refusal too.
                         EXPECT_FALSE(Answer(r)["success"].get<bool>());
                     },
                     false},
        ApiFaultCase{"NoContentStatus", R"({"api":"*","mode":"status","status":204})", false,
                     [](const HttpResult& r) {
                         EXPECT_EQ(r.status, 204);
                         EXPECT_EQ(r.body, "");
                     },
                     false},
        ApiFaultCase{"Fail", R"({"api":"statsAddEvent","mode":"fail","error":"disk on fire"})",
                     false,
                     [](const HttpResult& r) {
                         // A refusal by the function and not by HTTP: the status stays 200, and
                         // only the body tells, with the error text given in the change.
                         EXPECT_EQ(r.status, 200);
                         const json answer = Answer(r);
                         EXPECT_FALSE(answer["success"].get<bool>());
                         EXPECT_EQ(answer["error"], "disk on fire");
                     },
                     false},
        ApiFaultCase{"NotJson", R"({"api":"*","mode":"not_json"})", false,
                     [](const HttpResult& r) {
                         EXPECT_EQ(r.status, 200);
                         // With false as the third argument a parse failure gives a discarded
                         // value instead of an exception.
                         EXPECT_TRUE(json::parse(r.body, nullptr, false).is_discarded()) << r.body;
                     },
                     false},
        ApiFaultCase{"Stall", R"({"api":"statsAddEvent","mode":"stall"})", true,
                     [](const HttpResult& r) {
                         EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
                         // Status 0 means that not even a status line arrived before the client
                         // gave up.
                         EXPECT_EQ(r.status, 0);
                         EXPECT_EQ(r.body, "");
                     },
                     false},
        ApiFaultCase{"DelayLongerThanTheClientWaits",
                     R"({"api":"statsAddEvent","mode":"delay","seconds":60})", true,
                     [](const HttpResult& r) {
                         EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
                         EXPECT_EQ(r.body, "");
                     },
                     true},
        ApiFaultCase{"ShortDelay", R"({"api":"statsAddEvent","mode":"delay","seconds":0.2})", false,
                     [](const HttpResult& r) { EXPECT_TRUE(Answer(r)["success"].get<bool>()); },
                     true},
        ApiFaultCase{"OtherFunctionOnly", R"({"api":"statsCrateNew","mode":"fail"})", false,
                     [](const HttpResult& r) { EXPECT_TRUE(Answer(r)["success"].get<bool>()); },
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultTest, ACountedFaultWearsOffAndAnExactNameWinsOverTheWildcard) {
    m_Server.Fault(R"([{"api":"*","mode":"status","status":500},
                       {"api":"statsAddEvent","mode":"fail","count":2}])");
    // The change names no error text, so the default one is answered. Getting it at all, and not a
    // 500, shows that the exact name was preferred to the wildcard.
    EXPECT_EQ(Answer(SendEvent("a"))["error"], "fault mode: refused");
    EXPECT_EQ(Answer(SendEvent("b"))["error"], "fault mode: refused");
    EXPECT_EQ(SendEvent("c").status, 500);  // the exact fault is spent; the wildcard remains
    // With the counted fault used up by "a" and "b", the wildcard is the last one left, so
    // switching it off lets "d" through.
    m_Server.Fault(R"({"api":"*","mode":"off"})");
    EXPECT_TRUE(Answer(SendEvent("d"))["success"].get<bool>());
    EXPECT_FALSE(Stored("a") || Stored("b") || Stored("c"));
    EXPECT_TRUE(Stored("d"));
}

// fault may contain the word PATH, because the path of the file is known only once a fixture has
// published it; check is handed the published bytes for the same reason.
struct ContentFaultCase {
    const char* name;
    std::string fault;
    bool shortWait;
    std::function<void(const HttpResult&, const std::string& bytes)> check;
};

// Test listings name a case, not its bytes.
void PrintTo(const ContentFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ContentFaults : public FaultTest, public testing::WithParamInterface<ContentFaultCase> {};

TEST_P(ContentFaults, ServeAsSwitchedOn) {
    const auto& c = GetParam();
    std::string fault = c.fault;
    // Puts the real path in place of the four letters PATH. A fault on "*" has no such word and is
    // sent as it stands.
    if (const auto at = fault.find("PATH"); at != std::string::npos) fault.replace(at, 4, m_Path);
    m_Server.Fault(fault);
    c.check(Get(m_Server.Url() + m_Path, c.shortWait ? ShortWait() : ClientOptions{}), m_Bytes);
    // The same path must then serve every byte again: a fault changes the answer, never the stored
    // file.
    m_Server.Fault(R"({"clear":true})");
    EXPECT_EQ(Get(m_Server.Url() + m_Path).body, m_Bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ContentFaults,
    testing::Values(
        ContentFaultCase{"NoContent", R"({"content":"PATH","mode":"no_content"})", false,
                         [](const HttpResult& r, const std::string&) {
                             EXPECT_EQ(r.status, 204);
                             EXPECT_EQ(r.body, "");
                         }},
        ContentFaultCase{"NotFoundBody", R"({"content":"PATH","mode":"not_found_body"})", false,
                         [](const HttpResult& r, const std::string&) {
                             // An error page under status 200: a client that looks only at the
                             // status would take it for the file.
                             EXPECT_EQ(r.status, 200);
                             EXPECT_NE(r.body.find("Not Found"), std::string::npos);
                         }},
        ContentFaultCase{"TruncateToGivenBytes",
                         R"({"content":"PATH","mode":"truncate","bytes":100})", false,
                         [](const HttpResult& r, const std::string& bytes) {
                             // The header announces all 3000 bytes but the connection ends after
                             // 100, which libcurl reports as a partial file.
                             EXPECT_EQ(r.code, CURLE_PARTIAL_FILE);
                             EXPECT_EQ(r.contentLength, std::to_string(bytes.size()));
                             EXPECT_EQ(r.body, bytes.substr(0, 100));
                         }},
        ContentFaultCase{"TruncateAskedForTheWholeFileStillCutsIt",
                         R"({"content":"PATH","mode":"truncate","bytes":1000000})", false,
                         [](const HttpResult& r, const std::string& bytes) {
                             EXPECT_EQ(r.code, CURLE_PARTIAL_FILE);
                             // The cut is limited to one byte less than the file, here 2999 of
                             // 3000, because sending everything would be no truncation.
                             EXPECT_EQ(r.body, bytes.substr(0, bytes.size() - 1));
                         }},
        ContentFaultCase{"TruncateByDefaultToHalf", R"({"content":"*","mode":"truncate"})", false,
                         [](const HttpResult& r, const std::string& bytes) {
                             EXPECT_EQ(r.code, CURLE_PARTIAL_FILE);
                             // Without "bytes" the cut falls at half the size: 3000 / 2 = 1500.
                             EXPECT_EQ(r.body, bytes.substr(0, bytes.size() / 2));
                         }},
        ContentFaultCase{"Stall", R"({"content":"PATH","mode":"stall"})", true,
                         [](const HttpResult& r, const std::string&) {
                             EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
                             EXPECT_EQ(r.status, 0);
                             EXPECT_EQ(r.body, "");
                         }},
        ContentFaultCase{"Trickle", R"({"content":"PATH","mode":"trickle","rate":10000})", false,
                         [](const HttpResult& r, const std::string& bytes) {
                             // The rate is in bytes per second: 10000 over ten pieces a second
                             // makes 1000 a piece. Slow as it is, the transfer has to end whole
                             // and without an error.
                             EXPECT_EQ(r.code, CURLE_OK);
                             EXPECT_EQ(r.body, bytes);
                             // 1000-byte pieces a tenth of a second apart arrive one by one.
                             EXPECT_GE(r.bodyPieces, 3);
                         }},
        ContentFaultCase{"TrickleFasterThanAPieceCanHold",
                         R"({"content":"PATH","mode":"trickle","rate":1e30})", false,
                         [](const HttpResult& r, const std::string& bytes) {
                             // A tenth of a second at this rate would be 1e29 bytes, more than a
                             // 64-bit size can hold, so the piece size has to be limited before it
                             // is converted to an integer. The file must still arrive complete.
                             EXPECT_EQ(r.code, CURLE_OK);
                             EXPECT_EQ(r.body, bytes);
                         }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultTest, RefusingClosesEveryConnectionUntilSwitchedOffOnTheSamePort) {
    // Kept from before the refusal, to show at the end that the service came back on the same
    // port.
    const std::string url = m_Server.Url();
    m_Server.Fault(R"({"refuse":true})");
    for (int i = 0; i < 3; ++i) {
        const HttpResult refused = SendEvent("r-" + std::to_string(i));
        EXPECT_NE(refused.code, CURLE_OK);
        EXPECT_EQ(refused.status, 0);
        // Which error libcurl reports depends on how far it got when the connection closed: no
        // reply at all, a failed read or a failed send.
        EXPECT_TRUE(refused.code == CURLE_GOT_NOTHING || refused.code == CURLE_RECV_ERROR ||
                    refused.code == CURLE_SEND_ERROR)
            << refused.error;
    }
    EXPECT_EQ(Get(url + m_Path).status, 0);
    // The admin listener has to go on answering while the service refuses, since that is where the
    // refusal is switched off again.
    const json counters = json::parse(Get(m_Server.AdminUrl() + "/__admin/counters").body);
    // Three events and one content request, each on a connection of its own, make 4.
    EXPECT_EQ(counters["refused connections"], 4);

    m_Server.Fault(R"({"refuse":false})");
    EXPECT_EQ(m_Server.Url(), url);
    EXPECT_TRUE(Answer(SendEvent("back"))["success"].get<bool>());
    EXPECT_FALSE(Stored("r-0"));
}

TEST_F(FaultTest, RefusingAlsoClosesAConnectionKeptFromBefore) {
    // A device keeps its connection between requests; a service that is
    // "down" must not go on answering it.
    backend_test::Client device;
    // The first request must succeed, so that the client holds an open connection when the refusal
    // begins.
    ASSERT_TRUE(Answer(device.Post(
        m_Server.Api("statsAddEvent"),
        Encode({{"event_UUID", "before"}, {"table_name", "kl_stats_app_events"}})))["success"]
                    .get<bool>());
    m_Server.Fault(R"({"refuse":true})");
    const HttpResult refused =
        device.Post(m_Server.Api("statsAddEvent"),
                    Encode({{"event_UUID", "during"}, {"table_name", "kl_stats_app_events"}}));
    // No particular error is expected: libcurl may notice the closed connection and try once more
    // on a new one, which is refused as well.
    EXPECT_NE(refused.code, CURLE_OK);
    EXPECT_EQ(refused.status, 0) << refused.body;
    EXPECT_EQ(Get(m_Server.Url() + m_Path).status, 0);

    m_Server.Fault(R"({"refuse":false})");
    // The same client has to recover by itself, by opening a new connection.
    EXPECT_EQ(device.Get(m_Server.Url() + m_Path).body, m_Bytes);
    EXPECT_TRUE(Stored("before"));
    EXPECT_FALSE(Stored("during"));
}

TEST_F(FaultTest, AClearSwitchesOffEveryKindOfFaultAtOnce) {
    // One request can carry several changes as an array; here it switches on all three kinds of
    // fault together.
    m_Server.Fault(R"([{"api":"*","mode":"fail"},{"content":"*","mode":"no_content"},
                       {"refuse":true}])");
    m_Server.Fault(R"({"clear":true})");
    // Each kind is tested by what it would have spoiled: this answer by the fail or the refusal,
    // the content below by no_content or the refusal.
    EXPECT_TRUE(Answer(SendEvent("after"))["success"].get<bool>());
    EXPECT_EQ(Get(m_Server.Url() + m_Path).body, m_Bytes);
}

TEST_F(FaultTest, SwitchingOffOneFaultLeavesTheOthers) {
    m_Server.Fault(R"({"api":"statsAddEvent","mode":"fail"})");
    // The raw strings are joined around the path, so this change and the one after it name the
    // same single file.
    m_Server.Fault(R"({"content":")" + m_Path + R"(","mode":"no_content"})");
    m_Server.Fault(R"({"content":")" + m_Path + R"(","mode":"off"})");
    EXPECT_EQ(Get(m_Server.Url() + m_Path).body, m_Bytes);
    // The fault on the function was set first and is not named by the "off", so it must still
    // refuse.
    EXPECT_FALSE(Answer(SendEvent("still"))["success"].get<bool>());
}

// A page in a browser on this machine is a loopback peer too: what it sends
// (an Origin, or the host name of its own site rebound to 127.0.0.1) must not
// switch faults, on the admin listener or under /__admin/ on the service's.
TEST_F(FaultTest, AFaultChangeFromAWebPageIsRefused) {
    // A refusal is easy to see in the state that the admin listener reports, so each case can tell
    // whether the change was really made and not only what was answered.
    const std::string change = R"({"refuse":true})";
    const struct {
        const char* name;
        const char* headers;
        // True: answered with 200 and refuse is on. False: answered with 403 and refuse is still
        // off.
        bool served;
    } cases[] = {
        {"curl's own", "Host: 127.0.0.1:1\r\n", true},
        {"localhost", "Host: LocalHost:1\r\n", true},
        {"IPv6 loopback", "Host: [::1]:1\r\n", true},
        {"no host at all (HTTP/1.0 style)", "", true},
        {"a page of another site", "Host: 127.0.0.1:1\r\nOrigin: https://evil.example\r\n", false},
        {"a page of this machine", "Host: localhost\r\nOrigin: http://localhost:8000\r\n", false},
        {"a rebound host name", "Host: evil.example:1\r\n", false},
        {"a loopback look-alike", "Host: 127.0.0.1.evil.example\r\n", false},
    };
    for (const std::string& base : {m_Server.AdminUrl(), m_Server.Url()}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(base + ", " + c.name);
            // The request is written out by hand because an ordinary client adds a Host header of
            // its own, and one case needs a request without any.
            const std::string received =
                Exchange(base, "POST /__admin/fault HTTP/1.1\r\n" + std::string(c.headers) +
                                   "Content-Length: " + std::to_string(change.size()) +
                                   "\r\nConnection: close\r\n\r\n" + change);
            // rfind with position 0 looks only at the start, so it returns 0 exactly when the
            // answer begins with this status line.
            EXPECT_EQ(received.rfind(c.served ? "HTTP/1.1 200" : "HTTP/1.1 403", 0), 0u)
                << received;
            // Asked of the admin listener even when the change went to the service's port, because
            // after an accepted change that port refuses connections.
            const json state = json::parse(Get(m_Server.AdminUrl() + "/__admin/fault").body);
            EXPECT_EQ(state.value("refuse", false), c.served) << state.dump();
            // Without this, a refusal left on by one case would close the connection of the next
            // one on the service's port and show up in its state.
            m_Server.Fault(R"({"clear":true})");
        }
    }
}

TEST_F(FaultTest, AMalformedChangeIsRefusedAndChangesNothing) {
    // A fault that is already on, to show that a refused change leaves the present state alone.
    m_Server.Fault(R"({"api":"statsAddEvent","mode":"fail"})");
    // The array that begins with a valid clear shows why a request must be checked whole before it
    // is applied: taken one by one, its first entry would wipe the fault set above before the
    // second was refused. The count 4294967297 is 2^32 + 1, which cut down to 32 bits would pass
    // as 1.
    for (const std::string& change :
         {std::string("not json"), std::string(R"({"api":"x","mode":"explode"})"),
          std::string(R"({"api":"x","mode":"status","status":42})"),
          std::string(R"({"content":"*","mode":"trickle"})"), std::string(R"({"mode":"fail"})"),
          std::string(R"([{"clear":true},{"api":"x","mode":"delay"}])"),
          // A clear that is not asked for, and a change that would drop half of itself.
          std::string(R"({"clear":false})"), std::string(R"({"clear":"no"})"),
          std::string(R"({"refuse":true,"api":"x","mode":"stall"})"),
          std::string(R"({"api":"x","content":"*","mode":"stall"})"),
          // Waits past what the transport's timers can hold, and counts past an int.
          std::string(R"({"api":"x","mode":"delay","seconds":1e30})"),
          std::string(R"({"content":"*","mode":"trickle","rate":1e-300})"),
          std::string(R"({"api":"x","mode":"fail","count":4294967297})"),
          // A count of none would never wear off; a wait cannot be negative;
          // a 1xx status is no answer and past 599 none a client knows.
          std::string(R"({"api":"x","mode":"fail","count":0})"),
          std::string(R"({"api":"x","mode":"delay","seconds":-1})"),
          std::string(R"({"api":"x","mode":"status","status":199})"),
          std::string(R"({"api":"x","mode":"status","status":600})")}) {
        const HttpResult result = Post(m_Server.AdminUrl() + "/__admin/fault", change);
        EXPECT_EQ(result.status, 400) << change;
        // A refusal has to give its reason as well: a JSON body whose error text is not empty.
        EXPECT_FALSE(json::parse(result.body).value("error", "").empty());
    }
    const json state = json::parse(Get(m_Server.AdminUrl() + "/__admin/fault").body);
    EXPECT_EQ(state["api"]["statsAddEvent"]["mode"], "fail");
}

TEST(ContentFaultInStorage, ACountedFaultIsSpentOnTheAnswerEvenWhenItsLookupRunsTwice) {
    backend_test::TempDir data;
    backend::PublishedContent content;
    {
        // This Store is closed at the end of the block, before the worker opens the same folder.
        backend::Store store(data.Path());
        backend::PublishContentRequest request;
        request.bundle = "com.example.faults";
        content = backend::PublishContentBytes(store, request, "some letters", "letters.txt");
    }
    const std::string path = "/content/" + content.uuid + "/1/" + content.fileName;
    backend::Faults faults;
    // Apply returns the error text, so an empty string means that the change was taken.
    ASSERT_EQ(faults.Apply(R"({"content":"*","mode":"no_content","count":1})"), "");
    backend::DbWorker worker(data.Path());
    backend::Service service(worker, faults, backend::ServiceOptions{});

    // A task holds the database thread, so the lookup and a failing task
    // behind it share one transaction; the failure makes the worker run
    // every task of it again, the lookup included.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    backend::DbTask hold;
    // Keeps the database thread busy until release is set, so that the lookup and the failing task
    // are both waiting behind it.
    hold.run = [released](backend::Store&) { released.wait(); };
    worker.Submit(std::move(hold));
    std::promise<backend::Reply> answered;
    backend::HttpRequest request;
    request.method = "GET";
    request.target = path;
    // Handle must return before the reply exists, because the thread that does the lookup is
    // released only further down. A second reply would make set_value throw, as a promise can be
    // set once.
    service.Handle(request, [&answered](backend::Reply reply) { answered.set_value(reply); });
    backend::DbTask failing;
    failing.run = [](backend::Store&) { throw std::runtime_error("refused on purpose"); };
    worker.Submit(std::move(failing));
    release.set_value();

    const backend::Reply reply = answered.get_future().get();
    // Were the count of 1 taken anew on each run of the lookup, the first run would use it up and
    // the second would find no fault and serve the file with 200.
    EXPECT_EQ(reply.status, 204u);
    EXPECT_FALSE(reply.file.has_value());
    // The fault leaves the list once it is spent, so it was taken and not merely looked at.
    EXPECT_EQ(faults.Describe(), R"({"api":{},"content":{},"refuse":false})");
}

TEST(FaultOptions, FaultsGivenAtStartApplyFromTheFirstRequest) {
    // The function changes the options before the server starts, so the fault is in place without
    // any request to the admin listener.
    backend_test::TestServer server([](backend::ServerOptions& o) {
        o.faults = {R"({"api":"*","mode":"status","status":502,"count":1})"};
    });
    // The count of 1 covers exactly this request; the next one is answered normally.
    EXPECT_EQ(Post(server.Api("connectionCheck"), "").status, 502);
    EXPECT_EQ(Post(server.Api("connectionCheck"), "").status, 200);
    // "{" is not complete JSON. A server given such a fault must fail to start, and not run on
    // without the fault it was asked for.
    EXPECT_THROW(backend_test::TestServer([](backend::ServerOptions& o) { o.faults = {"{"}; }),
                 std::runtime_error);
}

}  // namespace
