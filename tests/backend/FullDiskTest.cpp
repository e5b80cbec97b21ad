// The service and its commands on a disk without room: the child may write
// no file past a size limit (as on a full disk, writes past it fail), then
// the limit is lifted, as freeing room would. Nothing half-made is kept or
// listed, every refusal says why, and what was answered as stored stays.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "BackendTestKit.h"
#include "backend/Database.h"

namespace {

using backend_test::Answer;
using backend_test::ChildProcess;
using backend_test::Post;
using backend_test::RunCommand;
using backend_test::TempDir;

constexpr const char* kStore = "moravel-backend.sqlite";
// What the system says when a write goes past the limit.
constexpr const char* kReason = "File too large";

// Fills the string with seven consecutive characters over and over, so Bytes(9, 'a') is
// "abcdefgab". A comparison then notices most shifts and cuts, not just a wrong length.
std::string Bytes(std::size_t size, char first) {
    std::string bytes(size, first);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(first + i % 7);
    return bytes;
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty bytes also
// catches a missing file.
std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted because a directory iterator gives no fixed order, and callers compare the whole list.
std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string IntegrityOf(const std::filesystem::path& dataDir) {
    backend::Database db(dataDir / kStore);
    backend::Statement& st = db.Prepared("PRAGMA integrity_check");
    return st.Step() ? st.Text(0) : "no answer";
}

TEST(FullDisk, AStartWithoutRoomForItsStoreFailsWithTheReasonAndMakesNoHalfStore) {
    // Too small for the store file, for its shared index, for the tables' commit.
    for (const std::uint64_t limit : {0u, 16u * 1024, 48u * 1024}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        // Each limit gets a fresh folder, so nothing left by a smaller limit can help the next
        // start.
        TempDir data;
        std::string output;
        int rc = 0;
        {
            ChildProcess serve(
                {"serve", "--data", data.Path().string(), "--port", "0", "--no-admin"}, true,
                limit);
            // Reading to the end comes before Stop, so that the service can fail by itself. The
            // exit code 1 expected below is its own and not the result of the kill signal.
            output = serve.ReadToEnd();
            rc = serve.Stop(SIGKILL);
        }
        // A failed start has to exit with 1, never announce an address, and name both the store
        // file and the system's reason.
        EXPECT_EQ(rc, 1) << output;
        EXPECT_EQ(output.find("listening"), std::string::npos) << output;
        EXPECT_NE(output.find((data.Path() / kStore).string()), std::string::npos) << output;
        EXPECT_NE(output.find(kReason), std::string::npos) << output;
        EXPECT_EQ(output.find("migrated"), std::string::npos) << "told of tables never made\n"
                                                              << output;
        EXPECT_EQ(output.find("rolling back"), std::string::npos) << output;

        // With room, the store left behind is made and used as if new.
        const auto [statsRc, stats] = RunCommand({"stats", "--data", data.Path().string()}, true);
        EXPECT_EQ(statsRc, 0) << stats;
        // The pattern wants a whole row with the count 0. That shows the table exists now, which
        // the failed start could not manage, and that it is empty.
        EXPECT_TRUE(std::regex_search(stats, std::regex(R"((^|\n)kl_stats_sessions +0\n)")))
            << stats;
        EXPECT_EQ(IntegrityOf(data.Path()), "ok");
    }
}

// The first file has 1000 bytes and is published without a limit. The second has 307,200 bytes, so
// under a limit of 65,536 its copy has to break off part way, after writing has begun.
TEST(FullDisk, APublishWithoutRoomKeepsTheOldVersionWholeAndNoPartialCopy) {
    TempDir dir;
    const auto data = dir.Path() / "data";
    const auto first = dir.Path() / "first.bin";
    const auto second = dir.Path() / "second.bin";
    const std::string firstBytes = Bytes(1000, 'a');
    std::ofstream(first, std::ios::binary) << firstBytes;
    std::ofstream(second, std::ios::binary) << Bytes(300 * 1024, 'k');
    // Kept in a variable because the same command runs twice, first under the limit and then
    // without it, so that room is the only difference between the runs.
    const std::vector<std::string> publishSecond = {
        "publish-content", "--data", data.string(), "--file", second.string(), "--uuid", "dish"};
    {
        const auto [rc, output] =
            RunCommand({"publish-content", "--data", data.string(), "--file", first.string(),
                        "--bundle", "com.example.full", "--uuid", "dish"},
                       true);
        ASSERT_EQ(rc, 0) << output;
    }

    const auto [rc, output] = RunCommand(publishSecond, true, 64 * 1024);
    EXPECT_NE(rc, 0) << output;
    EXPECT_NE(output.find("writing " + (data / "content").string()), std::string::npos) << output;
    EXPECT_NE(output.find(kReason), std::string::npos) << output;
    // The whole listing is compared, so a cut "dish.v2" or a leftover temporary file under any
    // name fails here.
    EXPECT_EQ(FilesIn(data / "content"), std::vector<std::string>{"dish.v1"});
    EXPECT_EQ(Read(data / "content" / "dish.v1"), firstBytes);
    {
        // The store must agree with the folder: version 1 is still the one it finds. The block
        // closes this store before the next command opens the same data.
        backend::Store store(data);
        const auto listed = store.FindContent("dish");
        ASSERT_TRUE(listed.has_value());
        EXPECT_EQ(listed->version, 1);
    }

    // The failed copy blocks nothing once there is room.
    const auto [againRc, again] = RunCommand(publishSecond, true);
    EXPECT_EQ(againRc, 0) << again;
    // Version 2 and not 3: the failed attempt did not use up a number.
    EXPECT_NE(again.find("published dish version 2"), std::string::npos) << again;
}

// Runs one service through three phases: it stores records until the limit refuses three, then the
// limit is lifted while it runs, then the refused keys and ten new ones are sent. After the
// service has stopped, its store is read directly to compare what it holds with what it answered.
TEST(FullDisk, StatsThatCannotBeStoredAreRefusedWithTheReasonAndRoomBackNeedsNoRestart) {
    TempDir data;
    const std::string dataDir = data.Path().string();
    // Room for the store, not for many records.
    ChildProcess serve({"serve", "--data", dataDir, "--port", "0", "--no-admin", "--quiet"}, false,
                       256 * 1024);
    // The service prints this line once it can be reached. With port 0 the address is not known
    // beforehand, so it is taken from here: "listening " has ten characters, and the rest is the
    // URL.
    const std::string line = serve.ReadLine();
    ASSERT_EQ(line.rfind("listening ", 0), 0u) << line;
    const std::string api = line.substr(10) + "/kelmoApi/statsCrateNew";
    // Makes each record large enough to reach the limit soon. 400 records would carry 2,400,000
    // bytes of padding against a limit of 262,144 bytes per file.
    const std::string padding = Bytes(6000, 'p');
    const auto send = [&](const std::string& key) {
        return Post(api, backend_test::Encode({{"session_UUID", key}, {"bundle_ID", padding}}));
    };

    std::vector<std::string> stored;
    std::vector<std::string> refused;
    // Stops at the third refusal; the bound of 400 keeps the test from running on if the limit
    // never takes effect.
    for (int i = 0; i < 400 && refused.size() < 3; ++i) {
        const std::string key = "before-" + std::to_string(i);
        const auto result = send(key);
        const auto answer = Answer(result);
        // Without a readable answer there is nothing to index. Leaving the loop here means fewer
        // than three refusals, so the assertion after it reports the failure.
        if (answer.is_null()) break;
        if (answer["success"].get<bool>()) {
            EXPECT_EQ(result.status, 200);
            stored.push_back(key);
            continue;
        }
        EXPECT_EQ(result.status, 500) << result.body;
        EXPECT_NE(answer["error"].get<std::string>().find(kReason), std::string::npos)
            << result.body;
        // Refused keys are kept to be sent again later, which shows whether a refusal left part of
        // a record behind.
        refused.push_back(key);
    }
    ASSERT_FALSE(stored.empty());
    ASSERT_EQ(refused.size(), 3u) << "the limit was never reached";

    // Changes the limit of the running process. The same service has to recover, so it must not be
    // restarted here.
    serve.SetFileSizeLimit(std::nullopt);
    for (int i = 0; i < 10; ++i) refused.push_back("after-" + std::to_string(i));
    for (const auto& key : refused) {
        const auto result = send(key);
        EXPECT_TRUE(Answer(result)["success"].get<bool>()) << key << ": " << result.body;
        stored.push_back(key);
    }
    // The service has to end cleanly before its store file is opened below, so that the checks see
    // its final state.
    EXPECT_EQ(serve.Stop(SIGTERM), 0);

    EXPECT_EQ(IntegrityOf(data.Path()), "ok");
    backend::Database db(data.Path() / kStore);
    std::map<std::string, std::int64_t> deliveries;
    backend::Statement& rows =
        db.Prepared("SELECT session_UUID, deliveries FROM kl_stats_sessions");
    while (rows.Step()) deliveries[rows.Text(0)] = rows.Int(1);
    // Equal sizes mean that there is no row beyond the ones answered as stored. This must come
    // before the loop, since looking up a missing key with [] adds it to the map.
    EXPECT_EQ(deliveries.size(), stored.size());
    // A stored record that was lost reads as 0 here and a doubled one as 2, so both fail.
    for (const auto& key : stored) {
        // A refused record left nothing behind: its next delivery is its first.
        EXPECT_EQ(deliveries[key], 1) << key;
    }
}

}  // namespace
