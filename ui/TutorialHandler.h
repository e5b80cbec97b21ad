#pragma once
// The tutorial pager: follows the pages' horizontal scrollbar to know the
// current page, rebuilds the index dots from a template at each page change,
// and remembers per tutorial version whether the tutorial was completed.
#include <string>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/EventHook.h"
#include "engine/core/ObjectDB.h"
#include "engine/core/Task.h"
#include "engine/math/Math.h"

namespace engine {
class Object;
class Scrollbar;
}  // namespace engine

class TutorialHandler : public engine::Component {
public:
    int totalSlide = 0;
    std::string VERSION = "0.0.1";
    engine::Ref<engine::Object> mainPanel;
    engine::Ref<engine::Object> TEMPLATE_indexPointer;
    engine::Ref<engine::Object> slideContainer;
    engine::Ref<engine::Scrollbar> scrollbar;
    float scollValue = 0;
    int position = 0;
    engine::Ref<engine::Object> UI_Welcome_Index;
    engine::EventHook endTutorial;
    engine::EventHook lastTutorialPage;
    engine::EventHook notLastTutorialPage;
    int oldPosition = 0;
    std::vector<int> showedSlide;
    std::vector<engine::Ref<engine::Object>> listPointer;
    engine::Color activeColor;
    engine::Color nonActiveColor;

    bool haveToShowHelp() const;
    std::string FlagKey() const { return "FIRST_PLAY_NEW_" + VERSION; }

    void ShowHelp();
    void EndTutorialButton();
    void SetTutorialCompleted();
    void CreateIndex(int indexStep);
    engine::Task StartPlay();
    engine::Task CloseDelay(engine::Ref<engine::Object> g);
    static void ClearList(std::vector<engine::Ref<engine::Object>>& list);

protected:
    void Start() override;
    void Update() override;

private:
    engine::Object& m_Need(engine::Ref<engine::Object>& o, const char* field) const;
};
