#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "api/DeviceData.h"

namespace Kelmo::API {

// Describes the device and the running app for analytics, as texts.
class DeviceInfoCollector {
public:
    // Reads the platform anew on each call: a new, independent tree.
    static DeviceData GetDeviceData();

    // The identifier sent as the device's: never the machine id itself,
    // which the host asks apps not to expose. HMAC-SHA256 of the machine id
    // keyed with the package identifier, the first 16 bytes in lower-case
    // hex, so two apps on one machine cannot match their users. Without a
    // machine id, a random id made once and kept in the stored settings.
    static std::string DeviceIdentifier();
    static std::string KeyedDeviceId(std::string_view machineId, std::string_view packageId);
    // Where the machine id is read from, first readable one wins (tests).
    static void SetMachineIdFiles(std::vector<std::filesystem::path> files);

    static inline const std::string kStoredDeviceIdKey = "ANALYTICS_DEVICE_ID";
    // Graphics texts when the host names no graphics device.
    static inline const std::string kNoGraphicsVendor = "Unknown vendor";
};

}  // namespace Kelmo::API
