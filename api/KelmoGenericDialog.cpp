/*
 * Shows one modal box through static calls that reach the scene's component by way of `self`,
 * which Awake sets. Open fills the labels and keeps the callback and the close flag in static
 * members. A button click goes through Press, which runs the callback and then hides the box if
 * the flag is set. Close only hides the object, so the stored callback and the texts stay until
 * they are replaced.
 */
#include "api/KelmoGenericDialog.h"

#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/ui/UI.h"

namespace Kelmo::API {

namespace {

// The button is the label's parent object.
void ShowButton(engine::Text* label, bool shown) {
    if (!label) return;
    // A label without a parent is switched itself, so the flag still has an effect.
    engine::Object* button = label->GetObject()->Parent();
    (button ? button : label->GetObject())->SetActive(shown);
}

void WriteLabel(engine::Text* label, const KelmoGenericDialog::Label& text) {
    if (label && text) label->text = *text;
}

}  // namespace

void KelmoGenericDialog::Awake() {
    self = this;
    // The box has to start hidden: Open returns early while the object is active, so one left
    // active would block the first message.
    if (engine::Object* root = dialog) root->SetActive(false);
}

bool KelmoGenericDialog::IsOpen() {
    KelmoGenericDialog* d = self;
    engine::Object* root = d ? d->dialog.Get() : nullptr;
    return root && root->ActiveSelf();
}

void KelmoGenericDialog::Open(Callback callBack, bool okButton, bool cancelButton,
                              bool closeOnClickButton, const Label& headerText,
                              const Label& newMessage, const Label& okButtonLabel,
                              const Label& cancelButtonLabel) {
    KelmoGenericDialog* d = self;
    if (!d || !d->dialog) {
        engine::Log::Error("KelmoGenericDialog: no dialog in the scene, message dropped: " +
                           newMessage.value_or(std::string()));
        return;
    }
    // Returns before any label or static is touched, and without a log line.
    if (d->dialog->ActiveSelf()) return;
    d->dialog->SetActive(true);
    ShowButton(d->okButtonText, okButton);
    ShowButton(d->cancelButtonText, cancelButton);
    WriteLabel(d->okButtonText, okButtonLabel);
    WriteLabel(d->cancelButtonText, cancelButtonLabel);
    WriteLabel(d->bodyMessage, newMessage);
    WriteLabel(d->header, headerText);
    closeOnClick = closeOnClickButton;
    // Stored even when empty, so an earlier caller's callback can't run for this message.
    CallBack = std::move(callBack);
}

void KelmoGenericDialog::Close() {
    KelmoGenericDialog* d = self;
    if (!d) {
        engine::Log::Error("KelmoGenericDialog.Close dropped: no dialog in the scene to close");
        return;
    }
    if (d->dialog) d->dialog->SetActive(false);
}

// Works whether or not the box is showing. An empty string is written too, because it converts to
// a Label that holds a value.
void KelmoGenericDialog::ShowMessage(const std::string& newMessage) {
    KelmoGenericDialog* d = self;
    if (!d) {
        engine::Log::Error("KelmoGenericDialog.ShowMessage dropped: no dialog in the scene for: " +
                           newMessage);
        return;
    }
    WriteLabel(d->bodyMessage, newMessage);
}

void KelmoGenericDialog::ShowHeader(const std::string& newHeader) {
    KelmoGenericDialog* d = self;
    if (!d) {
        engine::Log::Error("KelmoGenericDialog.ShowHeader dropped: no dialog in the scene for: " +
                           newHeader);
        return;
    }
    WriteLabel(d->header, newHeader);
}

void KelmoGenericDialog::Press(DialogResponse response) {
    // A copy: the callback may replace CallBack (a later Open) while it runs.
    Callback callback = CallBack;
    // The box is still active here, so an Open from inside the callback is dropped unless the
    // callback calls Close first.
    if (callback) callback(response);
    if (closeOnClick) Close();
}

void KelmoGenericDialog::OnClickOK() {
    Press(DialogResponse::OK);
}
void KelmoGenericDialog::OnClickCannel() {
    Press(DialogResponse::CANCEL);
}

}  // namespace Kelmo::API

MORAVEL_COMPONENT(Kelmo::API::KelmoGenericDialog, "Kelmo.API.KelmoGenericDialog",
                  engine::Component) {
    using D = Kelmo::API::KelmoGenericDialog;
    t.Field("header", &D::header);
    t.Field("bodyMessage", &D::bodyMessage);
    t.Field("okButtonText", &D::okButtonText);
    t.Field("cancelButtonText", &D::cancelButtonText);
    t.Field("dialog", &D::dialog);
    t.Op("OnClickOK", &D::OnClickOK);
    t.Op("OnClickCannel", &D::OnClickCannel);
}
