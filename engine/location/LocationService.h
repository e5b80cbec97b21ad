#pragma once
// The device location service, driven by the device profile's "location"
// values. The host has no positioning hardware, so without a profile the
// user is taken to have location turned off. Start-up takes the profile's
// initSeconds of app time; it then runs (or fails, with "fails": true).
// A value the profile leaves out reads as 0, the time stamp as the moment
// the position was first reported. Main thread only.

namespace engine {

enum class LocationServiceStatus { Stopped = 0, Initializing = 1, Running = 2, Failed = 3 };

struct LocationInfo {
    float latitude = 0;
    float longitude = 0;
    float altitude = 0;
    float horizontalAccuracy = 0;
    double timestamp = 0;  // seconds since 1970-01-01 UTC
};

class LocationService {
public:
    static bool IsEnabledByUser();
    static void Start();
    static void Stop();
    static LocationServiceStatus Status();
    // The last position; all zero unless the service is running.
    static LocationInfo LastData();
    // Back to stopped, for tests.
    static void Reset();
};

}  // namespace engine
