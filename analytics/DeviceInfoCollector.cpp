/*
 * Gathers facts about the hardware and the running app into one DeviceData tree. The device
 * identifier is derived in steps: DeviceIdentifier takes an override if there is one, otherwise
 * hashes the machine id through KeyedDeviceId, and without a machine id falls back on
 * StoredRandomId. The list of machine id files is shared state, so SetMachineIdFiles affects only
 * the identifiers asked for after it.
 */
#include "analytics/DeviceInfoCollector.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <fstream>

#include "engine/core/Log.h"
#include "engine/platform/Device.h"
#include "engine/platform/StoredSettings.h"

namespace Kelmo::API {

namespace {

std::vector<std::filesystem::path>& MachineIdFiles() {
    static std::vector<std::filesystem::path> files{"/etc/machine-id", "/var/lib/dbus/machine-id"};
    return files;
}

// Writes two digits per byte, high half first, so 0xAF becomes "af" and 16 bytes give 32
// characters.
std::string Hex(const unsigned char* bytes, size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (size_t k = 0; k < n; ++k) {
        out.push_back(kHex[bytes[k] >> 4]);
        out.push_back(kHex[bytes[k] & 0x0F]);
    }
    return out;
}

// Takes the first line of each file in turn, without trailing blanks; a file that cannot be
// opened, or whose first line is blank, passes the search on to the next. An empty result tells
// DeviceIdentifier that there is no machine id.
std::string ReadMachineId() {
    for (const auto& path : MachineIdFiles()) {
        std::ifstream in(path);
        if (!in) continue;
        std::string id;
        std::getline(in, id);
        while (!id.empty() && (id.back() == ' ' || id.back() == '\r' || id.back() == '\t'))
            id.pop_back();
        if (!id.empty()) return id;
    }
    return {};
}

std::string StoredRandomId() {
    std::string id = engine::StoredSettings::GetString(DeviceInfoCollector::kStoredDeviceIdKey);
    if (!id.empty()) return id;
    std::array<unsigned char, 16> bytes{};
    // RAND_bytes returns 1 on success. Any other result throws before SetString is reached, so a
    // failed draw is not stored as the identifier.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error(
            "no random bytes for the device identifier (OpenSSL RAND_bytes failed)");
    id = Hex(bytes.data(), bytes.size());
    if (!engine::StoredSettings::SetString(DeviceInfoCollector::kStoredDeviceIdKey, id))
        engine::Log::Warning(
            "the new device identifier could not be stored; the next run makes another");
    return id;
}

std::string BoolText(bool v) {
    return v ? "True" : "False";
}

}  // namespace

void DeviceInfoCollector::SetMachineIdFiles(std::vector<std::filesystem::path> files) {
    MachineIdFiles() = std::move(files);
}

std::string DeviceInfoCollector::KeyedDeviceId(std::string_view machineId,
                                               std::string_view packageId) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int size = 0;
    // The package identifier is the key and the machine id the message; swapping them would change
    // the identifiers. SHA-256 gives 32 bytes, of which 16 are kept, as many as StoredRandomId
    // draws, so both kinds are 32 hex characters long.
    if (!HMAC(EVP_sha256(), packageId.data(), static_cast<int>(packageId.size()),
              reinterpret_cast<const unsigned char*>(machineId.data()), machineId.size(),
              mac.data(), &size) ||
        size < 16)
        throw std::runtime_error("HMAC-SHA256 of the device identifier failed in OpenSSL");
    return Hex(mac.data(), 16);
}

std::string DeviceInfoCollector::DeviceIdentifier() {
    // The override is returned as it stands, without hashing. It comes first, so neither the
    // machine id files nor the stored settings are touched when it is set.
    if (auto forced = engine::Device::UniqueIdOverride()) return *forced;
    const std::string machineId = ReadMachineId();
    if (machineId.empty()) return StoredRandomId();
    return KeyedDeviceId(machineId, engine::Application::Identifier());
}

DeviceData DeviceInfoCollector::GetDeviceData() {
    using engine::Application;
    using engine::SystemInfo;
    HardwareInformation hw;
    hw.deviceModel = SystemInfo::DeviceModel();
    hw.deviceName = SystemInfo::DeviceName();
    hw.deviceType = engine::DeviceTypeName(SystemInfo::GetDeviceType());
    hw.deviceUniqueIdentifier = DeviceIdentifier();
    hw.graphicsDeviceID = std::to_string(SystemInfo::GraphicsDeviceID());
    hw.graphicsDeviceName = SystemInfo::GraphicsDeviceName();
    hw.graphicsDeviceType = SystemInfo::GraphicsDeviceType();
    hw.graphicsDeviceVendor = SystemInfo::GraphicsDeviceVendor();
    // Among the graphics texts just the vendor gets a substitute; the device name and type go out
    // as the platform gives them, even when empty.
    if (hw.graphicsDeviceVendor.empty()) hw.graphicsDeviceVendor = kNoGraphicsVendor;
    hw.graphicsDeviceVendorID = std::to_string(SystemInfo::GraphicsDeviceVendorID());
    hw.graphicsMemorySize = std::to_string(SystemInfo::GraphicsMemorySize());
    hw.systemMemorySize = std::to_string(SystemInfo::SystemMemorySize());
    hw.processorCount = std::to_string(SystemInfo::ProcessorCount());
    hw.processorFrequency = std::to_string(SystemInfo::ProcessorFrequency());
    hw.processorType = SystemInfo::ProcessorType();

    SoftwareInformation sw;
    sw.bundleIdentifier = Application::Identifier();
    sw.companyName = Application::CompanyName();
    sw.genuine = BoolText(Application::Genuine());
    sw.genuineCheckAvailable = BoolText(Application::GenuineCheckAvailable());
    sw.installMode = engine::InstallModeName(Application::GetInstallMode());
    sw.platform = Application::Platform();
    sw.productName = Application::ProductName();
    sw.operatingSystem = SystemInfo::OperatingSystem();
    sw.systemLanguage = engine::DeviceLanguageName(Application::SystemLanguage());
    sw.engineVersion = Application::EngineVersion();
    sw.version = Application::Version();
    return DeviceData(std::move(hw), std::move(sw));
}

}  // namespace Kelmo::API
