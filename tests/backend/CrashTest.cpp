// The service and a publishing command killed (kill -9) at each step of a
// publish, then the service started again on the same files: what was
// answered as stored is still there, and the content list names only whole
// files, the old version or the new one.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <regex>

#include "BackendTestKit.h"
#include "backend/Database.h"

namespace {

using backend_test::Answer;
using backend_test::ChildProcess;
using backend_test::Encode;
using backend_test::Get;
using backend_test::Post;
using backend_test::ResultArray;
using backend_test::RunCommand;
using backend_test::TempDir;

constexpr const char* kConfig = "00000000-0000-4000-8000-000000000010";
constexpr const char* kPicture = "00000000-0000-4000-8000-000000000101";
constexpr const char* kLog = "moravel-backend.sqlite-wal";

// Waits for one kind of change of one file in a folder.
class FolderWatch {
public:
    FolderWatch(const std::filesystem::path& folder, std::uint32_t mask)
        : m_Fd(inotify_init1(IN_CLOEXEC)) {
        EXPECT_GE(m_Fd, 0);
        EXPECT_GE(inotify_add_watch(m_Fd, folder.c_str(), mask), 0) << folder;
    }
    ~FolderWatch() { close(m_Fd); }

    // True once a file whose name starts with `prefix` changed so.
    bool WaitFor(const std::string& prefix) {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd ready{m_Fd, POLLIN, 0};
            if (poll(&ready, 1, 60000) <= 0) return false;
            const ssize_t n = read(m_Fd, buffer, sizeof buffer);
            if (n <= 0) return false;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string(event->name).starts_with(prefix)) return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_Fd;
};

class Service {
public:
    explicit Service(const std::filesystem::path& data)
        : m_Child({"serve", "--data", data.string(), "--port", "0", "--no-admin", "--quiet"}) {
        static const std::regex pattern(R"(^listening (http://127\.0\.0\.1:[0-9]+)$)");
        const std::string line = m_Child.ReadLine();
        std::smatch match;
        if (std::regex_match(line, match, pattern)) m_Url = match[1];
        EXPECT_FALSE(m_Url.empty()) << "the service did not start: \"" << line << "\"";
    }
    const std::string& Url() const { return m_Url; }
    std::string Api(const std::string& function) const { return m_Url + "/kelmoApi/" + function; }
    void Kill() { m_Child.Stop(SIGKILL); }

private:
    ChildProcess m_Child;
    std::string m_Url;
};

std::string RandomBytes(std::mt19937_64& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at < size; at += sizeof(std::uint64_t)) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + at, &word, std::min(sizeof word, size - at));
    }
    return bytes;
}

std::vector<std::string> PublishArgs(const std::filesystem::path& data,
                                     const std::filesystem::path& file) {
    return {"publish-content", "--data", data.string(), "--file",
            file.string(),     "--uuid", kPicture};
}

// The picture as listed and served; empty when it is not listed.
std::string ListedPicture(const Service& service, std::int64_t& version) {
    const auto entries =
        ResultArray(Post(service.Api("dataGetContents"), Encode({{"UUID_config", kConfig}})));
    for (const auto& entry : entries) {
        if (entry["UUID"] != kPicture) continue;
        version = std::stoll(entry["version"].get<std::string>());
        const std::string path = entry["path"];
        const auto served = Get(service.Url() + path.substr(path.find("/content/")));
        EXPECT_EQ(served.status, 200) << path;
        EXPECT_EQ(served.body.size(), entry["size"].get<std::size_t>()) << path;
        return served.body;
    }
    ADD_FAILURE() << "the picture is not listed";
    return "";
}

std::int64_t SessionsNamed(const std::filesystem::path& data, const std::string& session) {
    backend::Database db(data / "moravel-backend.sqlite");
    auto& st = db.Prepared("SELECT COUNT(*) FROM kl_stats_sessions WHERE session_UUID = ?1");
    st.Bind(1, std::string_view(session));
    return st.Step() ? st.Int(0) : -1;
}

TEST(Crash, AKillAtAnyStepOfAPublishLeavesTheOldVersionOrTheNewOneAndKeepsWhatWasAnswered) {
    TempDir data;
    TempDir files;
    ASSERT_EQ(RunCommand({"seed-demo", "--data", data.Path().string()}).first, 0);
    std::mt19937_64 random(20261223);
    // Large enough that copying it in takes a while, so a kill lands inside.
    constexpr std::size_t kSize = 2 << 20;
    std::string current = RandomBytes(random, kSize);
    std::ofstream(files / "first.png", std::ios::binary) << current;
    ASSERT_EQ(RunCommand(PublishArgs(data.Path(), files / "first.png")).first, 0);
    std::int64_t currentVersion = 2;

    const struct {
        const char* step;
        const char* folder;  // under the data folder
        std::uint32_t change;
        const char* file;  // the name starts so
    } steps[] = {
        {"the new file is being copied in", "content", IN_CREATE, ".incoming-"},
        {"the copy is written", "content", IN_CLOSE_WRITE, ".incoming-"},
        {"the copy has its final name", "content", IN_MOVED_TO, kPicture},
        {"the store is committing", "", IN_MODIFY, kLog},
    };
    auto service = std::make_unique<Service>(data.Path());
    // Each step more than once: a kill lands a little after the change it
    // waits for, and the window of a step is short.
    constexpr std::size_t kPasses = 3;
    for (std::size_t round = 1; round <= kPasses * std::size(steps); ++round) {
        const auto& s = steps[(round - 1) % std::size(steps)];
        SCOPED_TRACE(std::string(s.step) + ", round " + std::to_string(round));
        const std::string session = "answered-before-kill-" + std::to_string(round);
        ASSERT_TRUE(Answer(Post(service->Api("statsCrateNew"),
                                Encode({{"session_UUID", session}})))["success"]
                        .get<bool>());

        const std::string next = RandomBytes(random, kSize);
        const auto file = files / ("round-" + std::to_string(round) + ".png");
        std::ofstream(file, std::ios::binary) << next;
        FolderWatch watch(data.Path() / s.folder, s.change);
        ChildProcess publish(PublishArgs(data.Path(), file));
        ASSERT_TRUE(watch.WaitFor(s.file));
        publish.Stop(SIGKILL);
        service->Kill();

        service = std::make_unique<Service>(data.Path());
        ASSERT_FALSE(service->Url().empty());
        EXPECT_EQ(SessionsNamed(data.Path(), session), 1);
        std::int64_t version = 0;
        const std::string listed = ListedPicture(*service, version);
        if (version == currentVersion + 1) {
            EXPECT_TRUE(listed == next) << "version " << version << " is not the bytes published";
        } else {
            EXPECT_EQ(version, currentVersion);
            EXPECT_TRUE(listed == current) << "version " << version << " changed its bytes";
        }

        // What the killed publish left never stands in the way of the next one.
        current = RandomBytes(random, kSize);
        std::ofstream(file, std::ios::binary) << current;
        const auto [status, output] = RunCommand(PublishArgs(data.Path(), file), true);
        ASSERT_EQ(status, 0) << output;
        currentVersion = std::max(version, currentVersion) + 1;
        EXPECT_TRUE(ListedPicture(*service, version) == current);
        EXPECT_EQ(version, currentVersion);
        // ... and that one clears away the copy the killed one was making.
        for (const auto& entry : std::filesystem::directory_iterator(data.Path() / "content")) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".incoming-"))
                << entry.path();
        }
    }
    backend::Database db(data.Path() / "moravel-backend.sqlite");
    auto& check = db.Prepared("PRAGMA integrity_check");
    ASSERT_TRUE(check.Step());
    EXPECT_EQ(check.Text(0), "ok");
}

// A copy is removed only when the process that was making it has ended: one
// of a publish still running must stay, and so must one of a release that
// did not name its process.
TEST(Crash, APublishRemovesOnlyTheCopiesOfPublishesThatHaveEnded) {
    TempDir data;
    TempDir files;
    ASSERT_EQ(RunCommand({"seed-demo", "--data", data.Path().string()}).first, 0);
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);

    const auto content = data.Path() / "content";
    const std::string abandoned = ".incoming-" + std::to_string(ended) + "-a";
    const std::string running = ".incoming-" + std::to_string(getpid()) + "-b";
    const std::string unnamed = ".incoming-5f0c2a8e-2b1d-4c3e-9f00-1a2b3c4d5e6f";
    for (const auto& name : {abandoned, running, unnamed}) {
        std::ofstream(content / name, std::ios::binary) << "part of a picture";
    }
    std::ofstream(files / "next.png", std::ios::binary) << "a whole picture";
    const auto [status, output] = RunCommand(PublishArgs(data.Path(), files / "next.png"), true);
    ASSERT_EQ(status, 0) << output;

    EXPECT_FALSE(std::filesystem::exists(content / abandoned));
    EXPECT_NE(output.find(abandoned), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::exists(content / running));
    EXPECT_TRUE(std::filesystem::exists(content / unnamed));
}

}  // namespace
