/*
 * Exercises an engine's web client: first over real sockets against small loopback servers, then
 * with a fake answering in place of the network, and last on bare request objects fed by hand. A
 * request comes back from Get, Post or GetLocalFile as a shared pointer and moves forward while
 * the engine is stepped, so the tests start one, run the engine until it reports done, and only
 * then read status, text and error. One distinction runs through it all: an HTTP error status is
 * an answer, while a broken transfer, a refused URL or an expired wait is a network error. Client
 * settings belong to the engine's own client and are set before the request they should affect.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/DeploySettings.h"
#include "engine/web/FakeWeb.h"
#include "engine/web/WebClient.h"
#include "support/TestHttpServer.h"

namespace {

using engine::FakeReply;
using engine::FakeWeb;
using engine::WebClient;
using engine::WebRequest;
using testsupport::TestHttpRequest;
using testsupport::TestHttpResponse;
using testsupport::TestHttpServer;
using RequestPtr = std::shared_ptr<WebRequest>;

std::filesystem::path TempFolder() {
    // The process id keeps test processes running side by side apart, while the tests of one
    // process share the folder.
    return std::filesystem::temp_directory_path() / ("moravel-web-" + std::to_string(::getpid()));
}

// Creates the folder on demand and overwrites a file of the same name.
std::filesystem::path TempFile(const std::string& name, const std::string& content) {
    auto dir = TempFolder();
    std::filesystem::create_directories(dir);
    auto path = dir / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is handed out. Binary mode keeps the bytes exactly as
    // given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// A loopback port nothing listens on.
uint16_t ClosedPort() {
    // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname reads back
    // which one it was. As listen is not called and the socket is closed again, a connection to
    // that port is refused at once instead of waiting.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The engine runs on its virtual clock; while a real transfer is in flight
// it runs no faster than real time, so the bounds below are generous waits
// on socket events, not timing assertions.
class WebClientTest : public ::testing::Test {
protected:
    // The order of these members matters: the engine has to exist before WebClient::Current() can
    // return the client that belongs to it, and members are destroyed in reverse, so the reference
    // does not outlive its engine.
    engine::Engine engine;
    WebClient& web = WebClient::Current();
    engine::ScopedLogCapture log;

    // Without this every test run left a folder of certificates in /tmp.
    void TearDown() override {
        // The error_code overload reports a failure instead of throwing, so a folder that cannot
        // be removed does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(TempFolder(), ignored);
    }

    // Gives back false when the limit passes first. Callers wrap it in ASSERT_TRUE, because the
    // results of an unfinished request say nothing yet.
    bool RunUntilDone(const RequestPtr& request, double maxSeconds = 20) {
        return engine.RunUntil([&] { return request->IsDone(); }, maxSeconds);
    }
};

TEST_F(WebClientTest, EscapesLikeCurl) {
    struct Case {
        std::string text, escaped;
    };
    // Escaping works on bytes, not characters: "é" is C3 A9 in UTF-8 and becomes "%C3%A9". A space
    // becomes "%20", not the "+" that form encoders often use, and hex digits are upper case.
    const Case cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},         {"a b", "a%20b"},
        {"+&=?#%/", "%2B%26%3D%3F%23%25%2F"}, {"Perché", "Perch%C3%A9"},
        {"line\nnext", "line%0Anext"},        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(WebClient::Escape(c.text), c.escaped) << c.text;
    // Empty views that are not strings of their own: nothing to escape, not
    // whatever follows them in memory.
    const std::string_view text = "name=value";
    // This view has length 0 but points into "name=value"; the next has a null pointer. curl's own
    // escape function takes a length of 0 as a request to measure the string with strlen, so the
    // empty case needs separate care.
    EXPECT_EQ(WebClient::Escape(text.substr(0, 0)), "");
    EXPECT_EQ(WebClient::Escape(std::string_view()), "");
}

TEST_F(WebClientTest, PostSendsTheFieldsInOrderAsAnUrlEncodedForm) {
    TestHttpServer server([](const TestHttpRequest&) {
        TestHttpResponse r;
        r.body = R"({"success":true})";
        return r;
    });
    // Past the size (1 MiB) at which curl would otherwise wait for "100 Continue".
    const std::string longValue(1100 * 1024, 'v');
    // The keys are deliberately not in alphabetical order, so a container that sorts them would
    // show. The field with an empty value must still appear, as "empty=".
    WebClient::Fields fields = {
        {"zeta", "1"}, {"alpha", "x y&z=w"}, {"città", "+/"}, {"empty", ""}, {"long", longValue}};
    RequestPtr request = web.Post(server.Url("/kelmoApi/dataGetOsUUID"), fields);
    ASSERT_TRUE(RunUntilDone(request));

    EXPECT_FALSE(request->IsNetworkError()) << request->Error();
    EXPECT_EQ(request->ResponseCode(), 200);
    EXPECT_EQ(request->Text(), R"({"success":true})");
    // Separators inside a value have to be escaped or the form would split in the wrong place: "x
    // y&z=w" becomes "x%20y%26z%3Dw", and only the unescaped "&" and "=" divide fields.
    const std::string expected =
        "zeta=1&alpha=x%20y%26z%3Dw&citt%C3%A0=%2B%2F&empty=&long=" + longValue;
    // The same form is compared at three points: as the request holds it, as the server received
    // it, and decoded back into fields.
    EXPECT_EQ(request->Body(), expected);
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/kelmoApi/dataGetOsUUID");
    EXPECT_EQ(seen[0].Header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].Header("expect"), "");
    EXPECT_EQ(seen[0].body, expected);
    EXPECT_EQ(FakeWeb::DecodeForm(seen[0].body), fields);
}

TEST_F(WebClientTest, APostRedirectedKeepsItsFormUnlessToldToGet) {
    // Only 303 turns the second request into a GET without a body. By default curl also does that
    // to a POST answered with 301 or 302, so keeping the form there has to be asked for.
    const struct {
        int status;
        const char* method;
        std::string body;
    } cases[] = {
        {301, "POST", "a=b"}, {302, "POST", "a=b"}, {303, "GET", ""},
        {307, "POST", "a=b"}, {308, "POST", "a=b"},
    };
    for (const auto& c : cases) {
        // The first target redirects and any other target echoes method and body, so the final
        // text shows what the second request looked like. The lambda holds c by reference, which
        // works because the server lives only for this round of the loop.
        TestHttpServer server([&c](const TestHttpRequest& r) {
            if (r.target == "/kelmoApi/dataGetOsUUID")
                return TestHttpResponse::Redirect(c.status, "/moved/kelmoApi/dataGetOsUUID");
            TestHttpResponse answer;
            answer.body = r.method + " " + r.body;
            return answer;
        });
        RequestPtr request = web.Post(server.Url("/kelmoApi/dataGetOsUUID"), {{"a", "b"}});
        ASSERT_TRUE(RunUntilDone(request)) << c.status;
        EXPECT_FALSE(request->IsNetworkError()) << c.status << ": " << request->Error();
        EXPECT_EQ(request->ResponseCode(), 200) << c.status;
        // For 303 the expected text is "GET " with the trailing space, as the echoed body is
        // empty.
        EXPECT_EQ(request->Text(), std::string(c.method) + " " + c.body) << c.status;
    }
}

TEST_F(WebClientTest, GetHoldsTheBodyAndCountsBytesWhileTheyArrive) {
    // The answer comes in two parts: 64 KiB at once, and 32 KiB held back until Release(). It is
    // declared before the server, whose handler refers to it, and so outlives it.
    TestHttpResponse answer;
    answer.body = std::string(64 * 1024, 'a');
    answer.rest = std::string(32 * 1024, 'b');
    answer.waitForRelease = true;
    TestHttpServer server([&answer](const TestHttpRequest&) { return answer; });

    RequestPtr request = web.Get(server.Url("/files/a.bin"));
    EXPECT_FALSE(request->IsDone());
    EXPECT_TRUE(web.IsBusy());
    // Testing for equality is enough: the server holds the rest back, so the count stops at
    // exactly 65536 and cannot run past it between two checks.
    ASSERT_TRUE(engine.RunUntil([&] { return request->DownloadedBytes() == 64 * 1024; }, 20));
    EXPECT_FALSE(request->IsDone());
    EXPECT_EQ(request->ResponseCode(), 200);  // known once the headers are in
    EXPECT_TRUE(web.IsBusy());

    server.Release();
    ASSERT_TRUE(RunUntilDone(request));
    EXPECT_FALSE(request->IsNetworkError()) << request->Error();
    // 65536 + 32768 = 98304 bytes, both parts together.
    EXPECT_EQ(request->DownloadedBytes(), 96u * 1024);
    EXPECT_EQ(request->Text(), answer.body + answer.rest);
    EXPECT_EQ(request->Data(), request->Text());
    EXPECT_EQ(request->Error(), "");
    EXPECT_FALSE(web.IsBusy());
    EXPECT_EQ(web.InFlight(), 0u);
    EXPECT_EQ(server.Requests().at(0).method, "GET");
}

TEST_F(WebClientTest, AnswersAndBrokenAnswers) {
    // An empty errorPart means that Error() itself must be empty; otherwise it is a piece of text
    // that Error() must contain.
    struct Case {
        const char* name;
        TestHttpResponse answer;
        bool networkError;
        long status;
        std::string body;
        std::string errorPart;
    };
    auto make = [](int status, const char* reason, std::string body) {
        TestHttpResponse r;
        r.status = status;
        r.reason = reason;
        r.body = std::move(body);
        return r;
    };
    // Promises 100 bytes, sends 5 and closes. The request fails, yet keeps the status 200 and the
    // text "short" that did arrive.
    TestHttpResponse truncated = make(200, "OK", "short");
    truncated.contentLength = 100;
    truncated.close = true;
    TestHttpResponse silent;
    silent.noAnswer = true;
    // Statuses 400, 404 and 500 leave networkError false but still fill Error() with the status
    // line. The refused redirect reports status 0, not the 302 that was received, since no final
    // answer came.
    std::vector<Case> cases = {
        {"ok", make(200, "OK", "fine"), false, 200, "fine", ""},
        {"400 is an answer", make(400, "Bad Request", "bad"), false, 400, "bad",
         "HTTP/1.1 400 Bad Request"},
        {"404 is an answer", make(404, "Not Found", "missing"), false, 404, "missing",
         "HTTP/1.1 404 Not Found"},
        {"500 is an answer", make(500, "Internal Server Error", "oops"), false, 500, "oops",
         "HTTP/1.1 500"},
        {"204", make(204, "No Content", ""), false, 204, "", ""},
        {"body shorter than its length", truncated, true, 200, "short", "transfer closed"},
        {"closed without answer", silent, true, 0, "", "Empty reply"},
        {"redirect followed", TestHttpResponse::Redirect(302, "/final"), false, 200, "final", ""},
        {"redirect to file refused", TestHttpResponse::Redirect(302, "file:///etc/passwd"), true, 0,
         "", "file"},
    };
    // Filled completely before the server starts, because the handler reads it by reference. The
    // lookup uses at(), which has no default, so each target asked for must have an entry,
    // "/final" included.
    std::map<std::string, TestHttpResponse> byTarget;
    for (size_t i = 0; i < cases.size(); ++i)
        byTarget["/case" + std::to_string(i)] = cases[i].answer;
    byTarget["/final"] = make(200, "OK", "final");
    TestHttpServer server([&byTarget](const TestHttpRequest& r) { return byTarget.at(r.target); });

    // All at once: the client runs them side by side.
    std::vector<RequestPtr> requests;
    for (size_t i = 0; i < cases.size(); ++i)
        requests.push_back(web.Get(server.Url("/case" + std::to_string(i))));
    ASSERT_TRUE(engine.RunUntil(
        [&] {
            for (auto& r : requests)
                if (!r->IsDone()) return false;
            return true;
        },
        20));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const WebRequest& r = *requests[i];
        EXPECT_EQ(r.IsNetworkError(), c.networkError) << c.name << ": " << r.Error();
        EXPECT_EQ(r.ResponseCode(), c.status) << c.name;
        EXPECT_EQ(r.Text(), c.body) << c.name;
        if (c.errorPart.empty()) {
            EXPECT_EQ(r.Error(), "") << c.name;
        } else {
            EXPECT_NE(r.Error().find(c.errorPart), std::string::npos)
                << c.name << ": " << r.Error();
        }
        // The warning has to appear exactly when the request is a network error: a 404 or 500 must
        // not log "Web request failed".
        EXPECT_EQ(log->Contains(engine::LogLevel::Warning, "Web request failed: GET " + r.Url()),
                  c.networkError)
            << c.name;
    }
}

// A listener whose accept queue is full: the kernel drops further SYNs, so a
// connection to it never completes and only the connect time limit ends it.
struct UnansweredPort {
    // Opened by the member initialiser, so the descriptor is ready before the constructor body
    // binds it.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    std::vector<int> queued;
    uint16_t port = 0;
    UnansweredPort() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 0);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // On Linux a backlog of 0 still lets a connection complete, so more than one is needed to
        // fill the queue. The sockets are non-blocking because a connect the kernel leaves
        // unanswered would otherwise hang the constructor.
        for (int i = 0; i < 3; ++i) {
            queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            ::connect(queued.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
    }
    // The queued sockets stay open until here: they are what keeps the accept queue full during
    // the test.
    ~UnansweredPort() {
        for (int fd : queued) ::close(fd);
        ::close(listener);
    }
};

// 0.0001 s became 0 ms, which curl takes as its own default of 300 s.
TEST_F(WebClientTest, AConnectTimeLimitBelowAMillisecondStillEndsTheWait) {
    UnansweredPort hole;
    // Zero turns the stall rule off, so the connect limit is the only thing left that can end the
    // wait.
    web.SetStallTimeoutSeconds(0);
    // 0.0001 s is 0.1 ms, which cutting to whole milliseconds turns into 0; 0.002 s is 2 ms and
    // needs no rounding up.
    for (double connectTimeout : {0.0001, 0.002}) {
        web.SetConnectTimeoutSeconds(connectTimeout);
        RequestPtr request = web.Get("http://127.0.0.1:" + std::to_string(hole.port) + "/");
        ASSERT_TRUE(RunUntilDone(request)) << connectTimeout;
        EXPECT_TRUE(request->IsNetworkError()) << connectTimeout;
        EXPECT_NE(request->Error().find("Timeout"), std::string::npos) << request->Error();
    }
}

TEST_F(WebClientTest, RefusedConnectionIsANetworkError) {
    // The default time allowed to connect, and one far past any real wait.
    for (double connectTimeout : {web.ConnectTimeoutSeconds(), 1e300}) {
        // The list in the loop header is built once, before the first round, so the default is
        // read before this call replaces it. No integer count of milliseconds can hold 1e300 s, so
        // the conversion has to be bounded, and a refusal must still come through.
        web.SetConnectTimeoutSeconds(connectTimeout);
        RequestPtr request = web.Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/");
        ASSERT_TRUE(RunUntilDone(request)) << connectTimeout;
        EXPECT_TRUE(request->IsNetworkError()) << connectTimeout;
        EXPECT_EQ(request->ResponseCode(), 0);
        // Leaving out the first letter matches both "Connect" and "connect".
        EXPECT_NE(request->Error().find("onnect"), std::string::npos) << request->Error();
    }
}

TEST_F(WebClientTest, SequentialRequestsReuseTheConnection) {
    // Echoing the target shows that each request got its own answer even though they share one
    // connection.
    TestHttpServer server([](const TestHttpRequest& r) {
        TestHttpResponse answer;
        answer.body = r.target;
        return answer;
    });
    // Each request is finished before the next begins. Two at once could not share an HTTP/1.1
    // connection this way, and the count of 1 below would not hold.
    for (const char* path : {"/one", "/two"}) {
        RequestPtr get = web.Get(server.Url(path));
        ASSERT_TRUE(RunUntilDone(get));
        EXPECT_EQ(get->Text(), path);
    }
    RequestPtr post = web.Post(server.Url("/three"), {{"a", "b"}});
    ASSERT_TRUE(RunUntilDone(post));
    EXPECT_EQ(post->Text(), "/three");
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST_F(WebClientTest, AbortEndsTheRequestAndDropsTheTransfer) {
    // Announces 1000 bytes, sends the 7 of "partial" and then keeps the connection open, so the
    // transfer is certainly unfinished when it is aborted.
    TestHttpResponse answer;
    answer.body = "partial";
    answer.contentLength = 1000;
    answer.stall = true;
    TestHttpServer server([&answer](const TestHttpRequest&) { return answer; });

    RequestPtr request = web.Get(server.Url("/slow"));
    ASSERT_TRUE(engine.RunUntil([&] { return request->DownloadedBytes() == 7; }, 20));
    // Abort acts on the request at once, without a step of the engine: it is done, it counts as a
    // network error, and it keeps the status and the bytes received so far.
    request->Abort();
    EXPECT_TRUE(request->IsDone());
    EXPECT_TRUE(request->IsNetworkError());
    EXPECT_TRUE(request->IsAborted());
    EXPECT_EQ(request->Error(), "Request aborted");
    EXPECT_EQ(request->ResponseCode(), 200);
    EXPECT_FALSE(web.IsBusy());
    // The client lets go of the aborted transfer during a step, which is why InFlight() is checked
    // only after this one, although IsBusy() is already false before it.
    engine.Step();
    EXPECT_EQ(web.InFlight(), 0u);
    EXPECT_EQ(request->Text(), "partial");
}

TEST_F(WebClientTest, NoByteForTheStallTimeIsANetworkError) {
    TestHttpResponse answer;
    answer.contentLength = 10;
    answer.stall = true;  // headers, then nothing
    TestHttpServer server([&answer](const TestHttpRequest&) { return answer; });
    web.SetStallTimeoutSeconds(2);

    RequestPtr request = web.Get(server.Url("/never"));
    // The status is known as soon as the headers are in. They are the last bytes to arrive, so the
    // silence is measured from here.
    ASSERT_TRUE(engine.RunUntil([&] { return request->ResponseCode() == 200; }, 20));
    const double headersAt = engine.Time();

    // App time now runs ahead of the silent transfer.
    engine.SetRunAheadOfRequests(true);
    // 1.5 s of silence is under the limit of 2, so the request must still be alive; a further wait
    // of at most 5 s then has to end it.
    engine.RunSeconds(1.5);
    EXPECT_FALSE(request->IsDone());
    ASSERT_TRUE(RunUntilDone(request, 5));
    EXPECT_GE(engine.Time() - headersAt, 2.0);
    EXPECT_TRUE(request->IsNetworkError());
    EXPECT_EQ(request->Error(), "No data received for 2 seconds");
    EXPECT_EQ(request->ResponseCode(), 200);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "No data received for 2 seconds"));
    engine.Step();
    EXPECT_EQ(web.InFlight(), 0u);
}

TEST_F(WebClientTest, FileUrlsOnlyThroughGetLocalFile) {
    // The length is passed explicitly because the string contains a zero byte: 5 + 1 + 4 = 10.
    // Without it the constructor would stop at the zero and keep only "bytes", and the test could
    // not show that file contents survive whole.
    const auto path = TempFile("dataset.dat", std::string("bytes\0more", 10));
    const std::string fileUrl = "file://" + path.string();
    TestHttpServer server([](const TestHttpRequest&) { return TestHttpResponse{}; });

    struct Case {
        bool local;
        std::string url;
        bool refused;
    };
    // The two entry points exclude each other: Get refuses a file URL in either spelling, and
    // GetLocalFile refuses an http one. Only the last case goes through.
    const Case cases[] = {
        {false, fileUrl, true},
        {false, "FILE://" + path.string(), true},
        {false, "ftp://127.0.0.1/x", true},
        {false, "no scheme", true},
        {true, server.Url("/"), true},
        {true, fileUrl, false},
    };
    for (const Case& c : cases) {
        RequestPtr r = c.local ? web.GetLocalFile(c.url) : web.Get(c.url);
        if (c.refused) {
            // Refused before anything is sent.
            EXPECT_TRUE(r->IsDone()) << c.url;
            // No step of the engine was needed: a refused request is already finished when Get or
            // GetLocalFile returns it.
            EXPECT_TRUE(r->IsNetworkError()) << c.url;
            EXPECT_NE(r->Error().find("Refused URL"), std::string::npos) << c.url;
            continue;
        }
        ASSERT_TRUE(RunUntilDone(r)) << c.url;
        EXPECT_FALSE(r->IsNetworkError()) << r->Error();
        EXPECT_EQ(r->Data(), std::string("bytes\0more", 10));
        EXPECT_EQ(r->DownloadedBytes(), 10u);
    }
    // Covers the http URL given to GetLocalFile, the one case that names this server.
    EXPECT_TRUE(server.Requests().empty());

    // A proper file URL whose file does not exist ends as a network error, not as an empty
    // success.
    RequestPtr missing = web.GetLocalFile(fileUrl + ".missing");
    ASSERT_TRUE(RunUntilDone(missing));
    EXPECT_TRUE(missing->IsNetworkError());
}

TEST_F(WebClientTest, ARequestOverTlsIsNotRedirectedIntoTheClear) {
    const auto certs = testsupport::MakeTestCertificates();
    const auto caFile = TempFile("ca.pem", certs.caPem);
    // Declared before the server that counts into it, and that server before the TLS one whose
    // handler asks for its URL, so that each outlives its user.
    int plainHits = 0;
    TestHttpServer plain([&plainHits](const TestHttpRequest&) {
        ++plainHits;
        TestHttpResponse r;
        r.body = "in the clear";
        return r;
    });
    TestHttpServer secure(
        [&plain](const TestHttpRequest& request) {
            // "/tls" answers directly, "/down" redirects to the plain server, and any other
            // target, such as "/along", redirects to "/tls" on the same TLS server.
            if (request.target == "/tls") {
                TestHttpResponse r;
                r.body = "still secret";
                return r;
            }
            return TestHttpResponse::Redirect(302,
                                              request.target == "/down" ? plain.Url("/") : "/tls");
        },
        &certs);
    web.SetCaBundle(caFile.string());

    // The scheme's spelling does not matter: curl takes "HTTPS" for TLS too.
    const std::string down = secure.Url("/down");
    // substr(5) cuts off "https" and keeps "://" and what follows, so only the spelling of the
    // scheme changes.
    for (const std::string& url : {down, "HTTPS" + down.substr(5), "Https" + down.substr(5)}) {
        RequestPtr request = web.Get(url);
        ASSERT_TRUE(RunUntilDone(request)) << url;
        EXPECT_TRUE(request->IsNetworkError()) << url;
        EXPECT_EQ(plainHits, 0) << url << ": nothing reached the plain server";
    }

    // The counterpart to the loop: a redirect that stays within TLS is followed. It also shows
    // that the certificate is accepted, so the failures above come from the redirect and not from
    // the handshake.
    RequestPtr along = web.Get(secure.Url("/along"));
    ASSERT_TRUE(RunUntilDone(along));
    EXPECT_FALSE(along->IsNetworkError()) << along->Error();
    EXPECT_EQ(along->Text(), "still secret");
}

TEST_F(WebClientTest, HttpsVerifiesThePeerAgainstTheCaBundle) {
    const auto certs = testsupport::MakeTestCertificates();
    // A second call, for a CA different from the first. If both were the same, the "another CA"
    // case below would verify and the test would fail.
    const auto otherCa = testsupport::MakeTestCertificates().caPem;
    const auto caFile = TempFile("ca.pem", certs.caPem);
    const auto otherCaFile = TempFile("other-ca.pem", otherCa);
    TestHttpServer server(
        [](const TestHttpRequest&) {
            TestHttpResponse r;
            r.body = "secret";
            return r;
        },
        &certs);
    // Reaches the same server under the name localhost, which its certificate does not list, so a
    // known CA alone is not enough.
    const std::string byName = "https://localhost:" + std::to_string(server.Port()) + "/";

    struct Case {
        const char* name;
        std::string bundle;
        std::string url;
        bool works;
    };
    const Case cases[] = {
        {"default bundle does not know the CA", "", server.Url("/"), false},
        {"another CA", otherCaFile.string(), server.Url("/"), false},
        {"the CA", caFile.string(), server.Url("/"), true},
        {"the CA, but a host name the certificate does not name", caFile.string(), byName, false},
    };
    for (const Case& c : cases) {
        // The same client is used throughout, so a new bundle has to take effect on the very next
        // request. In the last case the bundle is the one that just worked and only the host name
        // differs.
        web.SetCaBundle(c.bundle);
        RequestPtr r = web.Get(c.url);
        ASSERT_TRUE(RunUntilDone(r)) << c.name;
        EXPECT_EQ(r->IsNetworkError(), !c.works) << c.name << ": " << r->Error();
        EXPECT_EQ(r->Text(), c.works ? "secret" : "") << c.name;
        if (!c.works) {
            // The handshake failed before any HTTP was exchanged, so there is no status to report.
            EXPECT_EQ(r->ResponseCode(), 0) << c.name;
            EXPECT_FALSE(r->Error().empty()) << c.name;
        }
    }
}

// curl says only "error setting certificate file: PATH"; whoever set
// caBundle needs to know what is wrong with that file.
TEST_F(WebClientTest, ACaBundleThatCannotBeLoadedIsReportedWithWhatIsWrongWithIt) {
    const auto certs = testsupport::MakeTestCertificates();
    TestHttpServer server([](const TestHttpRequest&) { return TestHttpResponse{}; }, &certs);
    // Its folder also serves two of the cases below: as a path that is a folder, and as the place
    // of a "missing.pem" that is not created.
    const auto empty = TempFile("empty.pem", "");
    const auto garbage = TempFile("garbage.pem", "not a certificate\n");
    const struct {
        std::string bundle;
        const char* why;
    } cases[] = {
        {(empty.parent_path() / "missing.pem").string(), "there is no such file"},
        {empty.parent_path().string(), "it is a folder, not a file"},
        {empty.string(), "the file is empty"},
        {garbage.string(), "it holds no certificate in PEM form"},
    };
    for (const auto& c : cases) {
        web.SetCaBundle(c.bundle);
        RequestPtr r = web.Get(server.Url("/"));
        ASSERT_TRUE(RunUntilDone(r)) << c.bundle;
        EXPECT_TRUE(r->IsNetworkError()) << c.bundle;
        // The message must name the path as well as the reason, so that the setting at fault can
        // be found from the error alone.
        EXPECT_NE(r->Error().find(c.bundle), std::string::npos) << r->Error();
        EXPECT_NE(r->Error().find(c.why), std::string::npos) << r->Error();
    }
}

TEST_F(WebClientTest, AProxyTunnelsAnswerIsNotTheRequestsStatus) {
    // A proxy (taken from the environment, as curl does) that accepts the
    // tunnel and then speaks plain HTTP where TLS should follow: no server
    // behind it ever answered, so the request has no status.
    TestHttpServer proxy([](const TestHttpRequest&) {
        TestHttpResponse r;
        r.body = "tunnel";
        return r;
    });
    // The run's own proxy settings are put back afterwards; a no-proxy list
    // naming loopback would bypass this proxy.
    struct ProxyEnvironment {
        // nullopt marks a variable that was not set, which is not the same as one set to an empty
        // string; the destructor needs the difference to put things back exactly.
        std::vector<std::pair<const char*, std::optional<std::string>>> kept;
        explicit ProxyEnvironment(const std::string& url) {
            for (const char* name : {"https_proxy", "no_proxy", "NO_PROXY"}) {
                // The value is copied into a std::string before unsetenv, because the pointer from
                // getenv need not stay valid once the environment changes.
                const char* old = std::getenv(name);
                kept.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
                ::unsetenv(name);
            }
            ::setenv("https_proxy", url.c_str(), 1);
        }
        // Runs at the end of the test even when an ASSERT returns early, so later tests do not
        // inherit the proxy.
        ~ProxyEnvironment() {
            for (const auto& [name, value] : kept)
                if (value)
                    ::setenv(name, value->c_str(), 1);
                else
                    ::unsetenv(name);
        }
    } environment(proxy.Url(""));
    RequestPtr request =
        web.Get("https://127.0.0.1:" + std::to_string(ClosedPort()) + "/content.bin");
    ASSERT_TRUE(RunUntilDone(request));
    // Guards the index in the next check, and proves that the proxy was really used: a direct
    // connection would have met a closed port and left this list empty.
    ASSERT_FALSE(proxy.Requests().empty());
    EXPECT_EQ(proxy.Requests()[0].method, "CONNECT");
    EXPECT_TRUE(request->IsNetworkError());
    // The proxy did answer 200, but to CONNECT; that number must not show up as the status of the
    // request.
    EXPECT_EQ(request->ResponseCode(), 0) << request->Error();
    EXPECT_EQ(request->Text(), "");
}

TEST_F(WebClientTest, EachEngineHasItsOwnClient) {
    // Values unlike the defaults, so that a second client sharing this one's settings would be
    // noticed below.
    web.SetCaBundle("/a/b.pem");
    web.SetStallTimeoutSeconds(5);
    {
        // Creating an engine makes its client the current one, and destroying it at the end of the
        // block hands that role back to the outer engine's client.
        engine::Engine other;
        WebClient& fresh = WebClient::Current();
        EXPECT_NE(&fresh, &web);
        EXPECT_EQ(fresh.CaBundle(), "");
        EXPECT_EQ(fresh.ConnectTimeoutSeconds(), 30);
        EXPECT_EQ(fresh.StallTimeoutSeconds(), 60);
        EXPECT_EQ(&WebClient::Current(), &fresh);
    }
    EXPECT_EQ(&WebClient::Current(), &web);
    EXPECT_EQ(web.CaBundle(), "/a/b.pem");
}

// A time limit below 0 was taken unsaid: -1 s to connect asked for curl's own
// 300 s, -5 s of stall turned the rule off.
TEST_F(WebClientTest, DeployedTimeLimitsBelowZeroAreRefusedWithAWarning) {
    // Each refused setting gives one warning, hence 2 when both are below zero. Zero itself is
    // accepted, and -0.001 checks that the border lies exactly there.
    const struct {
        const char* connect;
        const char* stall;
        double connectUsed;
        double stallUsed;
        int warnings;
    } cases[] = {
        {"-1", "-5", 30, 60, 2},
        {"-0.001", "-1e300", 30, 60, 2},
        {"0", "0", 0, 0, 0},  // curl's default; no stall rule
        {"2.5", "7", 2.5, 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.connect) + " / " + c.stall);
        // Set before the engine is built, as its new client is expected to start out with these
        // values.
        engine::DeploySettings::Set("connectTimeoutSeconds", c.connect);
        engine::DeploySettings::Set("stallTimeoutSeconds", c.stall);
        // Drops the warnings of the previous round, so that the count below belongs to this one
        // alone.
        log->Clear();
        engine::Engine other;
        WebClient& fresh = WebClient::Current();
        EXPECT_EQ(fresh.ConnectTimeoutSeconds(), c.connectUsed);
        EXPECT_EQ(fresh.StallTimeoutSeconds(), c.stallUsed);
        EXPECT_EQ(log->Count("Deployment setting"), static_cast<size_t>(c.warnings));
        if (c.warnings > 0) {
            EXPECT_TRUE(log->Contains(engine::LogLevel::Warning,
                                      std::string("\"connectTimeoutSeconds\" = \"") + c.connect +
                                          "\" is below 0.0; using 30.0"));
        }
    }
    // The settings are not tied to an engine, so they would otherwise carry over into later tests.
    engine::DeploySettings::Reset();
}

// ------------------------------------------------------------- the fake

engine::Task Fetch(std::string url, std::vector<std::string>& journal) {
    // The URL is a parameter by value, so the coroutine keeps its own copy across the suspension.
    // The journal is a reference and has to outlive the task.
    auto request = WebClient::Current().Get(url);
    auto done = engine::WaitForRequest(request);
    co_await done;
    // The frame count is read after resuming, so the entry records the frame in which the answer
    // reached the task.
    journal.push_back("frame " + std::to_string(engine::Engine::Get().FrameCount()) + ": " +
                      std::to_string(request->ResponseCode()) + " " + request->Text());
}

class FakeWebTest : public WebClientTest {
protected:
    // Base class members are built first, so the engine and its client already exist when the fake
    // is installed.
    std::shared_ptr<FakeWeb> fake = FakeWeb::Install();
};

TEST_F(FakeWebTest, AnswersArriveInTheNextWebSlotAndResumeTheWaitingTask) {
    fake->Route("/kelmoApi/", FakeReply::Ok("api"));
    auto* owner = engine.CreateObject("Owner")->AddComponent<enginetest::Probe>();
    std::vector<std::string> journal;
    engine.Step();  // frame 1
    // The task runs up to its co_await inside this call: the request already exists for Last()
    // below, but nothing is in the journal yet.
    owner->StartCoroutine(Fetch("http://backend/kelmoApi/x", journal));
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(fake->Last()->IsDone());
    engine.Step();
    EXPECT_EQ(journal, std::vector<std::string>{"frame 2: 200 api"});
}

TEST_F(FakeWebTest, RoutesLogAndCounts) {
    fake->Route("/kelmoApi/", FakeReply::Ok("generic"));
    // Both this route and the generic one match such a URL. This one wins while its two uses last,
    // so the third request falls back to "generic".
    fake->Route("dataGetContents", FakeReply::Status(204), 2);  // twice, then the generic one
    fake->Route("geo", FakeReply::NetworkError("Cannot resolve destination host"));

    std::vector<RequestPtr> r;
    r.push_back(web.Post("https://b/kelmoApi/dataGetContents", {{"UUID", "a b"}}));
    r.push_back(web.Post("https://b/kelmoApi/dataGetContents", {{"UUID", "c"}}));
    r.push_back(web.Post("https://b/kelmoApi/dataGetContents", {}));
    r.push_back(web.Post("https://b/kelmoApi/dataGetOsUUID", {}));
    r.push_back(web.Get("http://geo/json/"));
    r.push_back(web.Get("http://elsewhere/file.png"));
    for (auto& request : r) EXPECT_FALSE(request->IsDone());
    engine.Step();

    // In order: the limited route twice, the generic route for the third and fourth, then a
    // network error by route and one for lack of a route, both without a status.
    const long statuses[] = {204, 204, 200, 200, 0, 0};
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_TRUE(r[i]->IsDone()) << i;
        EXPECT_EQ(r[i]->ResponseCode(), statuses[i]) << i;
    }
    EXPECT_FALSE(r[0]->IsNetworkError());
    EXPECT_EQ(r[2]->Text(), "generic");
    EXPECT_EQ(r[4]->Error(), "Cannot resolve destination host");
    EXPECT_TRUE(r[5]->IsNetworkError());
    EXPECT_EQ(r[5]->Error(), "FakeWeb: no route for http://elsewhere/file.png");

    ASSERT_EQ(fake->Requests().size(), 6u);
    EXPECT_EQ(fake->Requests()[0].method, WebRequest::Method::Post);
    EXPECT_EQ(FakeWeb::DecodeForm(fake->Requests()[0].body), (WebClient::Fields{{"UUID", "a b"}}));
    EXPECT_EQ(fake->Requests()[4].method, WebRequest::Method::Get);
    // Matching is by a part of the URL: three requests for dataGetContents and one for
    // dataGetOsUUID make 4.
    EXPECT_EQ(fake->Count("/kelmoApi/"), 4u);
    EXPECT_EQ(fake->Count("dataGetContents"), 3u);
    EXPECT_EQ(fake->Last("dataGetContents"), r[2]);
    EXPECT_EQ(fake->Last("nothing"), nullptr);
    EXPECT_FALSE(web.IsBusy());  // fakes never hold the clock to real time
}

TEST_F(FakeWebTest, HeldRequestsShowProgressUntilTheTestCompletesThem) {
    fake->Route("/files/", FakeReply::Hold());
    // A route may also take a function, which builds its reply from the request. Here it wins over
    // the held route, although that one matches the URL too.
    fake->Route("/files/fail",
                [](const WebRequest& r) { return FakeReply::NetworkError("lost " + r.Url()); });
    RequestPtr big = web.Get("http://cdn/files/big.bin");
    RequestPtr other = web.Get("http://cdn/files/other.bin");
    RequestPtr failing = web.Get("http://cdn/files/fail");
    engine.RunFrames(3);
    // Lists what is still waiting, in the order it was asked for; the failing request was answered
    // and is not among them.
    ASSERT_EQ(fake->Held(), (std::vector<RequestPtr>{big, other}));
    EXPECT_TRUE(failing->IsNetworkError());
    EXPECT_EQ(failing->Error(), "lost http://cdn/files/fail");

    big->SetResponseCode(200);
    big->Append(std::string(1000, 'x'));
    engine.Step();
    EXPECT_EQ(big->DownloadedBytes(), 1000u);
    EXPECT_FALSE(big->IsDone());
    // Complete adds its text to the bytes already there: 1000 + 3 = 1003.
    big->Complete(200, "end");
    other->Complete(404, "gone");
    EXPECT_EQ(big->DownloadedBytes(), 1003u);
    EXPECT_EQ(other->Error(), "HTTP 404");
    EXPECT_FALSE(other->IsNetworkError());
    EXPECT_TRUE(fake->Held().empty());
    // Held() is empty as soon as the requests are completed, but the client drops them from its
    // own count only during a step.
    engine.Step();
    EXPECT_EQ(web.InFlight(), 0u);
}

TEST_F(FakeWebTest, StallRuleCountsAppTimeSinceTheLastByte) {
    web.SetStallTimeoutSeconds(2);
    fake->Route("/", FakeReply::Hold());
    RequestPtr trickle = web.Get("http://cdn/trickle");
    RequestPtr silent = web.Get("http://cdn/silent");
    const double start = engine.Time();
    // A byte each second keeps a request alive however long it takes.
    for (int second = 0; second < 5; ++second) {
        // The silent request, without a single byte, runs out after 2 s. The other gets its bytes
        // at about 1, 2, 3, 4 and 5 s, so no gap reaches the limit.
        engine.RunSeconds(1);
        trickle->Append("x");
    }
    EXPECT_FALSE(trickle->IsDone());
    ASSERT_TRUE(silent->IsDone());
    EXPECT_EQ(silent->Error(), "No data received for 2 seconds");

    ASSERT_TRUE(RunUntilDone(trickle, 5));
    // The last byte came at 5 s and the limit is 2 s, so the failure cannot come before 7 s.
    EXPECT_GE(engine.Time() - start, 7.0);
    EXPECT_TRUE(trickle->IsNetworkError());
    EXPECT_EQ(trickle->Text(), "xxxxx");
}

TEST_F(FakeWebTest, FunctionHandlerSeesEveryRequest) {
    std::vector<std::string> seen;
    // The handler refers to the local list, so it is cleared again below before that list goes out
    // of scope.
    web.SetHandler([&seen](const RequestPtr& r) {
        seen.push_back(std::string(r->MethodName()) + " " + r->Url() + " " + r->Body());
        r->Complete(201, "made");
    });
    RequestPtr r = web.Post("http://b/x", {{"k", "v"}});
    EXPECT_TRUE(r->IsDone());  // the handler answered inside the call
    EXPECT_EQ(r->ResponseCode(), 201);
    EXPECT_EQ(seen, std::vector<std::string>{"POST http://b/x k=v"});
    web.ClearHandler();
    EXPECT_EQ(web.GetHandler(), nullptr);
}

}  // namespace

namespace {

// Takes bytes until it has `room` of them, then refuses.
struct LimitedSink : engine::IBodySink {
    explicit LimitedSink(size_t room) : room(room) {}
    bool Write(std::string_view bytes) override {
        // A piece is taken whole or not at all. With room for 5, "abc" fits, but "defg" would make
        // 7 and leaves nothing behind.
        if (received.size() + bytes.size() > room) return false;
        received.append(bytes);
        return true;
    }
    std::string Error() const override { return "disk full"; }
    size_t room;
    std::string received;
};

TEST(WebRequestBody, ABodyForASinkGoesThereAndOnlyItsStartStaysInMemory) {
    const size_t prefix = engine::WebRequest::KeptPrefixBytes;
    // Room for four prefixes while the test sends less than two, so this sink does not refuse
    // anything.
    auto sink = std::make_shared<LimitedSink>(prefix * 4);
    engine::WebRequest request(engine::WebRequest::Method::Get, "http://127.0.0.1/file", "");
    request.SetSink(sink);
    // The sizes make the second piece cross the limit: the first leaves 10 bytes free, so just 10
    // of the second may stay in memory while the sink gets both in full.
    const std::string first(prefix - 10, 'a'), second(prefix, 'b');
    request.Append(first);
    // The last bytes come with Complete and must go to the sink like those given to Append.
    request.Complete(200, second);
    EXPECT_TRUE(request.IsDone());
    EXPECT_FALSE(request.IsNetworkError());
    EXPECT_EQ(sink->received, first + second);
    EXPECT_EQ(request.DownloadedBytes(), first.size() + second.size());
    EXPECT_EQ(request.Text(), first + second.substr(0, 10));
    EXPECT_EQ(sink.use_count(), 1) << "a finished request lets go of its sink";
}

TEST(WebRequestBody, ASinkThatRefusesBytesEndsTheRequestAsANetworkError) {
    engine::ScopedLogCapture log;
    auto sink = std::make_shared<LimitedSink>(5);
    engine::WebRequest request(engine::WebRequest::Method::Get, "http://127.0.0.1/file", "");
    request.SetSink(sink);
    request.SetResponseCode(200);
    request.Append("abc");
    // 3 + 4 = 7 bytes exceed the room of 5, and the refusal ends the request inside this call; the
    // sink's own words become part of the error.
    request.Append("defg");
    EXPECT_TRUE(request.IsDone());
    EXPECT_TRUE(request.IsNetworkError());
    EXPECT_EQ(request.Error(), "Could not store the body: disk full");
    EXPECT_EQ(request.ResponseCode(), 200);
    EXPECT_TRUE(log->Contains(engine::LogLevel::Warning, "Could not store the body: disk full"));
    request.Append("more");
    EXPECT_EQ(sink->received, "abc") << "nothing reaches the sink once the request has failed";
}

}  // namespace

namespace {

// Counts instead of storing, so that a body larger than the in-memory bound costs the test no
// memory.
struct CountingSink : engine::IBodySink {
    bool Write(std::string_view bytes) override {
        received += bytes.size();
        return true;
    }
    std::string Error() const override { return {}; }
    uint64_t received = 0;
};

TEST(WebRequestBody, ABodyHeldInMemoryEndsAtItsBoundOneForASinkDoesNot) {
    const uint64_t bound = engine::WebRequest::MaxBodyBytesInMemory;
    // 16 MiB, since 16 << 20 is 16777216.
    const std::string piece(16u << 20, 'x');
    // The loop below relies on this: only when the bound is a whole number of pieces does it stop
    // exactly there instead of past it.
    ASSERT_EQ(bound % piece.size(), 0u);
    for (bool withSink : {false, true}) {
        SCOPED_TRACE(withSink ? "sink" : "memory");
        engine::ScopedLogCapture log;
        auto sink = std::make_shared<CountingSink>();
        engine::WebRequest request(engine::WebRequest::Method::Get, "http://127.0.0.1/endless", "");
        // Without this call the sink stays unused and the body gathers in the request itself.
        if (withSink) request.SetSink(sink);
        request.SetResponseCode(200);
        for (uint64_t sent = 0; sent < bound; sent += piece.size()) request.Append(piece);
        EXPECT_FALSE(request.IsDone()) << "the bound itself still fits";
        // One byte past the bound: the body held in memory now fails, while the one with a sink
        // goes on.
        request.Append("y");
        EXPECT_EQ(request.IsDone(), !withSink);
        EXPECT_EQ(request.IsNetworkError(), !withSink);
        // Holds in both cases: in memory the byte too many is not kept, and with a sink only a
        // prefix is.
        EXPECT_LE(request.Text().size(), bound);
        EXPECT_EQ(request.ResponseCode(), 200);
        if (withSink) {
            EXPECT_EQ(sink->received, bound + 1);
        } else {
            EXPECT_NE(request.Error().find("larger than"), std::string::npos) << request.Error();
            EXPECT_TRUE(log->Contains(engine::LogLevel::Warning,
                                      "Web request failed: GET http://127.0.0.1/endless"));
        }
    }
}

}  // namespace
