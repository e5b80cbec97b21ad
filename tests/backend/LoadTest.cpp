// Many devices uploading at once, each sending its session twice as the
// app does after a failed upload: the store ends with one copy of each.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "BackendTestKit.h"
#include "backend/Database.h"

namespace {

using backend_test::Encode;

// Each device is uploaded twice, so 2 * 32 = 64 threads and connections run against a server set
// to four threads.
constexpr int kDevices = 32;
constexpr int kEvents = 50;

TEST(Load, ConcurrentDevicesSendingTwiceLeaveExactlyOneCopyOfEachRecord) {
    backend_test::TestServer server([](backend::ServerOptions& o) { o.threads = 4; });
    // Atomic because the 64 upload threads all add to it; they only count, and the main thread
    // judges the total after the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> devices;
    // Each device's two uploads run side by side on two connections, so the
    // same records race each other into the store.
    for (int upload = 0; upload < 2 * kDevices; ++upload) {
        // Uploads 0 and 1 are both device 0, and 62 and 63 are device 31. The number is computed
        // into the lambda's own copy, since the loop variable changes while the thread runs.
        devices.emplace_back([&, d = upload / 2] {
            backend_test::Client client;  // one keep-alive connection per device
            const std::string session = "session-" + std::to_string(d);
            const auto send = [&](const std::string& function, const std::string& body) {
                const auto result = client.Post(server.Api(function), body);
                // With exceptions off, a body that is not JSON gives a discarded value, which
                // fails is_object() below. A parse exception leaving the thread would end the
                // whole test program.
                const auto answer = nlohmann::json::parse(result.body, nullptr, false);
                if (result.status != 200 || !answer.is_object() ||
                    !answer.value("success", false)) {
                    ++failures;
                }
            };
            {
                send("statsAddUpdateUser",
                     Encode({{"user_UUID", "user-" + std::to_string(d)}, {"email", "a@b.c"}}));
                send("statsCrateNew", Encode({{"session_UUID", session},
                                              {"device_UUID", "device-" + std::to_string(d)}}));
                send("statsAddUpdateHardware",
                     Encode({{"deviceUniqueIdentifier", "device-" + std::to_string(d)}}));
                for (int e = 0; e < kEvents; ++e) {
                    // Fifty events split 17, 17 and 16 over the three tables: event 0 is a
                    // localization event, 1 an app event, 2 a user event, 3 a localization event
                    // again.
                    const char* table = e % 3 == 0   ? "kl_stats_localization_events"
                                        : e % 3 == 1 ? "kl_stats_app_events"
                                                     : "kl_stats_user_events";
                    // Both uploads of a device build the same identifiers, such as
                    // "session-3-event-7", and that is what lets the store recognise the second
                    // copy.
                    send("statsAddEvent",
                         Encode({{"session_UUID", session},
                                 {"event_UUID", session + "-event-" + std::to_string(e)},
                                 {"event_time", std::to_string(e)},
                                 {"table_name", table}}));
                }
            }
        });
    }
    // The threads hold references to the server and the counter, so all must end before either is
    // read or destroyed.
    for (auto& device : devices) device.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(server.Count("kl_stats_sessions"), kDevices);
    EXPECT_EQ(server.Count("kl_stats_users"), kDevices);
    EXPECT_EQ(server.Count("kl_stats_hardware"), kDevices);
    // 32 * 50 = 1600 events, from 544, 544 and 512 in the three tables.
    EXPECT_EQ(server.Count("kl_stats_localization_events") + server.Count("kl_stats_app_events") +
                  server.Count("kl_stats_user_events"),
              kDevices * kEvents);
    // Every record heard twice, stored once.
    for (const char* table :
         {"kl_stats_sessions", "kl_stats_users", "kl_stats_hardware",
          "kl_stats_localization_events", "kl_stats_app_events", "kl_stats_user_events"}) {
        backend::Database db(server.DataDir() / "moravel-backend.sqlite");
        // A delivery lost in the race would leave a row at 1. The table name is spliced in because
        // SQL parameters can stand for values but not for tables.
        auto& st =
            db.Prepared(std::string("SELECT COUNT(*) FROM ") + table + " WHERE deliveries <> 2");
        ASSERT_TRUE(st.Step());
        EXPECT_EQ(st.Int(0), 0) << table;
    }
}

}  // namespace
