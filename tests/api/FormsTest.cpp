/*
 * Checks the encoded request bodies that KelmoAPI builds, with no engine or network involved. The
 * form builders read platform, language, identifier and version from the static engine::Device,
 * which the fixture fills before each of its tests and resets afterwards. The escaping rules are
 * tested apart, on a bare RequestForm.
 */
#include <gtest/gtest.h>

#include "api/KelmoAPI.h"
#include "engine/platform/Device.h"

using Kelmo::API::KelmoAPI;
using Kelmo::API::RequestForm;

namespace {

class FormsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp makes gtest skip the test body, so no form is compared against
        // missing device data.
        ASSERT_TRUE(
            engine::Device::LoadFromText(R"({"platform": "Android", "deviceType": "Handheld",
            "language": "Italian", "app": {"identifier": "com.kelmo.moravel", "version": "1.3.0"}})"));
    }
    void TearDown() override { engine::Device::Reset(); }
};

}  // namespace

TEST_F(FormsTest, DataFormsCarryTheirFieldsInOrder) {
    struct Case {
        const char* what;
        RequestForm form;
        const char* wire;
    };
    // The forms are built while this table is filled, so the device must be loaded by then.
    // Comparing whole strings fixes the field order too.
    const Case cases[] = {
        {"update check", KelmoAPI::GetApplicationUpdateForm(),
         "bundleIdentifier=com.kelmo.moravel&platform=android"},
        {"os", KelmoAPI::GetOsForm(), "type=Handheld&platform=Android&lang=Italian"},
        {"app", KelmoAPI::GetAppForm(),
         "bundleIdentifier=com.kelmo.moravel&version=1.3.0&lang=Italian"},
        {"user", KelmoAPI::GetUserForm(), "type=Default&lang=Italian"},
        {"configuration", KelmoAPI::GetConfigurationForm("A", "B", "C"),
         "UUID_app=A&UUID_os=B&UUID_user=C"},
        {"contents", KelmoAPI::GetContentsForm("cfg-1"), "UUID_config=cfg-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.form.Encode(), c.wire) << c.what;
}

TEST_F(FormsTest, UpdateCheckSaysAndroidOnEveryPlatform) {
    ASSERT_TRUE(
        engine::Device::LoadFromText(R"({"platform": "LinuxPlayer", "language": "English"})"));
    // Only the last field is compared, because this device text gives no app identifier to expect
    // in the first one.
    EXPECT_EQ(KelmoAPI::GetApplicationUpdateForm().Fields().back(),
              RequestForm::Field("platform", "android"));
    EXPECT_EQ(KelmoAPI::GetUserForm().Encode(), "type=Default&lang=English");
}

TEST_F(FormsTest, EachCallBuildsAFormOfItsOwn) {
    RequestForm a = KelmoAPI::GetUserForm();
    RequestForm b = KelmoAPI::GetUserForm();
    // A form sharing its fields with another would show "extra" in b as well; a grows from two
    // fields to three.
    a.AddField("extra", "1");
    EXPECT_EQ(b.Encode(), "type=Default&lang=Italian");
    EXPECT_EQ(a.Fields().size(), 3u);
}

// Escaping & and = inside values keeps them apart from the separators between fields. A space
// becomes %20, not +, é becomes its two UTF-8 bytes, and * is escaped while - _ . pass unchanged.
TEST(FormEncodingTest, EscapesReservedCharacters) {
    RequestForm form;
    form.AddField("a b", "x&y=z");
    form.AddField("path", "/é?%+");
    form.AddField("safe", "A-z_0.9*");
    EXPECT_EQ(form.Encode(), "a%20b=x%26y%3Dz&path=%2F%C3%A9%3F%25%2B&safe=A-z_0.9%2A");
}
