#pragma once
// Back navigation over panels: a panel pushes itself when it is shown and
// pops the newest entry when it is hidden; the back key presses the newest
// panel's back button. Panels are assumed to close in the reverse order of
// their opening, so a pop never looks at which panel went away.
#include <string>
#include <vector>

#include "basic/SingletonComponent.h"
#include "engine/core/Component.h"
#include "engine/core/ObjectDB.h"

namespace engine {
class Button;
class Object;
}  // namespace engine

namespace Kelmo::Basic::KelmoStack {

class KelmoUIPanel;

class Stack {
public:
    virtual ~Stack() = default;
    virtual void Push() = 0;
    virtual void Drop() = 0;
};

class SingleStack : public Stack {
public:
    explicit SingleStack(KelmoUIPanel* panel);
    KelmoUIPanel* GetKelmoUIPanel() const;
    void SetKelmoUIPanel(KelmoUIPanel* panel);
    bool CanBack() const;
    void Push() override {}
    void Drop() override;

private:
    engine::Ref<KelmoUIPanel> m_KelmoUIPanel;
};

class KelmoUIPanel : public engine::Component {
public:
    engine::Ref<engine::Button> back;
    engine::Ref<engine::Object> m_panel;

    bool CanBack() const;
    void InvokeBack();

protected:
    void OnEnable() override;
    void OnDisable() override;
};

class SlideStack : public SingletonComponent<SlideStack> {
public:
    std::vector<SingleStack> stacks;
    std::vector<std::string> stuckIds;
    bool m_KeepFirst = false;

    void NewPanel(KelmoUIPanel* panel);
    void NewPanelViaGameobject(engine::Object* panelObject);
    void GoBack();
    void RemoveLast();
    void Init() override {}

protected:
    void Update() override;
};

}  // namespace Kelmo::Basic::KelmoStack
