#include <gtest/gtest.h>

#include "engine/core/Engine.h"
#include "engine/core/Object.h"
#include "engine/ui/UI.h"

namespace {

// A scripted visit presses buttons by name as a user would: one on a hidden
// panel, switched off or not interactable cannot be pressed.
TEST(CoreUiTest, OnlyAShownEnabledInteractableButtonReactsToAPress) {
    struct Case {
        const char* name;
        bool panelActive, buttonEnabled, interactable, reacts;
    } cases[] = {
        {"shown", true, true, true, true},
        {"on a hidden panel", false, true, true, false},
        {"switched off", true, false, true, false},
        {"not interactable", true, true, false, false},
    };
    for (const auto& c : cases) {
        engine::Engine e;
        auto* panel = e.CreateObject("Panel");
        auto* button = e.CreateObject("Button", panel)->AddComponent<engine::Button>();
        int clicks = 0;
        button->onClick.AddListener([&] { ++clicks; });
        panel->SetActive(c.panelActive);
        button->SetEnabled(c.buttonEnabled);
        button->interactable = c.interactable;
        EXPECT_EQ(button->Press(), c.reacts) << c.name;
        EXPECT_EQ(clicks, c.reacts ? 1 : 0) << c.name;
    }
}

}  // namespace
