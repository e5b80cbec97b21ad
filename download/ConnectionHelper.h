#pragma once
// What the user sees of the connection and the download: a dialog for each
// outcome, the progress panel while a confirmed download runs, and the
// release of the app's main controls when the flow is over.
#include <string>
#include <vector>

#include "api/DialogResponse.h"
#include "engine/core/Component.h"
#include "engine/core/ObjectDB.h"

namespace engine {
class Object;
class Scrollbar;
class Text;
}  // namespace engine

class DownloadManager;

class ConnectionHelper : public engine::Component {
public:
    engine::Ref<engine::Object> progressPanel;
    std::vector<engine::Ref<engine::Object>> ComponentList;
    engine::Ref<DownloadManager> manager;
    engine::Ref<engine::Text> label;

    void onConnection(bool succes);
    void onContentUpdate(bool required);
    void onContentDownload(bool succes);
    void OnConnectClickDialog(Kelmo::API::DialogResponse click);
    void OnUpdateClickDialog(Kelmo::API::DialogResponse click);
    void OnContentClickDialog(Kelmo::API::DialogResponse click);
    void EnableAllComponents();

    bool Updating() const { return updtaing; }

protected:
    void OnEnable() override;
    void OnDisable() override;
    void Update() override;

private:
    struct DialogRow {
        std::string header, message;
    };
    void ShowProgressPanel(bool shown);
    void AskToDownload();
    // Opens the question or failure dialog in its mandatory or optional row.
    void OpenChoice(void (ConnectionHelper::*handler)(Kelmo::API::DialogResponse),
                    const DialogRow& mandatory, const DialogRow& optional,
                    const std::string& okLabel);

    bool updtaing = false;
    // A download question came while the dialog showed another message (the
    // connection failure of a retry's update check), which would have
    // dropped it: it is asked once the connection is back and the dialog is
    // free.
    enum class Question { None, Waiting, Due };
    Question m_Question = Question::None;
    int m_DownloadToken = 0, m_UpdateToken = 0, m_ConnectionToken = 0;
    bool m_Registered = false;
};

// Fills a scroll bar on its own object with the running download's progress.
class UI_ProgressBar : public engine::Component {
public:
    engine::Ref<DownloadManager> download;

protected:
    void Start() override;
    void Update() override;

private:
    engine::Ref<engine::Scrollbar> progressBar;
};

// Writes the connection and download events to the log.
class EventListener : public engine::Component {
protected:
    void OnEnable() override;
    void OnDisable() override;

private:
    int m_ConnectionToken = 0, m_DownloadToken = 0;
    bool m_Registered = false;
};
