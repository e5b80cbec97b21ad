/*
 * Simulates positioning from the device profile. One file-wide state holds whether and when the
 * service started, and the status is worked out from it and the profile at each query, so no timer
 * or callback is involved. LastData asks Status first, so a position appears only once start-up
 * has run its time without failing.
 */
#include "engine/location/LocationService.h"

#include <chrono>
#include <optional>

#include "engine/core/Engine.h"
#include "engine/platform/Device.h"

namespace engine {

namespace {

struct State {
    bool started = false;
    double startedAt = 0;
    std::optional<double> firstFix;  // wall-clock time stamp of the first report
};
State g_State;

double AppTime() {
    Engine* e = Engine::TryGet();
    return e ? e->Time() : 0.0;
}

double WallClockSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

bool LocationService::IsEnabledByUser() {
    return Device::Location().enabledByUser.value_or(false);
}

void LocationService::Start() {
    // A repeated Start keeps the first start time; restarting the clock here would let a caller
    // that polls Start hold the service in Initializing.
    if (g_State.started) return;
    g_State = {};
    g_State.started = true;
    g_State.startedAt = AppTime();
}

void LocationService::Stop() {
    g_State = {};
}

void LocationService::Reset() {
    g_State = {};
}

LocationServiceStatus LocationService::Status() {
    if (!g_State.started) return LocationServiceStatus::Stopped;
    const LocationProfile& p = Device::Location();
    // With initSeconds 2 and a start at 10, app time 11.5 is still Initializing and 12 is not.
    // Failure shows only after this wait.
    if (AppTime() - g_State.startedAt < p.initSeconds.value_or(0.0))
        return LocationServiceStatus::Initializing;
    return p.fails.value_or(false) ? LocationServiceStatus::Failed : LocationServiceStatus::Running;
}

LocationInfo LocationService::LastData() {
    if (Status() != LocationServiceStatus::Running) return {};
    const LocationProfile& p = Device::Location();
    // Kept until Stop or Reset, so repeated reads without a profile time stamp report one steady
    // time.
    if (!g_State.firstFix) g_State.firstFix = WallClockSeconds();
    LocationInfo info;
    info.latitude = static_cast<float>(p.latitude.value_or(0.0));
    info.longitude = static_cast<float>(p.longitude.value_or(0.0));
    info.altitude = static_cast<float>(p.altitude.value_or(0.0));
    info.horizontalAccuracy = static_cast<float>(p.horizontalAccuracy.value_or(0.0));
    info.timestamp = p.timestamp.value_or(*g_State.firstFix);
    return info;
}

}  // namespace engine
