/*
 * Holds the description of a device and of the app running on it as plain text fields, grouped
 * into a hardware and a software record that DeviceData joins. The records compare field by field,
 * and the member lists in AnalyticsJson.cpp carry them to and from JSON.
 */
#pragma once
#include <string>

namespace Kelmo::API {

// Every member is text: the platform's values as they were reported.
class HardwareInformation {
public:
    // A field added here must also be added to this record's Members overload in
    // AnalyticsJson.cpp; otherwise the code still compiles, but the field is neither saved nor
    // read back.
    std::string deviceModel;
    std::string deviceName;
    std::string deviceType;
    std::string deviceUniqueIdentifier;
    std::string graphicsDeviceID;
    std::string graphicsDeviceName;
    std::string graphicsDeviceType;
    std::string graphicsDeviceVendor;
    std::string graphicsDeviceVendorID;
    std::string graphicsDeviceVersion;
    std::string graphicsMemorySize;
    std::string graphicsMultiThreaded;
    std::string graphicsShaderLevel;
    std::string maxTextureSize;
    std::string npotSupport;
    std::string processorCount;
    std::string processorFrequency;
    std::string processorType;
    std::string supportedRenderTargetCount;
    std::string supports2DArrayTextures;
    std::string supports3DTextures;
    std::string supportsAccelerometer;
    std::string supportsAudio;
    std::string supportsComputeShaders;
    std::string supportsGyroscope;
    std::string supportsImageEffects;
    std::string supportsInstancing;
    std::string supportsLocationService;
    std::string supportsMotionVectors;
    std::string supportsRawShadowDepthSampling;
    std::string supportsRenderTextures;
    std::string supportsRenderToCubemap;
    std::string supportsShadows;
    std::string supportsSparseTextures;
    std::string supportsStencil;
    std::string supportsVibration;
    std::string systemMemorySize;

    // Compares the texts exactly, so "True" and "true" count as different values even where they
    // mean the same.
    bool operator==(const HardwareInformation&) const = default;
};

class SoftwareInformation {
public:
    std::string operatingSystem;
    std::string unsupportedIdentifier;
    std::string bundleIdentifier;
    std::string companyName;
    std::string genuine;
    std::string genuineCheckAvailable;
    std::string installMode;
    std::string platform;
    std::string productName;
    std::string runInBackground;
    std::string systemLanguage;
    std::string engineVersion;
    std::string version;

    // Names one build of one app on one system; the device and the user do
    // not enter it.
    std::string software_UUID() const;

    // Covers every field above, not just those that software_UUID uses.
    bool operator==(const SoftwareInformation&) const = default;
};

class DeviceData {
public:
    HardwareInformation hardwareInformations;
    SoftwareInformation softwareInformations;

    DeviceData() = default;
    // Takes both records by value and moves them in, so a caller that passes temporaries pays for
    // no string copies.
    DeviceData(HardwareInformation hardware, SoftwareInformation software)
        : hardwareInformations(std::move(hardware)), softwareInformations(std::move(software)) {}

    // Equal only when both the hardware and the software records are equal.
    bool operator==(const DeviceData&) const = default;
};

}  // namespace Kelmo::API
