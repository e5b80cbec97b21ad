/*
 * Listens to the connection, update and download events while enabled and answers them with
 * dialogs, the progress panel or the activation of the listed objects. An update check that
 * requires a download leads to a question; OK starts the manager's queued download and sets
 * updtaing, which lets Update write the percentage until the run ends. A question that meets an
 * open dialog is parked in m_Question, made due by the next successful connection and asked from
 * Update. Two smaller components show the same fraction on a scroll bar and log the events.
 */
#include "download/ConnectionHelper.h"

#include <cmath>

#include "api/KelmoAPI.h"
#include "api/KelmoAPIMessages.h"
#include "api/KelmoGenericDialog.h"
#include "download/DownloadManager.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"
#include "engine/ui/UI.h"

using Kelmo::API::DialogResponse;
using Kelmo::API::KelmoAPI;
using Kelmo::API::KelmoAPIMessages;
using Kelmo::API::KelmoGenericDialog;

namespace {

// 1 - left / overall in 32-bit floats, as the label and the bar both show it.
float Fraction(const DownloadManager& m) {
    // Both sizes become floats before the division, since an integer quotient would lose the
    // fraction: 50 left of 200 gives 0.75. Callers must rule out an overallSize of 0 first.
    return 1.0f - static_cast<float>(m.leftSize) / static_cast<float>(m.overallSize);
}

}  // namespace

// The handlers hold a bare this, so they must be removed through their tokens before the component
// goes. m_Registered keeps a second call from adding them twice and overwriting the tokens that
// OnDisable needs.
void ConnectionHelper::OnEnable() {
    if (m_Registered) return;
    m_DownloadToken =
        DownloadManager::onContendDownload.Add([this](bool s) { onContentDownload(s); });
    m_UpdateToken = DownloadManager::onContentUpdate.Add([this](bool r) { onContentUpdate(r); });
    m_ConnectionToken = KelmoAPI::onConnectionEvent.Add([this](bool s) { onConnection(s); });
    m_Registered = true;
}

void ConnectionHelper::OnDisable() {
    if (!m_Registered) return;
    DownloadManager::onContendDownload.Remove(m_DownloadToken);
    DownloadManager::onContentUpdate.Remove(m_UpdateToken);
    KelmoAPI::onConnectionEvent.Remove(m_ConnectionToken);
    m_Registered = false;
}

void ConnectionHelper::ShowProgressPanel(bool shown) {
    if (engine::Object* panel = progressPanel) panel->SetActive(shown);
}

void ConnectionHelper::EnableAllComponents() {
    for (auto& ref : ComponentList)
        if (engine::Object* o = ref) o->SetActive(true);
}

void ConnectionHelper::onConnection(bool succes) {
    if (succes) {
        engine::Log::Info("CONNECTION DONE!!!");
        // Only a parked question becomes due. It is not asked here, because the dialog may still
        // be open; Update checks for that.
        if (m_Question == Question::Waiting) m_Question = Question::Due;
        return;
    }
    engine::Log::Warning("CONNECTION FAIL!!");
    ShowProgressPanel(false);
    // Cancel is withheld only when a manager exists and its first download is not recorded as
    // done. GetAppDownloadStatus also returns -1 without a manager, so self is tested first to
    // keep Cancel available then.
    const bool cancel = !(DownloadManager::self && DownloadManager::GetAppDownloadStatus() == -1);
    // The dialog can outlive this component, so the callback holds a Ref and does nothing once it
    // no longer resolves.
    engine::Ref<ConnectionHelper> me = this;
    KelmoGenericDialog::Open(
        [me](DialogResponse click) {
            if (ConnectionHelper* h = me) h->OnConnectClickDialog(click);
        },
        true, cancel, true, KelmoAPIMessages::DIALOG_ERROR_HEADER,
        KelmoAPIMessages::CONNECTION_FAIL, KelmoAPIMessages::DIALOG_UPDATE_FAIL_OK_BUTTON,
        std::nullopt);
}

// Cancel drops a parked question and lets the user go on. A retry leaves m_Question alone, so a
// waiting question survives until the connection succeeds.
void ConnectionHelper::OnConnectClickDialog(DialogResponse click) {
    if (click == DialogResponse::CANCEL) {
        engine::Log::Info("USER CANCEL UPDATE");
        m_Question = Question::None;
        EnableAllComponents();
    } else {
        engine::Log::Info("RETRY!!!");
        KelmoAPI::Retry();
    }
}

void ConnectionHelper::onContentUpdate(bool required) {
    m_Question = Question::None;
    if (!required) {
        EnableAllComponents();
        return;
    }
    AskToDownload();
}

void ConnectionHelper::AskToDownload() {
    m_Question = Question::None;
    if (KelmoGenericDialog::IsOpen()) {
        // Waiting, not Due: closing the other dialog is not enough, a successful connection must
        // come first.
        m_Question = Question::Waiting;
        engine::Log::Info("DOWNLOAD QUESTION WAITS: the dialog shows another message");
        return;
    }
    OpenChoice(&ConnectionHelper::OnUpdateClickDialog,
               {KelmoAPIMessages::DIALOG_WARNING_HEADER, KelmoAPIMessages::DOWNLOAD_PRESENT},
               {KelmoAPIMessages::DIALOG_INFO_HEADER, KelmoAPIMessages::UPDATE_PRESENT},
               KelmoAPIMessages::DIALOG_GENERIC_OK_BUTTON);
}

// Shared by the question and the failure dialog, which differ in texts and handler.
// DownloadMandatory picks the row and also decides whether Cancel is shown, so text and buttons
// agree.
void ConnectionHelper::OpenChoice(void (ConnectionHelper::*handler)(DialogResponse),
                                  const DialogRow& mandatory, const DialogRow& optional,
                                  const std::string& okLabel) {
    engine::Ref<ConnectionHelper> me = this;
    auto answer = [me, handler](DialogResponse click) {
        if (ConnectionHelper* h = me) (h->*handler)(click);
    };
    // Mandatory: no way past it but OK, and the Cancel label stays as it was.
    const bool isMandatory = DownloadManager::DownloadMandatory();
    const DialogRow& row = isMandatory ? mandatory : optional;
    KelmoGenericDialog::Label cancelLabel;
    if (!isMandatory) cancelLabel = KelmoAPIMessages::DIALOG_UPDATE_CANCEL_BUTTON;
    KelmoGenericDialog::Open(answer, true, !isMandatory, true, row.header, row.message, okLabel,
                             cancelLabel);
}

void ConnectionHelper::OnUpdateClickDialog(DialogResponse click) {
    m_Question = Question::None;
    if (click != DialogResponse::OK) return;
    // Takes no list: the manager downloads the QueueDownloads that its update process filled
    // before raising onContentUpdate.
    DownloadManager::ConfirmDownload();
    ShowProgressPanel(true);
    updtaing = true;
}

// A false result comes from a download run with warnings and also from an update process that
// failed before any download began, so the panel may already be hidden here.
void ConnectionHelper::onContentDownload(bool succes) {
    m_Question = Question::None;
    if (succes) {
        engine::Log::Info("ALL DOWNLOAD DONE");
        ShowProgressPanel(false);
        updtaing = false;
        EnableAllComponents();
        return;
    }
    engine::Log::Warning("UPLOAD FINISH WITH WARNING!!!");
    KelmoAPI::Disconnect();
    ShowProgressPanel(false);
    updtaing = false;
    OpenChoice(&ConnectionHelper::OnContentClickDialog,
               {KelmoAPIMessages::DIALOG_ERROR_HEADER, KelmoAPIMessages::DOWNLOAD_FAIL},
               {KelmoAPIMessages::DIALOG_ERROR_HEADER, KelmoAPIMessages::UPADATE_FAIL},
               KelmoAPIMessages::DIALOG_UPDATE_FAIL_OK_BUTTON);
}

void ConnectionHelper::OnContentClickDialog(DialogResponse click) {
    if (click == DialogResponse::OK) {
        engine::Log::Info("RETRY CONNECTION!!!");
        KelmoAPI::Retry();
        // Can follow the connection retry at once, because the update process it starts waits for
        // KelmoAPI::Connected() before asking for anything.
        DownloadManager::Retry();
    } else {
        KelmoGenericDialog::Close();
    }
}

void ConnectionHelper::Update() {
    // Asked in the first frame that finds the dialog free; AskToDownload resets m_Question, so it
    // is not repeated each frame.
    if (m_Question == Question::Due && !KelmoGenericDialog::IsOpen()) AskToDownload();
    DownloadManager* m = manager;
    engine::Text* text = label;
    if (!updtaing || !m || !text || m->overallSize == 0) return;
    // Rounds to the nearest whole percent, halves upwards: 3 left of 8 is 0.625, then 62.5, shown
    // as 63%.
    text->text =
        "DOWNLOAD " + std::to_string(static_cast<long>(std::lround(Fraction(*m) * 100.0f))) + "%";
}

void UI_ProgressBar::Start() {
    progressBar = GetComponent<engine::Scrollbar>();
}

// Does not depend on updtaing, unlike the label: the bar follows the manager's sizes whenever
// overallSize is not 0.
void UI_ProgressBar::Update() {
    engine::Scrollbar* bar = progressBar;
    DownloadManager* m = download;
    if (!bar || !m || m->overallSize == 0) return;
    bar->size = Fraction(*m);
}

// These handlers capture nothing, yet are still removed in OnDisable so that a disabled listener
// stops logging.
void EventListener::OnEnable() {
    if (m_Registered) return;
    m_ConnectionToken = KelmoAPI::onConnectionEvent.Add([](bool succes) {
        if (succes)
            engine::Log::Info("API CONNECTION DONE!!");
        else
            engine::Log::Warning("API CONNECTION FAIL!!!");
    });
    m_DownloadToken = DownloadManager::onContendDownload.Add([](bool succes) {
        if (succes)
            engine::Log::Info("ALL DOWNLOAD DONE EVENT");
        else
            engine::Log::Warning("UPLOAD FINISH WITH WARNING!!!");
    });
    m_Registered = true;
}

void EventListener::OnDisable() {
    if (!m_Registered) return;
    DownloadManager::onContendDownload.Remove(m_DownloadToken);
    KelmoAPI::onConnectionEvent.Remove(m_ConnectionToken);
    m_Registered = false;
}

MORAVEL_COMPONENT(ConnectionHelper, "ConnectionHelper", engine::Component) {
    t.Field("progressPanel", &ConnectionHelper::progressPanel);
    t.Field("ComponentList", &ConnectionHelper::ComponentList);
    t.Field("manager", &ConnectionHelper::manager);
    t.Field("label", &ConnectionHelper::label);
    t.Op("EnableAllComponents", &ConnectionHelper::EnableAllComponents);
}

// progressBar is not registered as a field, since Start looks it up on the component's own object.
MORAVEL_COMPONENT(UI_ProgressBar, "UI_ProgressBar", engine::Component) {
    t.Field("download", &UI_ProgressBar::download);
}

MORAVEL_COMPONENT(EventListener, "EventListener", engine::Component) {}
