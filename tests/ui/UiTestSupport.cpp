/*
 * Gives the menu tests one shared list of hook calls, registers the component that fills it, and
 * puts settings, device and list back to a known start.
 */
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include "engine/core/TypeBuilder.h"
#include "engine/platform/Device.h"
#include "engine/platform/StoredSettings.h"

namespace uitest {

std::vector<std::string>& Recorder::Calls() {
    static std::vector<std::string> calls;
    return calls;
}

void ResetPlatform(int width, int height) {
    engine::StoredSettings::OpenInMemory();
    engine::StoredSettings::DeleteAll();
    engine::Device::Reset();
    std::string profile = "{\"screen\": {\"width\": " + std::to_string(width) +
                          ", \"height\": " + std::to_string(height) + "}}";
    // A failed assertion returns from this function only: the recorder's list is then not cleared,
    // and the calling test runs on.
    ASSERT_TRUE(engine::Device::LoadFromText(profile));
    Recorder::Calls().clear();
}

}  // namespace uitest

MORAVEL_COMPONENT(uitest::Recorder, "Test.Recorder", engine::Component) {
    t.Op("Hit", &uitest::Recorder::Hit);
}
