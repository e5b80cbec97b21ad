// Clients that do not play by the rules of HTTP: each is refused with a
// reason, can neither grow the service's memory nor have bytes of one
// request run as another, and leaves the service serving everyone else.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include "BackendTestKit.h"
#include "backend/Log.h"
#include "backend/Text.h"

namespace {

using backend_test::Answer;
using backend_test::ChildProcess;
using backend_test::Encode;
using backend_test::Exchange;
using backend_test::Post;
using backend_test::RunCommand;

// Bigger than any limit a request line or a chunk line could sensibly need,
// and than the body limit, which such lines do not count against.
const std::string kEndless(2 * 1024 * 1024, '0');

std::string ChunkedPost(const std::string& coding, const std::string& body) {
    return "POST /kelmoApi/connectionCheck HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + coding +
           "\r\n\r\n" + body;
}

// A whole request of its own, so that it is stored if the bytes around it
// are taken for requests.
std::string EventRequest(const std::string& event) {
    const std::string body = Encode({{"session_UUID", "hostile"},
                                     {"event_UUID", event},
                                     {"table_name", "kl_stats_app_events"}});
    return "POST /kelmoApi/statsAddEvent HTTP/1.1\r\nHost: x\r\nContent-Type: "
           "application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(HostileClient, RequestsWhoseEndCannotBeFoundAreRefusedAndNothingInThemIsRun) {
    const struct {
        const char* name;
        std::string request;
        const char* reason;
        const char* status = "HTTP/1.1 400 ";
    } cases[] = {
        {"a coding the service does not know", ChunkedPost("xchunked", EventRequest("smuggled-1")),
         "does not end in chunked"},
        {"chunked that is not the last coding",
         ChunkedPost("chunked, gzip", EventRequest("smuggled-2")), "does not end in chunked"},
        {"a coding before chunked that the service does not decode",
         ChunkedPost("gzip, chunked", "5\r\nhello\r\n0\r\n"), "does not decode", "HTTP/1.1 501 "},
        {"a chunk extension without end", ChunkedPost("chunked", "5;" + kEndless),
         "longer than 65536 bytes"},
        {"a chunk size of endless zeros", ChunkedPost("chunked", kEndless), "longer than 65536"},
        {"a trailer without end", ChunkedPost("chunked", "5\r\nhello\r\n0\r\nX-Pad: " + kEndless),
         "longer than 65536 bytes"},
    };
    backend_test::TestServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend::SetLogThreshold(backend::LogLevel::Warning);
        testing::internal::CaptureStderr();
        // Whatever follows the refused request on its connection is not read.
        const std::string received =
            Exchange(server.Url(), c.request + "\r\n\r\n" + EventRequest("after-refusal"));
        const std::string log = testing::internal::GetCapturedStderr();
        backend::SetLogThreshold(backend::LogLevel::Error);
        // Such a client may send thousands a second: the log must say who.
        EXPECT_NE(log.find("refused a request from 127.0.0.1: "), std::string::npos) << log;
        EXPECT_EQ(received.rfind(c.status, 0), 0u) << received.substr(0, 300);
        EXPECT_EQ(received.find("HTTP/1.1", 1), std::string::npos) << received;
        const auto body = received.find("\r\n\r\n");
        const auto answer = nlohmann::json::parse(
            body == std::string::npos ? "" : received.substr(body + 4), nullptr, false);
        const std::string error = answer.is_object() ? answer.value("error", "") : "";
        EXPECT_NE(error.find(c.reason), std::string::npos) << received.substr(0, 300);
    }
    EXPECT_EQ(server.Count("kl_stats_app_events"), 0);
    EXPECT_TRUE(Answer(Post(server.Api("connectionCheck"), ""))["success"].get<bool>());
}

// What a client sends reaches the log (a Content-Type it refuses, a name it
// does not know). One byte there that is not UTF-8 made grep and strict
// readers take the whole service log for binary; such bytes are written as
// \xhh, like control characters, and every well-formed character as is.
TEST(HostileClient, BytesThatAreNotUtf8ReachTheLogAsEscapes) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Citt\xc3\xa0 \xd0\x9a\xd1\x83\xd1\x85 \xf0\x9f\x98\x80",
         "Citt\xc3\xa0 \xd0\x9a\xd1\x83\xd1\x85 \xf0\x9f\x98\x80"},
        {"caff\xe8!", "caff\\xe8!"},
        {"\xff\xfe", "\\xff\\xfe"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\xbd", "surrogate \\xed\\xa0\\xbd"},
    };
    backend::SetLogThreshold(backend::LogLevel::Warning);
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        backend::Log(backend::LogLevel::Warning, c.in);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(std::string(" warning ") + c.out + "\n"), std::string::npos) << log;
    }
    backend_test::TestServer server;
    testing::internal::CaptureStderr();
    const std::string body = "os=a";
    Exchange(server.Url(),
             "POST /kelmoApi/dataGetOsUUID HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain; "
             "charset=\xff\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    const std::string log = testing::internal::GetCapturedStderr();
    backend::SetLogThreshold(backend::LogLevel::Error);
    EXPECT_NE(log.find("charset=\\xff"), std::string::npos) << log;
    EXPECT_TRUE(backend::IsValidUtf8(log)) << log;
}

}  // namespace

// The service gives up on a client that reads nothing of a large download;
// the user of the log must learn that the download was cut, and for whom.
TEST(HostileClient, AClientThatReadsNothingIsCutOffAndTheLogSaysSo) {
    backend_test::TempDir data;
    backend_test::TempDir files;
    const auto file = files / "big.bin";
    std::ofstream(file, std::ios::binary) << std::string(8 * 1024 * 1024, 'x');
    const auto [published, output] =
        RunCommand({"publish-content", "--data", data.Path().string(), "--file", file.string(),
                    "--bundle", "com.example.kitchen"});
    ASSERT_EQ(published, 0) << output;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(output, match, std::regex(R"(published (\S+) version 1)")))
        << output;
    const std::string uuid = match[1];

    ChildProcess serve({"serve", "--data", data.Path().string(), "--port", "0", "--no-admin",
                        "--quiet", "--write-timeout", "1"},
                       /*withLog=*/true);
    const std::string listening = serve.ReadLine();
    ASSERT_EQ(listening.rfind("listening http://127.0.0.1:", 0), 0u) << listening;
    const int port = std::stoi(listening.substr(listening.rfind(':') + 1));

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;  // so the answer piles up at the service
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string request =
        "GET /content/" + uuid + "/1/" + uuid + ".bin HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));

    std::string line;
    do {
        line = serve.ReadLine(60000);
    } while (!line.empty() && line.find("cut off") == std::string::npos);
    close(fd);
    EXPECT_NE(
        line.find("an answer to 127.0.0.1 was cut off: the client did not read it within 1 s"),
        std::string::npos)
        << line;
    EXPECT_EQ(serve.Stop(SIGTERM), 0);
}
