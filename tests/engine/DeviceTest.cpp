/*
 * Checks what the engine reports about the device it runs on. The fixture builds a small host file
 * tree in a temporary folder, points Device at it and sets a packaged identity, so answers do not
 * depend on the real machine. Tests then load a JSON profile through Device and read the result
 * back through SystemInfo, Application and Screen, which draw on that shared static state. Values
 * absent from the profile come from the host tree, the environment's locale or the packaged
 * identity. Tests that alter host files call SetHostRoot again before they read the answers.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/core/Log.h"
#include "engine/platform/Device.h"
#include "engine/platform/Files.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

// Its values differ from what the fixture's host files and packaged identity would give, for
// example Android against Linux and 1.3.0 against 2.0.1. A key that was ignored therefore shows up
// as a wrong value instead of passing by way of the fallback.
const char* kFullProfile = R"({
  "platform": "Android",
  "deviceType": "Handheld",
  "deviceModel": "Tablet 10", "deviceName": "Kitchen tablet",
  "language": "Italian",
  "screen": { "width": 2048, "height": 1536, "safeArea": { "x": 0, "y": 40, "width": 2048, "height": 1496 } },
  "app": { "identifier": "com.kelmo.moravel", "version": "1.3.0", "productName": "Moravel", "companyName": "Kelmo", "installMode": "Store" },
  "location": { "enabledByUser": true, "initSeconds": 2, "fails": false, "latitude": 45.4642, "longitude": 9.19, "altitude": 120, "horizontalAccuracy": 5 },
  "deviceUniqueIdentifier": "profile-id",
  "editor": true
})";

// A host to fall back on: the files the platform reads, below a folder.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The trailing newline is part of the content, as in the real file; the expected device
        // name is "kitchen-pc" without it, so the reader has to trim.
        Put("proc/sys/kernel/hostname", "kitchen-pc\n");
        Put("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
        Put("etc/os-release",
            "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
        Put("etc/machine-id", "0123456789abcdef0123456789abcdef\n");
        Put("sys/devices/virtual/dmi/id/sys_vendor", "LENOVO\n");
        Put("sys/devices/virtual/dmi/id/product_name", "ThinkCentre M70q\n");
        // The two processor blocks carry different clock values on purpose. The expected frequency
        // is 3600, so taking the first block's 1995.312 would fail, and the number of blocks gives
        // the processor count of 2.
        Put("proc/cpuinfo",
            "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i5-10400T CPU @ 2.00GHz\ncpu MHz\t\t: "
            "1995.312\n\n"
            "processor\t: 1\nmodel name\t: Intel(R) Core(TM) i5-10400T CPU @ 2.00GHz\ncpu MHz\t\t: "
            "3600.000\n");
        Put("proc/meminfo", "MemTotal:       16303508 kB\nMemFree:         1000000 kB\n");
        Put("sys/class/drm/card0/device/vendor", "0x8086\n");
        Put("sys/class/drm/card0/device/device", "0x9bc8\n");
        // The root is set once the tree is complete, so nothing can be read from a half-built
        // host.
        Device::SetHostRoot(host.Path());
        Device::Reset();
        Device::SetPackagedIdentity(
            {"com.example.packaged", "2.0.1", "Packaged", "Maker", InstallMode::DeveloperBuild});
    }
    // Device keeps its state in statics that outlive the fixture, so root and identity are put
    // back here for whichever test runs next in this process. TearDown runs before the members are
    // destroyed, so the host folder still exists while the root is being changed.
    void TearDown() override {
        Device::Reset();
        Device::SetHostRoot({});
        Device::SetPackagedIdentity({});
    }
    // ASSERT_TRUE returns from the function it stands in, which must return void. A failed write
    // therefore marks the test as failed, but the caller goes on with its next line.
    void Put(const std::string& relative, const std::string& text) {
        ASSERT_TRUE(Files::WriteWhole(host / relative, text));
    }
    // GoogleTest builds a new fixture object for each test, so files that one test changes or
    // removes are not seen by another.
    TempFolder host;
};

}  // namespace

TEST_F(DeviceTest, AFullProfileSetsWhatThePlatformReports) {
    ASSERT_TRUE(Device::LoadFromText(kFullProfile));
    EXPECT_EQ(Application::Platform(), "Android");
    EXPECT_EQ(SystemInfo::GetDeviceType(), DeviceType::Handheld);
    EXPECT_STREQ(DeviceTypeName(SystemInfo::GetDeviceType()), "Handheld");
    EXPECT_EQ(SystemInfo::DeviceModel(), "Tablet 10");
    EXPECT_EQ(SystemInfo::DeviceName(), "Kitchen tablet");
    EXPECT_EQ(Application::SystemLanguage(), DeviceLanguage::Italian);
    EXPECT_EQ(Screen::Width(), 2048);
    EXPECT_EQ(Screen::Height(), 1536);
    // Rect takes x, y, width and height in that order. The area starts 40 below the top and
    // reaches the lower edge, since 40 + 1496 = 1536.
    EXPECT_EQ(Screen::SafeArea(), (Rect{0, 40, 2048, 1496}));
    EXPECT_EQ(Application::Identifier(), "com.kelmo.moravel");
    EXPECT_EQ(Application::Version(), "1.3.0");
    EXPECT_EQ(Application::ProductName(), "Moravel");
    EXPECT_EQ(Application::CompanyName(), "Kelmo");
    EXPECT_STREQ(InstallModeName(Application::GetInstallMode()), "Store");
    EXPECT_EQ(SystemInfo::DeviceUniqueIdentifier(), "profile-id");
    EXPECT_TRUE(Application::IsEditor());
    const LocationProfile& loc = Device::Location();
    EXPECT_EQ(loc.enabledByUser, true);
    EXPECT_EQ(loc.initSeconds, 2.0);
    EXPECT_EQ(loc.fails, false);
    EXPECT_EQ(loc.latitude, 45.4642);
    EXPECT_EQ(loc.longitude, 9.19);
    EXPECT_EQ(loc.altitude, 120.0);
    EXPECT_EQ(loc.horizontalAccuracy, 5.0);
    // The profile gives no timestamp, and the field stays empty instead of taking some default
    // time.
    EXPECT_FALSE(loc.timestamp);
}

TEST_F(DeviceTest, MissingKeysFallBackToTheHostAndThePackagedBuild) {
    // An empty object is a valid profile, so loading succeeds and each value checked below has to
    // come from a fallback.
    ASSERT_TRUE(Device::LoadFromText("{}"));
    EXPECT_EQ(Application::Platform(), "Linux");
    EXPECT_EQ(SystemInfo::GetDeviceType(), DeviceType::Desktop);
    EXPECT_EQ(SystemInfo::DeviceName(), "kitchen-pc");
    // Vendor and product name come from two separate files and are joined with one space, without
    // their newlines.
    EXPECT_EQ(SystemInfo::DeviceModel(), "LENOVO ThinkCentre M70q");
    EXPECT_EQ(SystemInfo::ProcessorCount(), 2);
    EXPECT_EQ(SystemInfo::ProcessorFrequency(), 3600);
    EXPECT_EQ(SystemInfo::ProcessorType(), "Intel(R) Core(TM) i5-10400T CPU @ 2.00GHz");
    // The file counts in kB and the result is in MB, rounded down: 16303508 / 1024 is about
    // 15921.4, giving 15921.
    EXPECT_EQ(SystemInfo::SystemMemorySize(), 15921);
    // The distribution's PRETTY_NAME comes first, without its quotes, and then the kernel release
    // after a comma.
    EXPECT_EQ(SystemInfo::OperatingSystem(),
              "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64");
    EXPECT_EQ(SystemInfo::GraphicsDeviceVendor(), "Intel");
    EXPECT_EQ(SystemInfo::GraphicsDeviceVendorID(), 0x8086);
    EXPECT_EQ(SystemInfo::GraphicsDeviceID(), 0x9bc8);
    EXPECT_EQ(Screen::Width(), 1920);  // no display connected
    EXPECT_EQ(Screen::Height(), 1080);
    // With no safe area in the profile, the whole screen counts as safe.
    EXPECT_EQ(Screen::SafeArea(), (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(Application::Identifier(), "com.example.packaged");
    EXPECT_EQ(Application::Version(), "2.0.1");
    EXPECT_EQ(Application::ProductName(), "Packaged");
    EXPECT_EQ(Application::CompanyName(), "Maker");
    EXPECT_EQ(Application::GetInstallMode(), InstallMode::DeveloperBuild);
    EXPECT_FALSE(Application::IsEditor());
    EXPECT_FALSE(Device::Location().enabledByUser);
    EXPECT_EQ(Application::PersistentDataPath(), Files::DataFolder().string());
    EXPECT_EQ(Application::StreamingAssetsPath(), Files::AssetsFolder().string());
}

TEST_F(DeviceTest, HostFallbacksThatDependOnWhatTheHostHas) {
    // A connected display gives the screen; an ARM board names itself in the device tree.
    Put("sys/class/drm/card0-HDMI-A-1/status", "disconnected\n");
    // The connector listed before this one is disconnected, so the search must go on past it
    // instead of stopping at the first entry.
    Put("sys/class/drm/card0-HDMI-A-2/status", "connected\n");
    // The first line is the mode that counts: 2560x1440 is expected, not the 1920x1080 below it,
    // which would look the same as the default size.
    Put("sys/class/drm/card0-HDMI-A-2/modes", "2560x1440\n1920x1080\n");
    // Without the DMI files the model has to come from the device tree file written next.
    fs::remove_all(host / "sys/devices/virtual/dmi");
    // The text has 30 characters, and the length of 31 keeps the NUL that ends a device tree
    // string. The expected model has no NUL, so the reader must drop it.
    Put("proc/device-tree/model", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31));
    // There is no "model name" and no "cpu MHz" line here, which forces the processor type to come
    // from "Hardware" and the frequency from the cpufreq file.
    Put("proc/cpuinfo",
        "processor\t: 0\nBogoMIPS\t: 108.00\n\nprocessor\t: 1\n\nHardware\t: BCM2835\n");
    // This value is in kHz, so 1800000 becomes 1800 MHz.
    Put("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "1800000\n");
    // With no distribution name to put in front, only the kernel part is left in the operating
    // system text.
    fs::remove(host / "etc/os-release");
    // Set again after the files changed, so that the answers below describe the new tree and not
    // the one from SetUp.
    Device::SetHostRoot(host.Path());
    EXPECT_EQ(Screen::Width(), 2560);
    EXPECT_EQ(Screen::Height(), 1440);
    EXPECT_EQ(SystemInfo::DeviceModel(), "Raspberry Pi 4 Model B Rev 1.4");
    EXPECT_EQ(SystemInfo::ProcessorType(), "BCM2835");
    EXPECT_EQ(SystemInfo::ProcessorFrequency(), 1800);
    EXPECT_EQ(SystemInfo::OperatingSystem(), "Linux 6.1.0-18-amd64");

    // No graphics device at all.
    fs::remove_all(host / "sys/class/drm");
    Device::SetHostRoot(host.Path());
    EXPECT_EQ(SystemInfo::GraphicsDeviceName(), "Null Device");
    EXPECT_EQ(SystemInfo::GraphicsDeviceVendorID(), 0);
    EXPECT_EQ(Screen::Width(), 1920);
}

TEST_F(DeviceTest, TheUniqueIdentifierIsStableAndDoesNotRevealTheMachineId) {
    std::string id = SystemInfo::DeviceUniqueIdentifier();
    EXPECT_EQ(id.size(), 40u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The machine id is this 16-character run twice over, so finding it anywhere would mean that
    // half of the id had leaked into the result.
    EXPECT_EQ(id.find("0123456789abcdef"), std::string::npos);
    // Setting the same root again must lead to the same identifier, which shows that it is derived
    // from the host and not drawn at random.
    Device::SetHostRoot(host.Path());
    EXPECT_EQ(SystemInfo::DeviceUniqueIdentifier(), id);
    Put("etc/machine-id", "fedcba9876543210fedcba9876543210\n");
    Device::SetHostRoot(host.Path());
    EXPECT_NE(SystemInfo::DeviceUniqueIdentifier(), id);
}

TEST_F(DeviceTest, TheHostLanguageComesFromTheLocale) {
    // The order matters: it must match the fields of Case and the values array below, since the
    // loop pairs them by index.
    const char* vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    // An empty optional records a variable that was not set, which differs from one set to an
    // empty text. The values are copied into strings because setenv and unsetenv may invalidate
    // the pointer that getenv returned.
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* v : vars) {
        if (const char* old = std::getenv(v))
            saved[v] = old;
        else
            saved[v] = std::nullopt;
    }
    // A nullptr means the variable is unset for that row. The rows also fix the precedence: LC_ALL
    // and LC_MESSAGES each win over LANG, and LANGUAGE wins over an Italian LANG with the first
    // entry of its list, so "ja:en" gives Japanese.
    struct Case {
        const char *language, *all, *messages, *lang;
        DeviceLanguage expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, "it_IT.UTF-8", DeviceLanguage::Italian},
        {nullptr, nullptr, nullptr, "de_CH", DeviceLanguage::German},
        {nullptr, nullptr, nullptr, "pt_BR.UTF-8", DeviceLanguage::Portuguese},
        {nullptr, nullptr, nullptr, "zh_TW.UTF-8", DeviceLanguage::ChineseTraditional},
        {nullptr, nullptr, nullptr, "zh_CN.UTF-8", DeviceLanguage::ChineseSimplified},
        {nullptr, nullptr, nullptr, "nb_NO.UTF-8", DeviceLanguage::Norwegian},
        {nullptr, nullptr, nullptr, "sr_RS@latin", DeviceLanguage::SerboCroatian},
        {nullptr, nullptr, nullptr, "C.UTF-8", DeviceLanguage::English},
        {nullptr, nullptr, nullptr, "tlh_XX", DeviceLanguage::Unknown},
        {nullptr, nullptr, nullptr, nullptr, DeviceLanguage::English},
        {nullptr, "fr_FR.UTF-8", nullptr, "it_IT.UTF-8", DeviceLanguage::French},
        {nullptr, nullptr, "es_ES.UTF-8", "it_IT.UTF-8", DeviceLanguage::Spanish},
        {"ja:en", nullptr, nullptr, "it_IT.UTF-8", DeviceLanguage::Japanese},
        {"ja:en", nullptr, nullptr, "C", DeviceLanguage::English},  // LANGUAGE needs a locale
    };
    for (const auto& c : cases) {
        const char* values[] = {c.language, c.all, c.messages, c.lang};
        for (int i = 0; i < 4; ++i) {
            if (values[i])
                ::setenv(vars[i], values[i], 1);
            else
                ::unsetenv(vars[i]);
        }
        // This is an EXPECT and not an ASSERT because a return from here would skip the loop that
        // restores the environment. Nothing is reset between rows, so the language has to follow
        // the environment as it changes.
        EXPECT_EQ(Application::SystemLanguage(), c.expected)
            << (c.lang ? c.lang : "-") << " " << DeviceLanguageName(c.expected);
    }
    for (const auto& [name, value] : saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // A language named in the profile is used without regard to the locale that was just restored.
    ASSERT_TRUE(Device::LoadFromText(R"({"language": "Hindi"})"));
    EXPECT_EQ(Application::SystemLanguage(), DeviceLanguage::Hindi);
}

TEST_F(DeviceTest, ABadProfileIsRefusedAsAWholeWithItsReason) {
    using namespace std::string_view_literals;
    // The text is a string_view with the sv suffix where needed, so that a NUL inside it counts
    // towards its length. Among the numbers, 3e922 is too large even for a double and fails as
    // JSON, while 1e300 and -1e39 are readable doubles that lie beyond the range of a float, about
    // 3.4e38.
    struct Case {
        std::string_view text;
        const char* reason;
    } cases[] = {
        {"{\"platform\": ", "not valid JSON"},
        // Read up to the NUL only, it was taken as a whole profile.
        {"{\"deviceName\": \"after\"}\0{\"editor\": 1}"sv, "a NUL byte"},
        {R"({"screen": {"width": 3e922}})", "not valid JSON"},
        {"[1]", "must be a JSON object"},
        {R"({"deviceType": "Phone"})", "\"deviceType\": unknown value \"Phone\""},
        {R"({"language": "Klingon"})", "\"language\": unknown language"},
        {R"({"screen": {"width": -5}})", "\"screen.width\""},
        {R"({"screen": {"height": 10.5}})", "\"screen.height\""},
        {R"({"screen": {"safeArea": {"x": "left"}}})", "\"screen.safeArea.x\": expected a number"},
        {R"({"screen": {"safeArea": {"height": 1e300}}})",
         "\"screen.safeArea.height\": number out of range"},
        {R"({"screen": 3})", "\"screen\": expected an object"},
        {R"({"app": {"installMode": "Sideload"}})", "\"app.installMode\""},
        {R"({"app": {"version": 130}})", "\"app.version\": expected a text"},
        {R"({"location": {"latitude": "north"}})", "\"location.latitude\""},
        {R"({"location": {"altitude": -1e39}})", "\"location.altitude\": number out of range"},
        {R"({"editor": "yes"})", "\"editor\": expected true or false"},
        {R"({"deviceUniqueIdentifier": ""})", "\"deviceUniqueIdentifier\": an empty text"},
    };
    for (const auto& c : cases) {
        // Each row starts from a known good profile, so the checks at the end can tell whether any
        // part of the refused one got through.
        ASSERT_TRUE(Device::LoadFromText(R"({"deviceName": "before", "screen": {"width": 800}})"));
        // The capture starts after the good load, so the single line expected below belongs to the
        // refusal.
        engine::ScopedLogCapture log;
        EXPECT_FALSE(Device::LoadFromText(c.text, "bad.json")) << c.text;
        // This has to be an ASSERT, since the lines below index the first entry.
        ASSERT_EQ(log->Lines().size(), 1u) << c.text;
        EXPECT_EQ(log->Lines()[0].level, LogLevel::Error);
        EXPECT_NE(log->Lines()[0].text.find(c.reason), std::string::npos) << log->Lines()[0].text;
        EXPECT_NE(log->Lines()[0].text.find("bad.json"), std::string::npos);
        EXPECT_EQ(SystemInfo::DeviceName(), "before") << "the earlier profile stays";
        EXPECT_EQ(Screen::Width(), 800);
    }
}

TEST_F(DeviceTest, FilesUnknownKeysAndPartialSafeAreas) {
    TempFolder dir;
    ScopedLogCapture log;
    EXPECT_FALSE(Device::Load(dir / "absent.json"));
    EXPECT_TRUE(log->Contains(LogLevel::Error, "absent.json\": no such file"));

    ASSERT_TRUE(Files::WriteWhole(dir / "phone.json", R"({"deviceTipe": "Handheld",
        "screen": {"width": 1080, "height": 2340, "safeArea": {"y": 80}, "dpi": 400}})"));
    // Drops the error about the absent file, so what is found next comes from this load.
    log->Clear();
    ASSERT_TRUE(Device::Load(dir / "phone.json"));
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "unknown key \"deviceTipe\""));
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "unknown key \"screen.dpi\""));
    // An unknown key brings a warning and the load still succeeds. The misspelled key sets
    // nothing, so the type remains the host's.
    EXPECT_EQ(SystemInfo::GetDeviceType(), DeviceType::Desktop);
    // Only y is given. The rest is filled in from the screen: x is 0, the width is the full 1080,
    // and the height is what remains below y, 2340 - 80 = 2260.
    EXPECT_EQ(Screen::SafeArea(), (Rect{0, 80, 1080, 2260}));
}

TEST_F(DeviceTest, OrientationAndRotationLocks) {
    ASSERT_TRUE(Device::LoadFromText(R"({"screen": {"width": 1080, "height": 1920}})"));
    EXPECT_EQ(Screen::RequestedOrientation(), ScreenOrientation::AutoRotation);
    // While auto-rotation is requested, the reported orientation follows the shape of the screen:
    // 1080x1920 is taller than wide, so portrait.
    EXPECT_EQ(Screen::Orientation(), ScreenOrientation::Portrait);
    ASSERT_TRUE(Device::LoadFromText(R"({"screen": {"width": 1920, "height": 1080}})"));
    EXPECT_EQ(Screen::Orientation(), ScreenOrientation::LandscapeLeft);
    // An explicit request wins over the shape, as the screen is still 1920x1080 here.
    Screen::SetOrientation(ScreenOrientation::PortraitUpsideDown);
    EXPECT_EQ(Screen::Orientation(), ScreenOrientation::PortraitUpsideDown);
    EXPECT_TRUE(Screen::AutorotateToPortrait() && Screen::AutorotateToPortraitUpsideDown() &&
                Screen::AutorotateToLandscapeLeft() && Screen::AutorotateToLandscapeRight());
    // Two of the four locks are changed and all four are read back, so a setter that touched a
    // neighbouring flag would be noticed.
    Screen::SetAutorotateToPortrait(false);
    Screen::SetAutorotateToLandscapeRight(false);
    EXPECT_FALSE(Screen::AutorotateToPortrait());
    EXPECT_TRUE(Screen::AutorotateToPortraitUpsideDown());
    EXPECT_TRUE(Screen::AutorotateToLandscapeLeft());
    EXPECT_FALSE(Screen::AutorotateToLandscapeRight());
    // Reset must undo both the requested orientation and the locks, or they would carry over into
    // the next test.
    Device::Reset();
    EXPECT_EQ(Screen::RequestedOrientation(), ScreenOrientation::AutoRotation);
    EXPECT_TRUE(Screen::AutorotateToPortrait());
}

TEST_F(DeviceTest, OpenUrlIsLoggedAndOnlyWebAddressesAreAccepted) {
    ScopedLogCapture log;
    Application::OpenURL("http://127.0.0.1:8750/privacy");
    EXPECT_TRUE(log->Contains(LogLevel::Info, "http://127.0.0.1:8750/privacy"));
    EXPECT_EQ(log->Lines().size(), 1u);
    for (const char* refused : {"--help", "file:///etc/passwd", "javascript:alert(1)",
                                "http://a\nb", "file:///tmp/http://x", "--help http://x"}) {
        // Cleared for each address, so a warning left by the previous one cannot satisfy the
        // check.
        log->Clear();
        Application::OpenURL(refused);
        EXPECT_TRUE(log->Contains(LogLevel::Warning, "not opened")) << refused;
    }
}
