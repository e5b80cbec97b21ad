#pragma once
// The generic dialog's objects as the start-up scene builds them, for tests
// that drive the dialog or the connection flow.
#include <string>

#include "engine/core/Engine.h"
#include "engine/ui/UI.h"

namespace testsupport {

// Scene objects (JSON array members, no brackets): "DialogHost" with the
// dialog component, its root "DialogPanel" with "Header", "Body",
// "OkButton/Label" and "CancelButton/Label".
inline std::string DialogObjects() {
    auto button = [](const char* name, const char* op, const char* text) {
        return std::string(R"({"name": ")") + name +
               R"(", "components": [{"type": "UI.Button", "fields": {"onClick": [
                 {"target": "DialogHost", "component": "Kelmo.API.KelmoGenericDialog", "operation": ")" +
               op + R"("}]}}],
               "children": [{"name": "Label", "components": [{"type": "UI.Text", "fields": {"text": ")" +
               text + R"("}}]}]})";
    };
    return R"({"name": "DialogHost", "components": [{"type": "Kelmo.API.KelmoGenericDialog", "fields": {
                 "header": "DialogPanel/Header", "bodyMessage": "DialogPanel/Body",
                 "okButtonText": "DialogPanel/OkButton/Label", "cancelButtonText": "DialogPanel/CancelButton/Label",
                 "dialog": "DialogPanel"}}]},
             {"name": "DialogPanel", "children": [
                 {"name": "Header", "components": [{"type": "UI.Text", "fields": {"text": "scene header"}}]},
                 {"name": "Body", "components": [{"type": "UI.Text", "fields": {"text": "scene body"}}]},
                 )" +
           button("OkButton", "OnClickOK", "scene ok") + ",\n" +
           button("CancelButton", "OnClickCannel", "scene cancel") + "]}";
}

// Presses the named button ("OkButton" or "CancelButton") as a user would.
inline bool PressDialogButton(const std::string& button) {
    engine::Object* o = engine::Engine::Get().FindObject("DialogPanel/" + button);
    auto* b = o ? o->GetComponent<engine::Button>() : nullptr;
    return b && b->Press();
}

}  // namespace testsupport
