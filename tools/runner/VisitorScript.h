#pragma once
// A visitor script: steps with one trigger ("at", "on_screen", "on_log")
// and one action, plus expectations ("by" with "expect_screen" or
// "expect_log"). Checked whole when loaded: a malformed script is refused
// with the step, its position and the reason, before the app starts.
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace runner {

using json = nlohmann::ordered_json;

struct ScriptStep {
    size_t index = 0;
    // Trigger.
    enum class Trigger { At, OnScreen, OnLog, Expect } trigger = Trigger::At;
    double at = 0;
    std::string text;  // on_screen / on_log / expected text
    bool repeat = false;
    double after = 0;
    // Expectation.
    bool expectScreen = false;
    double by = 0;
    // Action.
    std::string action;
    json argument;

    // Run state.
    bool fired = false;
    int firedCount = 0;
    bool wasVisible = false;
    std::vector<double> dueTimes;
    bool satisfied = false;
    bool reported = false;
    std::string Describe() const;
};

class VisitorScript {
public:
    // Actions the app layer provides (dialog, marker); they return false
    // with a reason when they cannot be carried out.
    using Action = std::function<bool(const json& argument, std::string& whyNot)>;
    static void RegisterAction(const std::string& name, Action action);
    static bool IsKnownAction(const std::string& name);

    static std::unique_ptr<VisitorScript> Load(const std::string& path, std::string& error);
    static std::unique_ptr<VisitorScript> Parse(const std::string& text, std::string& error);

    // Called once per frame after the engine's step. Once the app has quit,
    // `act` is false: expectations still see what is shown and logged, but
    // no step acts on an app that is shutting down.
    void Tick(bool act = true);
    // Ends the run: reports steps that never fired and failed expectations.
    // Returns the number of failed expectations.
    int Finish();
    bool QuitRequested() const { return m_Quit; }
    const std::vector<ScriptStep>& Steps() const { return m_Steps; }

private:
    void Execute(ScriptStep& step);
    std::vector<ScriptStep> m_Steps;
    // Each line with the app time it was logged at: the quit hooks log at the
    // limit's time and the first scene before any frame, both ahead of the
    // frame that next looks at them.
    struct Logged {
        double time;
        std::string text;
    };
    std::vector<Logged> m_Logged;
    int m_Observer = 0;
    bool m_Quit = false;

public:
    ~VisitorScript();
};

// Every text shown by an active label on an active object.
std::vector<std::string> VisibleTexts();

}  // namespace runner
