// A process killed while it saves the analytics file must leave either no
// file (before the first save), the previous complete one or the new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>

#include "analytics/AnalyticsFixture.h"
#include "analytics/Datacollector.h"
#include "api/AnalyticsJson.h"
#include "engine/platform/Files.h"

using namespace Kelmo::API;
namespace fs = std::filesystem;

namespace {

AnalyticsCollection Sessions(int sessions, int events, const std::string& tag) {
    AnalyticsCollection c;
    for (int s = 0; s < sessions; ++s) {
        KelmoAnalytics& a = c.collection.emplace_back("2024-03-01 10:00:00");
        a.deviceData.hardwareInformations.deviceModel = tag;
        for (int e = 0; e < events; ++e)
            a.CollectApplicationEvent(tag, "event " + std::to_string(e), nullptr);
    }
    return c;
}

// Kills a child that saves version k % 2 on its save number k, and checks what
// `file` holds afterwards. The two versions differ in size, so a mix of them
// cannot parse as either.
void KillDuringSaves(const fs::path& file, const std::string (&texts)[2],
                     const std::function<void(unsigned)>& save) {
    std::mt19937 random(20240301);
    int sawAbsent = 0, sawWhole = 0;
    for (int round = 0; round < 40; ++round) {
        fs::remove(file);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            for (unsigned k = 0;; ++k) {
                const char mark = 's';
                if (::write(pipeFds[1], &mark, 1) != 1) ::_exit(2);
                save(k);
            }
        }
        ::close(pipeFds[1]);
        // Kill during save number `saves` (0: the first one), after a seeded
        // delay that spreads the kills over the steps of the save.
        const int saves = static_cast<int>(random() % 4);
        const auto delay = std::chrono::microseconds(random() % 4000);
        char mark;
        for (int k = 0; k <= saves; ++k) ASSERT_EQ(::read(pipeFds[0], &mark, 1), 1);
        const auto until = std::chrono::steady_clock::now() + delay;
        while (std::chrono::steady_clock::now() < until) {
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(pipeFds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own in round " << round;

        auto text = engine::Files::ReadAll(file);
        if (!text) {
            EXPECT_EQ(saves, 0) << "the file vanished after a complete save, round " << round;
            ++sawAbsent;
            continue;
        }
        ++sawWhole;
        EXPECT_TRUE(*text == texts[0] || *text == texts[1]) << "a torn file in round " << round;
        EXPECT_TRUE(AnalyticsJson::Read(*text).ok) << "round " << round;
    }
    EXPECT_GT(sawWhole, 0);
}

TEST(AnalyticsCrash, KilledDuringSavesLeavesAWholeFile) {
    const fs::path dir =
        fs::temp_directory_path() / ("moravel-crash-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "JsonAnalytics.json";
    const std::string texts[2] = {AnalyticsJson::Write(Sessions(30, 200, "A")),
                                  AnalyticsJson::Write(Sessions(45, 150, "B"))};
    KillDuringSaves(file, texts,
                    [&](unsigned k) { engine::Files::WriteWhole(file, texts[k % 2]); });
    fs::remove_all(dir);
}

// The collector's own save after a failed upload, not only the file helper.
class AnalyticsCrashTest : public analyticstest::AnalyticsTest {};

TEST_F(AnalyticsCrashTest, KilledWhileTheCollectorSavesLeavesAWholeFile) {
    LoadScene();
    m_Engine->Step();
    Datacollector* c = Datacollector::self.Get();
    ASSERT_NE(c, nullptr);
    const AnalyticsCollection versions[2] = {Sessions(30, 200, "A"), Sessions(45, 150, "B")};
    std::string texts[2];
    for (int k = 0; k < 2; ++k) {
        c->kelmoAnalyticsCollection = versions[k];
        texts[k] = c->PendingJson();
    }
    KillDuringSaves(AnalyticsFile(), texts, [&](unsigned k) {
        c->kelmoAnalyticsCollection = versions[k % 2];
        c->SaveToDisk();
    });
}

}  // namespace
