/*
 * Drives the generic dialog in a scene built from text and checks what a player would see and
 * which answers come back. Each test starts from a fresh engine with a hidden panel, opens
 * messages through the static KelmoGenericDialog calls and presses buttons by object name. Answers
 * go into vectors captured by reference, so a button may be pressed only while those vectors still
 * live.
 */
#include <gtest/gtest.h>

#include <vector>

#include "api/KelmoGenericDialog.h"
#include "engine/core/Engine.h"
#include "engine/ui/UI.h"
#include "support/DialogScene.h"

using Kelmo::API::DialogResponse;
using Kelmo::API::KelmoGenericDialog;
using testsupport::PressDialogButton;

namespace {

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        e.LoadSceneFromText("Dialog", "{\"objects\": [" + testsupport::DialogObjects() + "]}");
        e.Step();
    }
    // Looks among inactive objects too, because texts are also read after the dialog has hidden.
    // The path is relative to the panel and must lead to an object with a Text.
    std::string TextOf(const std::string& path) {
        return e.FindObjectIncludingInactive("DialogPanel")
            ->FindChild(path)
            ->GetComponent<engine::Text>()
            ->text;
    }
    // A child counts as shown only if the panel above it is active as well, so false for
    // "CancelButton" says something about the button only while the dialog is open.
    bool Shown(const std::string& path = "") {
        engine::Object* root = e.FindObjectIncludingInactive("DialogPanel");
        engine::Object* o = path.empty() ? root : root->FindChild(path);
        return o->ActiveInHierarchy();
    }
    // The second `true` passed on asks for the Cancel button; tests that pass false there see it
    // hidden.
    void OpenRetry(std::vector<DialogResponse>& answers, bool closeOnClick = true) {
        KelmoGenericDialog::Open([&answers](DialogResponse r) { answers.push_back(r); }, true, true,
                                 closeOnClick, "ERROR", "CONNECTION FAIL", "RIPROVA", "RIFIUTA");
    }
    engine::Engine e;
};

}  // namespace

TEST_F(DialogTest, StartsHiddenAndShowsTheGivenTexts) {
    EXPECT_FALSE(Shown());
    std::vector<DialogResponse> answers;
    OpenRetry(answers);
    EXPECT_TRUE(Shown());
    EXPECT_EQ(TextOf("Header"), "ERROR");
    EXPECT_EQ(TextOf("Body"), "CONNECTION FAIL");
    EXPECT_EQ(TextOf("OkButton/Label"), "RIPROVA");
    EXPECT_EQ(TextOf("CancelButton/Label"), "RIFIUTA");
    ASSERT_TRUE(PressDialogButton("CancelButton"));
    EXPECT_EQ(answers, std::vector<DialogResponse>{DialogResponse::CANCEL});
    EXPECT_FALSE(Shown());
}

TEST_F(DialogTest, AMessageOpenedWhileOneIsShownIsDropped) {
    std::vector<DialogResponse> first, second;
    OpenRetry(first);
    // This call asks for no Cancel button, so finding that button still active proves the dropped
    // message changed the layout as little as the text.
    KelmoGenericDialog::Open([&second](DialogResponse r) { second.push_back(r); }, true, false,
                             true, "Warning", "MANDATORY DOWNLOAD REQUIRED", "OK", std::nullopt);
    EXPECT_EQ(TextOf("Body"), "CONNECTION FAIL");
    EXPECT_TRUE(Shown("CancelButton"));
    ASSERT_TRUE(PressDialogButton("OkButton"));
    EXPECT_EQ(first, std::vector<DialogResponse>{DialogResponse::OK});
    EXPECT_TRUE(second.empty());
}

TEST_F(DialogTest, AbsentLabelsKeepTheirLastText) {
    std::vector<DialogResponse> answers;
    OpenRetry(answers);
    // Without this Close the next Open would be dropped, as the first message would still be up.
    KelmoGenericDialog::Close();
    KelmoGenericDialog::Open([](DialogResponse) {}, true, false, true, std::nullopt, "UNKNOW ERROR",
                             std::nullopt, std::nullopt);
    EXPECT_EQ(TextOf("Header"), "ERROR");
    EXPECT_EQ(TextOf("Body"), "UNKNOW ERROR");
    EXPECT_EQ(TextOf("OkButton/Label"), "RIPROVA");
    // The whole Cancel button hides, not only its label.
    EXPECT_FALSE(Shown("CancelButton"));
    // ActiveSelf reads the label's own flag, which stays on while its inactive parent hides it.
    EXPECT_TRUE(e.FindObjectIncludingInactive("DialogPanel")
                    ->FindChild("CancelButton/Label")
                    ->ActiveSelf());
}

TEST_F(DialogTest, WithoutCloseOnClickEveryPressCallsBack) {
    std::vector<DialogResponse> answers;
    OpenRetry(answers, false);
    ASSERT_TRUE(PressDialogButton("OkButton"));
    ASSERT_TRUE(PressDialogButton("OkButton"));
    EXPECT_EQ(answers, (std::vector<DialogResponse>{DialogResponse::OK, DialogResponse::OK}));
    EXPECT_TRUE(Shown());
}

TEST_F(DialogTest, AMessageOpenedFromTheCallbackIsDroppedAndTheDialogHides) {
    int reopened = 0;
    KelmoGenericDialog::Open(
        [&reopened](DialogResponse) {
            // Runs during the press, while the first message is still up, so it is dropped like
            // any message opened over another.
            KelmoGenericDialog::Open([&reopened](DialogResponse) { ++reopened; }, true, true, true,
                                     "INFO", "UPDATE REQUIRED", "OK", "RIFIUTA");
        },
        true, false, true, "ERROR", "UPDATE FAIL", "RIPROVA", std::nullopt);
    ASSERT_TRUE(PressDialogButton("OkButton"));
    EXPECT_FALSE(Shown());
    EXPECT_EQ(TextOf("Body"), "UPDATE FAIL");
    // A new message gets through once the dialog is hidden, so the dropped one left nothing
    // blocked.
    KelmoGenericDialog::ShowMessage("later");
    EXPECT_EQ(TextOf("Body"), "later");
    EXPECT_EQ(reopened, 0);
}
