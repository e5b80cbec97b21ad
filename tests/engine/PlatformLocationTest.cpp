#include <gtest/gtest.h>

#include "engine/core/Engine.h"
#include "engine/location/LocationService.h"
#include "engine/platform/Device.h"

using engine::Device;
using engine::LocationService;
using Status = engine::LocationServiceStatus;

namespace {

class PlatformLocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        Device::Reset();
        LocationService::Reset();
        e.SetClock(engine::ClockMode::Virtual, 0.1);
    }
    void TearDown() override {
        LocationService::Reset();
        Device::Reset();
    }
    engine::Engine e;
};

// The host has no positioning hardware: a run without a location profile
// must not claim a position of its own (the app would record 0, 0 as a
// device fix instead of asking GeoIP).
TEST_F(PlatformLocationTest, WithoutAProfileLocationIsOff) {
    EXPECT_FALSE(LocationService::IsEnabledByUser());
    ASSERT_TRUE(Device::LoadFromText(R"({"location": {"initSeconds": 1}})"));
    EXPECT_FALSE(LocationService::IsEnabledByUser());
    ASSERT_TRUE(Device::LoadFromText(R"({"location": {"enabledByUser": true}})"));
    EXPECT_TRUE(LocationService::IsEnabledByUser());
}

TEST_F(PlatformLocationTest, StartsAfterItsInitTimeAndGivesAPositionOnlyWhileRunning) {
    ASSERT_TRUE(Device::LoadFromText(R"({"location": {"enabledByUser": true, "initSeconds": 2,
        "latitude": 45.5, "longitude": 9.25, "altitude": 120, "horizontalAccuracy": 5}})"));
    EXPECT_EQ(LocationService::Status(), Status::Stopped);
    LocationService::Start();
    e.RunSeconds(1.5);
    EXPECT_EQ(LocationService::Status(), Status::Initializing);
    EXPECT_EQ(LocationService::LastData().latitude, 0.0f) << "no fix while initialising";
    // Asking again while it starts up does not begin the wait anew.
    LocationService::Start();
    e.RunSeconds(1);
    ASSERT_EQ(LocationService::Status(), Status::Running);
    const engine::LocationInfo fix = LocationService::LastData();
    EXPECT_EQ(fix.latitude, 45.5f);
    EXPECT_EQ(fix.longitude, 9.25f);
    EXPECT_EQ(fix.altitude, 120.0f);
    EXPECT_EQ(fix.horizontalAccuracy, 5.0f);
    EXPECT_GT(fix.timestamp, 0);
    LocationService::Stop();
    EXPECT_EQ(LocationService::Status(), Status::Stopped);
    EXPECT_EQ(LocationService::LastData().latitude, 0.0f);
}

}  // namespace
