/*
 * Exercises two sources of session data: tracker components, which record when their content is
 * seen and lost, and the collector that describes the device. Tracker tests load a scene, start
 * and stop tracking by call or by moving an object, and read the events from the session held by
 * Datacollector::self. Device tests feed a profile text and machine id files to the collector and
 * compare the record it builds. Profile, stored settings and the file list are shared across the
 * process, so the device fixture sets up and resets them around every test.
 */
#include <fstream>
#include <regex>

#include "analytics/AnalyticsFixture.h"
#include "analytics/Datacollector.h"
#include "analytics/DeviceInfoCollector.h"
#include "app/TrackerBehaviour.h"
#include "engine/platform/Device.h"
#include "engine/platform/StoredSettings.h"

using namespace Kelmo::API;
using analyticstest::AnalyticsTest;

namespace {

class TrackerBehaviourTest : public AnalyticsTest {
protected:
    // Splices uuid straight into the scene's JSON, so it must not contain quotes or backslashes.
    // The scene is stepped once before the component is looked up.
    TrackerBehaviour* Tracker(const std::string& uuid) {
        LoadScene(
            true,
            R"({"name": "Content", "components": [{"type": "TrackerBehaviour", "fields": {"UUID": ")" +
                uuid + R"("}}]})");
        m_Engine->Step();
        return m_Engine->FindObjectOfType<TrackerBehaviour>();
    }
};

// Three sightings give 3 x 2 = 6 events, but one meta: the UUID is the same each time, so
// collecting it again must not add a second entry.
TEST_F(TrackerBehaviourTest, EachSightingAddsStartAndStopEventsSharingOneMeta) {
    TrackerBehaviour* t = Tracker("kitchen_01");
    ASSERT_NE(t, nullptr);
    for (int k = 0; k < 3; ++k) {
        t->StartTracking();
        t->EndTracking();
    }
    const KelmoAnalytics& s = Datacollector::self.Get()->kelmoAnalytics;
    ASSERT_EQ(s.userEventCollection.collection.size(), 6u);
    for (size_t k = 0; k < 6; ++k) {
        const UserEvent& e = s.userEventCollection.collection[k];
        // Events keep the order of the calls, so even positions are starts and odd ones are stops.
        const bool start = k % 2 == 0;
        EXPECT_EQ(e.action, start ? AnalyticsAction::open : AnalyticsAction::close);
        EXPECT_EQ(e.description, start ? "Start Marker Tracking" : "Stop Marker Tracking");
        EXPECT_EQ(e.uiType, UserInterfaceType::camera);
        EXPECT_EQ(e.metaUUID, "com.kelmo.moravel_kitchen_01");
    }
    ASSERT_EQ(s.metaCollection.collection.size(), 1u);
    // The meta's id is the bundle identifier, an underscore and the tracker's UUID; its value is
    // the bare UUID. Events refer to the long form.
    EXPECT_EQ(s.metaCollection.collection[0],
              KelmoMeta("com.kelmo.moravel_kitchen_01", "", "name", "kitchen_01"));
    EXPECT_EQ(m_Log->Count("START TRACKING :"), 3u);
    EXPECT_EQ(m_Log->Count("STOP TRACKING :"), 3u);
}

// The scene calls nothing: only the renderer coming into and leaving the
// camera's view records the events.
TEST_F(TrackerBehaviourTest, ComingIntoAndLeavingTheViewRecordsStartThenStop) {
    // The content sits half a unit in front of the camera, which is left at its default position,
    // and is small enough to fit into the 60 degree view.
    LoadScene(true, R"({"name": "Cam", "components": [{"type": "Render.Camera",
                          "fields": {"fieldOfView": 60, "aspect": 1}}]},
                      {"name": "Content", "position": [0, 0, 0.5], "scale": [0.1, 0.1, 0.1],
                       "components": [{"type": "Render.MeshRenderer"},
                                      {"type": "TrackerBehaviour", "fields": {"UUID": "k1"}}]})");
    m_Engine->Step();
    m_Engine->Step();
    // A reference to the live list, not a copy, so the size check after the move sees the event
    // added in between.
    const auto& events = Datacollector::self.Get()->kelmoAnalytics.userEventCollection.collection;
    // Two frames have passed with one event to show for it: staying in view does not record a
    // start per frame.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].action, AnalyticsAction::open);
    m_Engine->FindObject("Content")->SetPosition({0, 0, -1});  // behind the camera
    m_Engine->Step();
    m_Engine->Step();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].action, AnalyticsAction::close);
    EXPECT_EQ(events[1].description, "Stop Marker Tracking");
}

// An empty UUID is accepted. The underscore stays, which leaves "com.kelmo.moravel_" as the id, so
// all trackers without a UUID would share one meta.
TEST_F(TrackerBehaviourTest, AnEmptyUuidNamesTheBundleAlone) {
    TrackerBehaviour* t = Tracker("");
    t->StartTracking();
    const KelmoAnalytics& s = Datacollector::self.Get()->kelmoAnalytics;
    ASSERT_EQ(s.metaCollection.collection.size(), 1u);
    EXPECT_EQ(s.metaCollection.collection[0], KelmoMeta("com.kelmo.moravel_", "", "name", ""));
}

class DeviceInfoTest : public ::testing::Test {
protected:
    // The process id in the folder name keeps test processes running side by side from deleting
    // each other's files.
    void SetUp() override {
        engine::StoredSettings::OpenInMemory();
        m_Dir = std::filesystem::temp_directory_path() /
                ("moravel-devid-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_Dir);
    }
    // Puts back the two usual Linux locations and clears the profile, as both outlive the test
    // object. Later tests would otherwise look for an id in the folder removed here.
    void TearDown() override {
        DeviceInfoCollector::SetMachineIdFiles({"/etc/machine-id", "/var/lib/dbus/machine-id"});
        engine::Device::Reset();
        std::filesystem::remove_all(m_Dir);
    }
    std::filesystem::path m_Dir;
};

TEST_F(DeviceInfoTest, FillsItsFieldsFromTheProfileAndTheHost) {
    ASSERT_TRUE(engine::Device::LoadFromText(R"({"platform": "Android", "deviceType": "Handheld",
        "deviceModel": "Tablet 10", "deviceName": "Kitchen tablet", "language": "Italian",
        "app": {"identifier": "com.kelmo.moravel", "version": "1.3.0", "productName": "Moravel",
                "companyName": "Kelmo", "installMode": "Store"}})"));
    // Reading twice must give equal records, which also means the device identifier does not
    // change between calls.
    const DeviceData a = DeviceInfoCollector::GetDeviceData();
    const DeviceData b = DeviceInfoCollector::GetDeviceData();
    EXPECT_EQ(a, b);
    const HardwareInformation& hw = a.hardwareInformations;
    EXPECT_EQ(hw.deviceModel, "Tablet 10");
    EXPECT_EQ(hw.deviceName, "Kitchen tablet");
    EXPECT_EQ(hw.deviceType, "Handheld");
    // The processor count must be a whole number of at least 1, while the memory size below may be
    // 0. Both are kept as text.
    EXPECT_TRUE(std::regex_match(hw.processorCount, std::regex("[1-9][0-9]*")))
        << hw.processorCount;
    EXPECT_TRUE(std::regex_match(hw.systemMemorySize, std::regex("[0-9]+"))) << hw.systemMemorySize;
    EXPECT_FALSE(hw.processorType.empty());
    EXPECT_FALSE(hw.graphicsDeviceName.empty());
    EXPECT_FALSE(hw.graphicsDeviceVendor.empty());
    // Members the collector does not fill stay empty, so a reader can tell "not known" from a real
    // "0" or "False".
    for (const std::string* unfilled :
         {&hw.graphicsDeviceVersion, &hw.npotSupport, &hw.supportsAudio, &hw.supportsVibration,
          &hw.maxTextureSize})
        EXPECT_EQ(*unfilled, "");
    const SoftwareInformation& sw = a.softwareInformations;
    EXPECT_EQ(sw.bundleIdentifier, "com.kelmo.moravel");
    EXPECT_EQ(sw.platform, "Android");
    EXPECT_EQ(sw.systemLanguage, "Italian");
    EXPECT_EQ(sw.installMode, "Store");
    EXPECT_EQ(sw.version, "1.3.0");
    EXPECT_EQ(sw.companyName, "Kelmo");
    EXPECT_EQ(sw.productName, "Moravel");
    // Flags are stored as the words "True" and "False"; the test accepts either and rejects other
    // text, including an empty one.
    EXPECT_TRUE(sw.genuine == "True" || sw.genuine == "False");
    EXPECT_FALSE(sw.operatingSystem.empty());
    EXPECT_EQ(sw.unsupportedIdentifier, "");
    EXPECT_EQ(sw.runInBackground, "");
}

TEST_F(DeviceInfoTest, TheDeviceIdIsAKeyedHashOfTheMachineIdNeverTheIdItself) {
    const auto file = m_Dir / "machine-id";
    {
        // The inner block closes the stream, which flushes the text to disk before the collector
        // reads the file.
        std::ofstream out(file);
        out << "0123456789abcdef0123456789abcdef\n";
    }
    // The first path does not exist, so the collector has to go on to the second. The file ends in
    // a newline and the expected hash is of the text without it, so the line end must be stripped
    // before hashing.
    DeviceInfoCollector::SetMachineIdFiles({m_Dir / "missing", file});
    // HMAC-SHA256(key "com.kelmo.moravel", machine id), first 16 bytes.
    EXPECT_EQ(
        DeviceInfoCollector::KeyedDeviceId("0123456789abcdef0123456789abcdef", "com.kelmo.moravel"),
        "e98232b340b816cd4ac5333d76fae3b0");
    // The profile gives no deviceUniqueIdentifier, so the id comes from the machine id, with the
    // app identifier as the key.
    ASSERT_TRUE(engine::Device::LoadFromText(R"({"app": {"identifier": "com.kelmo.moravel"}})"));
    const std::string id = DeviceInfoCollector::DeviceIdentifier();
    EXPECT_EQ(id, "e98232b340b816cd4ac5333d76fae3b0");
    EXPECT_EQ(DeviceInfoCollector::GetDeviceData().hardwareInformations.deviceUniqueIdentifier, id);
    // Only the app identifier changes, the file stays the same; a different result shows that the
    // identifier takes part in the hash.
    ASSERT_TRUE(engine::Device::LoadFromText(R"({"app": {"identifier": "com.other.app"}})"));
    EXPECT_NE(DeviceInfoCollector::DeviceIdentifier(), id) << "two apps must not share the id";
}

// The first call makes 32 lower-case hex digits, the same shape as the keyed hash, and saves them
// under kStoredDeviceIdKey for later calls to return.
TEST_F(DeviceInfoTest, WithoutAMachineIdARandomIdIsMadeOnceAndKept) {
    DeviceInfoCollector::SetMachineIdFiles({m_Dir / "missing"});
    const std::string first = DeviceInfoCollector::DeviceIdentifier();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{32}"))) << first;
    EXPECT_EQ(DeviceInfoCollector::DeviceIdentifier(), first);
    EXPECT_EQ(engine::StoredSettings::GetString(DeviceInfoCollector::kStoredDeviceIdKey), first);
    // Opening a new store drops the saved id. A different id afterwards shows that the collector
    // relies on the store and keeps no copy of its own.
    engine::StoredSettings::OpenInMemory();
    EXPECT_NE(DeviceInfoCollector::DeviceIdentifier(), first);
}

// The profile's value is returned unchanged, neither hashed nor forced into 32 hex digits, and
// wins over the other sources.
TEST_F(DeviceInfoTest, TheProfilesIdentifierOverridesTheHostsAndIsSentAsGiven) {
    ASSERT_TRUE(engine::Device::LoadFromText(R"({"deviceUniqueIdentifier": "bench-device-7"})"));
    EXPECT_EQ(DeviceInfoCollector::DeviceIdentifier(), "bench-device-7");
    EXPECT_EQ(DeviceInfoCollector::GetDeviceData().hardwareInformations.deviceUniqueIdentifier,
              "bench-device-7");
}

}  // namespace
