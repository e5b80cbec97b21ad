// The moravel-backend command as other tests and the demo run it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "BackendTestKit.h"

namespace {

using backend_test::Answer;
using backend_test::ChildProcess;
using backend_test::Encode;
using backend_test::Post;
using backend_test::RunCommand;
using backend_test::TempDir;

std::string UrlOf(const std::string& line, const std::string& label) {
    static const std::regex pattern(R"(^(\w+) (https?://127\.0\.0\.1:[0-9]+)$)");
    std::smatch match;
    if (!std::regex_match(line, match, pattern) || match[1] != label) {
        ADD_FAILURE() << "expected \"" << label << " <url>\", got \"" << line << "\"";
        return "";
    }
    return match[2];
}

TEST(CommandLine, ServeOnPortZeroPrintsItsAddressAndStopsCleanlyOnSigterm) {
    TempDir data;
    ChildProcess serve(
        {"serve", "--data", data.Path().string(), "--port", "0", "--plain-port", "0", "--quiet"});
    const std::string url = UrlOf(serve.ReadLine(), "listening");
    const std::string plain = UrlOf(serve.ReadLine(), "plain");
    const std::string admin = UrlOf(serve.ReadLine(), "admin");
    ASSERT_FALSE(url.empty() || plain.empty() || admin.empty());
    EXPECT_TRUE(Answer(Post(url + "/kelmoApi/connectionCheck", ""))["success"].get<bool>());
    EXPECT_TRUE(Answer(Post(plain + "/kelmoApi/connectionCheck", ""))["success"].get<bool>());
    EXPECT_EQ(backend_test::Get(admin + "/__admin/health").status, 200);
    EXPECT_EQ(serve.Stop(SIGTERM), 0);
}

TEST(CommandLine, SeededDemoIsServedAndStatsShowWhatWasUploaded) {
    TempDir data;
    const auto [seeded, seedOutput] =
        RunCommand({"seed-demo", "--data", data.Path().string(), "--bundle", "com.example.demo",
                    "--version", "2.0.1"});
    ASSERT_EQ(seeded, 0) << seedOutput;
    EXPECT_NE(seedOutput.find("00000000-0000-4000-8000-000000000010"), std::string::npos)
        << seedOutput;

    std::string url;
    {
        ChildProcess serve(
            {"serve", "--data", data.Path().string(), "--port", "0", "--no-admin", "--quiet"});
        url = UrlOf(serve.ReadLine(), "listening");
        const auto versions = backend_test::ResultArray(
            Post(url + "/kelmoApi/applicationUpdateCheck",
                 Encode({{"bundleIdentifier", "com.example.demo"}, {"platform", "android"}})));
        ASSERT_EQ(versions.size(), 1u);
        EXPECT_EQ(versions[0]["minor"], 0);
        EXPECT_EQ(versions[0]["review"], 1);
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(Answer(Post(url + "/kelmoApi/statsCrateNew",
                                    "session_UUID=one&bundle_ID=b"))["success"]
                            .get<bool>());
        }
        EXPECT_EQ(serve.Stop(SIGINT), 0);
    }

    const auto [rc, text] = RunCommand({"stats", "--data", data.Path().string()});
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(std::regex_search(text, std::regex(R"((^|\n)kl_stats_sessions +1\n)"))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"((^|\n)kl_stats_user_events +0\n)"))) << text;
    EXPECT_NE(text.find("\"session_UUID\":\"one\""), std::string::npos) << text;

    const auto [jsonRc, jsonText] = RunCommand({"stats", "--data", data.Path().string(), "--json"});
    ASSERT_EQ(jsonRc, 0);
    const auto summary = nlohmann::json::parse(jsonText);
    EXPECT_EQ(summary["tables"]["kl_stats_sessions"], 1);
    EXPECT_EQ(summary["tables"]["contents"], 3);
    EXPECT_EQ(summary["latest"]["kl_stats_sessions"][0]["deliveries"], "2");
}

TEST(CommandLine, HttpsWithGeneratedCertificates) {
    TempDir dir;
    const auto [rc, output] = RunCommand({"make-certs", "--out", (dir.Path() / "certs").string()});
    ASSERT_EQ(rc, 0) << output;
    ChildProcess serve({"serve", "--data", (dir.Path() / "data").string(), "--port", "0", "--quiet",
                        "--cert", (dir.Path() / "certs/server.pem").string(), "--key",
                        (dir.Path() / "certs/server.key").string()});
    const std::string url = UrlOf(serve.ReadLine(), "listening");
    ASSERT_EQ(url.rfind("https://", 0), 0u);
    backend_test::ClientOptions options;
    options.caFile = (dir.Path() / "certs/ca.pem").string();
    EXPECT_TRUE(
        Answer(Post(url + "/kelmoApi/connectionCheck", "", options))["success"].get<bool>());
}

TEST(CommandLine, RefusesWhatItCannotDoWithAReason) {
    TempDir data;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"seed-demo", "--data", data.Path().string(), "--version", "1.3"},
             {"publish-app", "--data", data.Path().string(), "--bundle", "b", "--version", "1.x.0"},
             {"publish-content", "--data", data.Path().string(), "--file", "/nonexistent",
              "--bundle", "b"},
             {"set-geoip", "--data", data.Path().string(), "--json", R"({"latitude":"north"})"},
             // Numbers the app reads as 32-bit ints, and a row count below zero.
             {"set-geoip", "--data", data.Path().string(), "--json",
              R"({"metro_code":4294967296})"},
             {"publish-app", "--data", data.Path().string(), "--bundle", "b", "--version", "1.0.0",
              "--flag", "4294967296"},
             {"stats", "--data", data.Path().string(), "--latest", "-1"},
             {"serve", "--data", data.Path().string(), "--port", "0", "--cert", "/nonexistent.pem",
              "--key", "/nonexistent.key"},
             {"serve", "--data", data.Path().string(), "--port", "0", "--fault", R"({"api":"*"})"},
             {"no-such-command"}}) {
        EXPECT_NE(RunCommand(args).first, 0) << args[0];
    }
    // A port below zero once read as "not given": the service came up on the
    // default port, or without its plain listener, and said nothing.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"serve", "--data", data.Path().string(), "--port", "-1"},
             {"serve", "--data", data.Path().string(), "--port", "0", "--plain-port", "-1"},
             // An empty value ("$UNSET") was read as 0: any free port.
             {"serve", "--data", data.Path().string(), "--port", ""},
             // Both given, the administration listener asked for was left out.
             {"serve", "--data", data.Path().string(), "--port", "0", "--admin-port", "0",
              "--no-admin"}}) {
        ChildProcess serve(args);
        const std::string said = serve.ReadLine();
        EXPECT_EQ(said, "") << args[4] << " " << args.back();
        // A service that came up runs until it is told to stop.
        EXPECT_NE(said.empty() ? serve.Wait() : serve.Stop(SIGTERM), 0)
            << args[4] << " " << args.back();
    }
    // The refused seed above left nothing behind that claims the folder for its app.
    const auto [rc, output] =
        RunCommand({"seed-demo", "--data", data.Path().string(), "--bundle", "com.example.other"});
    EXPECT_EQ(rc, 0) << output;
}

TEST(CommandLine, RefusalsNameTheirReasonAndLeaveNothingBehind) {
    TempDir dir;
    const auto missing = dir.Path() / "no-such-data";
    const auto content = dir.Path() / "content";
    std::filesystem::create_directories(content);
    std::ofstream(content / "kitchen.png") << "picture";
    std::ofstream(content / "notes.xyz") << "notes";
    const auto seeded = dir.Path() / "seeded";
    struct Case {
        std::vector<std::string> args;
        const char* reason;
        const char* absent;  // a text the reason must not hold
    } cases[] = {
        {{"stats", "--data", missing.string()}, "there is no data folder", nullptr},
        // The app counts a missing part as lower than 0: "1.3" would be older than 1.3.0.
        {{"seed-demo", "--data", (dir.Path() / "two-parts").string(), "--version", "1.3"},
         "is not a version of three whole numbers",
         nullptr},
        {{"seed-demo", "--data", seeded.string(), "--content", content.string()},
         "the MIME type of \"notes.xyz\"",
         "(--mime)"},
        // An empty folder ("$UNSET") put a store into the current folder.
        {{"publish-app", "--data", "", "--bundle", "b", "--version", "1.0.0"},
         "--data: expected a value, got an empty text",
         nullptr},
        // Both given, the file went into the configuration, whichever app it belongs to.
        {{"publish-content", "--data", seeded.string(), "--file",
          (content / "kitchen.png").string(), "--config", "00000000-0000-4000-8000-000000000010",
          "--bundle", "com.example.other"},
         "--config excludes --bundle",
         nullptr},
        // A number no double holds was refused as "not a JSON object".
        {{"set-geoip", "--data", seeded.string(), "--json", R"({"latitude":1e400})"},
         "the GeoIP record is not valid JSON",
         "must be a JSON object"},
        // A file that opens but cannot be read, said without the system's reason.
        {{"publish-content", "--data", seeded.string(), "--file", "/proc/self/mem", "--bundle", "b",
          "--mime", "text/plain"},
         "reading /proc/self/mem failed: Input/output error",
         nullptr},
        // Refused after the app's default configuration was made in its
        // transaction: the log said it was made, though the refusal undid it.
        {{"publish-content", "--data", seeded.string(), "--file", (content / "notes.xyz").string(),
          "--bundle", "com.example.fresh"},
         "the MIME type of \"notes.xyz\"",
         "made the default configuration"},
        // Read as 0, an empty value stored a flag nobody gave.
        {{"publish-app", "--data", seeded.string(), "--bundle", "b", "--version", "1.0.0", "--flag",
          ""},
         "--flag: expected a value, got an empty text",
         nullptr},
    };
    for (const auto& c : cases) {
        const auto [rc, output] = RunCommand(c.args, true);
        EXPECT_NE(rc, 0) << c.args[0];
        EXPECT_NE(output.find(c.reason), std::string::npos) << c.args[0] << ": " << output;
        if (c.absent) {
            EXPECT_EQ(output.find(c.absent), std::string::npos) << output;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "reading a store made one";
    // The seed was refused before anything was stored: the folder takes another app's seed.
    const auto [rc, output] =
        RunCommand({"seed-demo", "--data", seeded.string(), "--bundle", "com.example.other"});
    EXPECT_EQ(rc, 0) << output;
}

// Under a memory limit (ulimit -v) the service cannot have every thread it
// asks for. It once aborted ("terminate called without an active exception")
// when a later database thread failed, and said only "Resource temporarily
// unavailable" when a connection thread did.
TEST(CommandLine, ServeUnderAMemoryLimitSaysWhichThreadsItCouldNotStart) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under a memory limit";
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit under a memory limit";
#endif
    struct Case {
        const char* stackKiB;  // each thread's stack, as large as this limit
        const char* memoryKiB;
        const char* threads;
        const char* reason;
    } cases[] = {
        // Room for the first database thread, not the second.
        {"524288", "786432", "2", "cannot start the database threads: "},
        {"8192", "1048576", "200", "cannot start connection thread "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        TempDir data;
        const std::string command =
            std::string("ulimit -S -s ") + c.stackKiB + " && ulimit -S -v " + c.memoryKiB +
            " && exec timeout 60 '" + backend_test::BackendCommand().string() + "' serve --data '" +
            data.Path().string() + "' --port 0 --no-admin --threads " + c.threads + " 2>&1";
        FILE* child = ::popen(command.c_str(), "r");
        ASSERT_NE(child, nullptr);
        std::string output;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;)
            output.append(buffer, n);
        const int status = ::pclose(child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n"
                                                                   << output;
        EXPECT_NE(output.find(c.reason), std::string::npos) << output;
        EXPECT_NE(output.find("Resource temporarily unavailable"), std::string::npos) << output;
        EXPECT_EQ(output.find("listening"), std::string::npos) << output;
    }
}

}  // namespace
