/*
 * Turns a JSON array of steps into a checked list and plays it against the running app. Parse()
 * refuses the script at the first bad step, and only a complete script starts observing the log.
 * The observer stores lines with their app time, and Tick() takes them together with the texts on
 * screen to fire triggers and settle expectations. A fired trigger queues a due time, and
 * Execute() carries out the action once that time is reached. Finish() reports what was left
 * undone and counts the failed expectations, which become the run's exit status.
 */
#include "tools/runner/VisitorScript.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "engine/core/Engine.h"
#include "engine/core/EventHook.h"
#include "engine/core/Log.h"
#include "engine/json/JsonRecord.h"
#include "engine/ui/UI.h"

namespace runner {

namespace {

// A number a float field can take (the script's scroll values and marker poses).
bool FitsFloat(const json& v) {
    // The type is tested first because get<double>() throws on a text or an object. The bound of
    // 1e30 stays well inside a float's range of about 3.4e38, so the later narrowing cannot
    // overflow.
    if (!v.is_number()) return false;
    double d = v.get<double>();
    return std::isfinite(d) && std::fabs(d) <= 1e30;
}

// The map is created on first use, so an action may be registered even from another file's static
// initialiser, whatever the order those run in.
std::map<std::string, VisitorScript::Action>& Actions() {
    static std::map<std::string, VisitorScript::Action> actions;
    return actions;
}

// Execute() has a branch of its own for each of these, but "back" still needs a handler registered
// under that name.
const std::set<std::string> kBuiltinActions = {"click", "back", "scroll", "call", "app"};
const std::set<std::string> kAppStates = {"pause", "resume", "focus", "unfocus", "quit"};

// Returns the first usable match when several objects share the name, and null when none is active
// and enabled.
engine::Button* FindButton(const std::string& name) {
    auto& e = engine::Engine::Get();
    for (auto* b : e.FindObjectsOfType<engine::Button>(false))
        if (b->GetObject()->Name() == name && b->IsActiveAndEnabled()) return b;
    return nullptr;
}

}  // namespace

// Names a step in log messages by its zero-based index, trigger and action. A click at 2.5 s as
// the first step reads "step 0 (at 2.500000, click)". An expectation has no action, so its case
// returns directly.
std::string ScriptStep::Describe() const {
    std::string what;
    switch (trigger) {
        case Trigger::At:
            what = "at " + std::to_string(at);
            break;
        case Trigger::OnScreen:
            what = "on_screen \"" + text + "\"";
            break;
        case Trigger::OnLog:
            what = "on_log \"" + text + "\"";
            break;
        case Trigger::Expect:
            return "step " + std::to_string(index) + " (" +
                   (expectScreen ? "expect_screen" : "expect_log") + " \"" + text + "\" by " +
                   std::to_string(by) + ")";
    }
    return "step " + std::to_string(index) + " (" + what + ", " + action + ")";
}

// Registering a name again replaces the earlier handler.
void VisitorScript::RegisterAction(const std::string& name, Action action) {
    Actions()[name] = std::move(action);
}

// "dialog" and "marker" are known even when no handler is registered, so a script using them still
// loads; Execute() then warns when such a step comes due.
bool VisitorScript::IsKnownAction(const std::string& name) {
    return kBuiltinActions.count(name) || Actions().count(name) || name == "dialog" ||
           name == "marker";
}

std::unique_ptr<VisitorScript> VisitorScript::Load(const std::string& path, std::string& error) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
        // A folder opens fine and reads as nothing, which would be reported as bad JSON.
        error = "visitor script " + path + " is not a file";
        return nullptr;
    }
    // Cleared so that the message gives a reason only if opening the file set one.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int why = errno;
        error = "visitor script " + path + " could not be read" +
                (why ? std::string(": ") + std::strerror(why) : std::string());
        return nullptr;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    auto script = Parse(ss.str(), error);
    // Parse() sees only the text, so the path is put in front of its message here.
    if (!script) error = "visitor script " + path + ": " + error;
    return script;
}

// Returns null with the reason in error at the first problem found. An empty array is valid and
// gives a script without steps.
std::unique_ptr<VisitorScript> VisitorScript::Parse(const std::string& text, std::string& error) {
    // The JSON reader takes a NUL byte for the end of the text: the steps
    // after one were dropped unseen, and a binary file read as empty.
    if (const size_t nul = text.find('\0'); nul != std::string::npos) {
        // find() counts from 0 and the message from 1: a NUL as the very first byte is reported at
        // byte 1.
        error = "at byte " + std::to_string(nul + 1) +
                ": a NUL byte, which a visitor script (JSON text) cannot hold";
        return nullptr;
    }
    json j;
    // parse_error derives from json::exception, so its handler must come first or the byte
    // position would be lost from the message.
    try {
        // Bounded: a value nested some ten thousand levels deep overflows the
        // stack while the member after it is added.
        j = engine::json_detail::ParseBounded(text);
    } catch (const json::parse_error& e) {
        error = "at byte " + std::to_string(e.byte) + ": " + e.what();
        return nullptr;
    } catch (const json::exception& e) {
        // A number too large for a double, for one.
        error = e.what();
        return nullptr;
    } catch (const engine::json_detail::ReadError& e) {
        error = e.what();
        return nullptr;
    }
    if (!j.is_array()) {
        error = "a visitor script is a JSON array of steps";
        return nullptr;
    }
    auto script = std::unique_ptr<VisitorScript>(new VisitorScript());
    static const std::set<std::string> triggers = {"at", "on_screen", "on_log"};
    static const std::set<std::string> modifiers = {"after", "repeat", "by", "expect_screen",
                                                    "expect_log"};
    for (size_t i = 0; i < j.size(); ++i) {
        const json& s = j[i];
        std::string where = "step " + std::to_string(i) + ": ";
        if (!s.is_object()) {
            error = where + "expected an object";
            return nullptr;
        }
        ScriptStep step;
        step.index = i;
        std::vector<std::string> foundTriggers, foundActions;
        // Sorts the keys of a step into triggers and actions so they can be counted below.
        // Modifiers are passed over here and checked one by one later; an unknown key refuses the
        // script, so a misspelt "repaet" is not silently ignored.
        for (auto& [k, v] : s.items()) {
            if (triggers.count(k))
                foundTriggers.push_back(k);
            else if (modifiers.count(k))
                continue;
            else if (IsKnownAction(k))
                foundActions.push_back(k);
            else {
                error = where + "unknown step \"" + k + "\"";
                return nullptr;
            }
        }
        bool isExpect = s.contains("expect_screen") || s.contains("expect_log");
        if (isExpect) {
            // "after" and "repeat" would be ignored here, the script's intent lost unseen.
            if (!foundTriggers.empty() || !foundActions.empty() || s.contains("after") ||
                s.contains("repeat")) {
                error =
                    where +
                    "an expectation has only \"by\" and one of \"expect_screen\" / \"expect_log\"";
                return nullptr;
            }
            if (s.contains("expect_screen") && s.contains("expect_log")) {
                error = where + "one expectation per step";
                return nullptr;
            }
            // The type is tested before get<double>(), which would throw on a text. Zero is
            // allowed and covers what is already there at the start.
            if (!s.contains("by") || !s["by"].is_number() || s["by"].get<double>() < 0) {
                error = where + "an expectation needs \"by\" (seconds of app time, >= 0)";
                return nullptr;
            }
            const json& t = s.contains("expect_screen") ? s["expect_screen"] : s["expect_log"];
            if (!t.is_string() || t.get<std::string>().empty()) {
                error = where + "the expected text must be a non-empty text";
                return nullptr;
            }
            step.trigger = ScriptStep::Trigger::Expect;
            step.expectScreen = s.contains("expect_screen");
            step.text = t.get<std::string>();
            step.by = s["by"].get<double>();
            script->m_Steps.push_back(std::move(step));
            // An expectation is complete here; the checks below would refuse it for having no
            // trigger and no action.
            continue;
        }
        // A step with both "at" and "on_log" is refused, as is one with neither, since one step
        // holds a single trigger.
        if (foundTriggers.size() != 1) {
            error = where + "needs exactly one trigger (\"at\", \"on_screen\" or \"on_log\")";
            return nullptr;
        }
        if (foundActions.size() != 1) {
            error =
                where + "needs exactly one action (dialog, click, back, scroll, call, marker, app)";
            return nullptr;
        }
        const std::string& trig = foundTriggers[0];
        if (trig == "at") {
            if (!s["at"].is_number() || s["at"].get<double>() < 0) {
                error = where + "\"at\" must be a number of seconds >= 0";
                return nullptr;
            }
            step.trigger = ScriptStep::Trigger::At;
            step.at = s["at"].get<double>();
        } else {
            if (!s[trig].is_string() || s[trig].get<std::string>().empty()) {
                error = where + "\"" + trig + "\" must be a non-empty text";
                return nullptr;
            }
            step.trigger =
                trig == "on_screen" ? ScriptStep::Trigger::OnScreen : ScriptStep::Trigger::OnLog;
            step.text = s[trig].get<std::string>();
        }
        // Left out, "after" stays 0 and the action is due as soon as its trigger fires.
        if (s.contains("after")) {
            if (!s["after"].is_number() || s["after"].get<double>() < 0) {
                error = where + "\"after\" must be a number of seconds >= 0";
                return nullptr;
            }
            step.after = s["after"].get<double>();
        }
        if (s.contains("repeat")) {
            if (!s["repeat"].is_boolean()) {
                error = where + "\"repeat\" must be true or false";
                return nullptr;
            }
            step.repeat = s["repeat"].get<bool>();
            // A time comes once: the script's wish to do it again would be lost unseen.
            if (step.repeat && step.trigger == ScriptStep::Trigger::At) {
                error = where + "\"repeat\" belongs to \"on_screen\" and \"on_log\"";
                return nullptr;
            }
        }
        // Expectations have already left the loop body above, so a "by" found here sits on an
        // action step, where it would have no effect.
        if (s.contains("by")) {
            error = where + "\"by\" belongs to expectations";
            return nullptr;
        }
        step.action = foundActions[0];
        // The argument is copied into the step, and "a" refers to that copy. It must not be used
        // after the step is moved into the list at the end of the loop.
        step.argument = s[step.action];
        const json& a = step.argument;
        auto bad = [&](const std::string& why) {
            error = where + "\"" + step.action + "\": " + why;
            return nullptr;
        };
        if (step.action == "dialog" && !(a.is_string() && (a == "OK" || a == "CANCEL")))
            return bad("expected \"OK\" or \"CANCEL\"");
        if (step.action == "click" && !(a.is_string() && !a.get<std::string>().empty()))
            return bad("expected an object name");
        // The comparison also looks at the JSON type, so 1 and "true" are refused.
        if (step.action == "back" && a != true) return bad("expected true");
        if (step.action == "scroll" &&
            !(a.is_object() && a.contains("object") && a["object"].is_string() &&
              a.contains("value") && a["value"].is_number()))
            return bad("expected { \"object\": name, \"value\": number }");
        // Said apart: 1e300 is a number, and "expected a number" did not say what was wrong.
        if (step.action == "scroll" && !FitsFloat(a["value"]))
            return bad("\"value\" " + a["value"].dump() + " is out of range (-1e30 to 1e30)");
        if (step.action == "call") {
            if (!(a.is_object() && a.contains("object") && a["object"].is_string() &&
                  a.contains("component") && a["component"].is_string() &&
                  a.contains("operation") && a["operation"].is_string()))
                return bad("expected { \"object\", \"component\", \"operation\" [, \"arg\"] }");
            // Component and operation are looked up now, so a misspelt name stops the run before
            // it starts. The object is not looked up until the step runs, as it may belong to a
            // scene that is not loaded yet.
            const engine::TypeInfo* t = engine::TypeInfo::Find(a["component"].get<std::string>());
            if (!t)
                return bad("unknown component type \"" + a["component"].get<std::string>() + "\"");
            if (a.contains("arg") &&
                !(a["arg"].is_boolean() || a["arg"].is_number() || a["arg"].is_string()))
                return bad("\"arg\" must be a bool, a number or a text");
            // Execute() passes a whole number as int and any other as float, so each is held to
            // its own range: 3000000000 is refused, while 3000000000.0 is accepted as a float.
            if (a.contains("arg") && a["arg"].is_number() &&
                !(a["arg"].is_number_integer()
                      ? a["arg"].get<double>() >= std::numeric_limits<int>::min() &&
                            a["arg"].get<double>() <= std::numeric_limits<int>::max()
                      : FitsFloat(a["arg"])))
                return bad("\"arg\" is a number out of range");
            if (!t->FindOp(a["operation"].get<std::string>()))
                return bad(t->name + " has no operation \"" + a["operation"].get<std::string>() +
                           "\"");
        }
        if (step.action == "app" && !(a.is_string() && kAppStates.count(a.get<std::string>())))
            return bad("expected pause, resume, focus, unfocus or quit");
        if (step.action == "marker") {
            if (!a.is_object() || !a.contains("image") || !a["image"].is_string())
                return bad("expected { \"image\", \"change\", \"state\", ... }");
            // A missing "change" becomes null, which equals none of the three words and is
            // refused. A missing "state" passes as "Tracking", but only for this check: the
            // handler receives the argument as written, without it.
            const json& change = a.contains("change") ? a["change"] : json();
            if (change != "added" && change != "updated" && change != "removed")
                return bad("\"change\" must be added, updated or removed");
            const json& state = a.contains("state") ? a["state"] : json("Tracking");
            if (state != "None" && state != "Limited" && state != "Tracking")
                return bad("\"state\" must be None, Limited or Tracking");
            for (const char* key : {"size", "position", "rotation"})
                if (a.contains(key)) {
                    // Gives the count each key needs: 2 for size, 3 for position, 4 for rotation.
                    // The keys are optional, but a position of two numbers is refused.
                    size_t n = std::string(key) == "size"       ? 2
                               : std::string(key) == "position" ? 3
                                                                : 4;
                    bool ok = a[key].is_array() && a[key].size() == n;
                    if (ok)
                        for (auto& x : a[key]) ok = ok && FitsFloat(x);
                    if (!ok)
                        return bad(std::string("\"") + key + "\" must be " + std::to_string(n) +
                                   " numbers from -1e30 to 1e30");
                }
        }
        script->m_Steps.push_back(std::move(step));
    }
    // Registered only after every step has passed, so a refused script leaves no observer behind.
    // The lambda holds a bare pointer to the script, which the destructor makes good by removing
    // it. A line logged while there is no engine gets time 0.
    script->m_Observer = engine::Log::AddObserver([s = script.get()](const engine::LogLine& line) {
        // The script's own reports name the texts they wait for; they are not the app speaking.
        if (line.text.rfind("Expectation failed: ", 0) == 0 ||
            line.text.rfind("Visitor script ", 0) == 0)
            return;
        const engine::Engine* e = engine::Engine::TryGet();
        s->m_Logged.push_back({e ? e->Time() : 0.0, line.text});
    });
    return script;
}

// Without this the log would go on calling an observer that points at a destroyed script.
VisitorScript::~VisitorScript() {
    if (m_Observer) engine::Log::RemoveObserver(m_Observer);
}

std::vector<std::string> VisibleTexts() {
    std::vector<std::string> out;
    for (auto* t : engine::Engine::Get().FindObjectsOfType<engine::Text>(false))
        if (t->IsActiveAndEnabled()) out.push_back(t->text);
    return out;
}

void VisitorScript::Tick(bool act) {
    auto& e = engine::Engine::Get();
    double now = e.Time();
    // Screen texts and log lines are taken once, before any step runs, so all steps judge the same
    // moment. What an action changes on screen or logs during this tick is seen by the next one.
    auto visible = VisibleTexts();
    auto logged = std::move(m_Logged);
    // A moved-from vector is valid but its content is unspecified; clearing makes sure no line is
    // handled twice.
    m_Logged.clear();
    auto shows = [&](const std::string& text) {
        for (auto& v : visible)
            if (v.find(text) != std::string::npos) return true;
        return false;
    };
    for (auto& step : m_Steps) {
        if (!act && step.trigger != ScriptStep::Trigger::Expect) continue;
        switch (step.trigger) {
            case ScriptStep::Trigger::Expect: {
                // The text has to be seen at a tick no later than "by"; once seen, the step stays
                // satisfied even if the text disappears.
                if (!step.satisfied && step.expectScreen && now <= step.by + 1e-9 &&
                    shows(step.text))
                    step.satisfied = true;
                // Judged by the time the line was logged, not by the time of this tick: a line
                // from 2.0 s, looked at in a tick at 2.016 s, still meets "by" 2.0.
                if (!step.satisfied && !step.expectScreen)
                    for (auto& l : logged)
                        if (l.time <= step.by + 1e-9 && l.text.find(step.text) != std::string::npos)
                            step.satisfied = true;
                // Comes after both tests above, so a line logged in time but only seen now counts
                // before failure is declared. The flag keeps the report to one, here or in
                // Finish().
                if (!step.satisfied && !step.reported && now > step.by) {
                    step.reported = true;
                    engine::Log::Error("Expectation failed: " + step.Describe());
                }
                // Goes on to the next step of the loop, past the due times, which an expectation
                // does not have.
                continue;
            }
            case ScriptStep::Trigger::At:
                // The delay counts from the tick that noticed the time. With "at" 2 and "after"
                // 0.5, a tick at 2.01 makes the action due at 2.51.
                if (!step.fired && now + 1e-9 >= step.at) {
                    step.fired = true;
                    step.dueTimes.push_back(now + step.after);
                }
                break;
            case ScriptStep::Trigger::OnScreen: {
                bool v = shows(step.text);
                // Fires when the text appears, not while it stays. With "repeat" it must be gone
                // for at least one tick before it can fire again; without, the first appearance is
                // the only one.
                if (v && !step.wasVisible && (!step.fired || step.repeat)) {
                    step.fired = true;
                    step.dueTimes.push_back(now + step.after);
                }
                step.wasVisible = v;
                break;
            }
            case ScriptStep::Trigger::OnLog:
                // With "repeat" each matching line queues an action of its own, so three matches
                // in one tick give three; otherwise only the first counts. The delay runs from the
                // line's own time: logged at 3.0 with "after" 0.5, it is due at 3.5.
                for (auto& l : logged)
                    if (l.text.find(step.text) != std::string::npos &&
                        (!step.fired || step.repeat)) {
                        step.fired = true;
                        step.dueTimes.push_back(l.time + step.after);
                    }
                break;
        }
        // Runs whatever is due, including what was queued just above with no delay. Erasing moves
        // the next entry into place, so the index advances only past entries that stay: at 2 s,
        // {1.0, 5.0, 1.2} runs two actions and leaves {5.0}.
        for (size_t i = 0; i < step.dueTimes.size();) {
            if (step.dueTimes[i] <= now + 1e-9) {
                step.dueTimes.erase(step.dueTimes.begin() + static_cast<long>(i));
                ++step.firedCount;
                Execute(step);
            } else {
                ++i;
            }
        }
    }
}

// Carries out one action whose argument Parse() has already checked, so the fields are read
// without testing them again. An action that fails only logs a warning; the exit status depends on
// expectations alone.
void VisitorScript::Execute(ScriptStep& step) {
    auto& e = engine::Engine::Get();
    const json& a = step.argument;
    // The text must keep starting with "Visitor script ": the log observer skips lines by that
    // prefix, and otherwise a warning quoting an "on_log" text could trigger its own step.
    auto warn = [&](const std::string& why) {
        engine::Log::Warning("Visitor script " + step.Describe() + ": " + why);
    };
    if (step.action == "click") {
        engine::Button* b = FindButton(a.get<std::string>());
        if (!b) return warn("no active button on an object named \"" + a.get<std::string>() + "\"");
        if (!b->Press()) warn("the button is not interactable");
    } else if (step.action == "back") {
        auto it = Actions().find("back");
        std::string why;
        // A missing handler and one that fails without a reason give the same fallback message.
        if (it == Actions().end() || !it->second(a, why))
            warn(why.empty() ? "no back key handler" : why);
    } else if (step.action == "scroll") {
        engine::Object* o = e.FindObject(a["object"].get<std::string>());
        auto* bar = o ? o->GetComponent<engine::Scrollbar>() : nullptr;
        if (!bar) return warn("no active scroll bar on \"" + a["object"].get<std::string>() + "\"");
        bar->SetValue(a["value"].get<float>());
    } else if (step.action == "call") {
        // Unlike "scroll", this lookup includes inactive objects, so a call can reach an object
        // that is switched off.
        engine::Object* o = e.FindObjectIncludingInactive(a["object"].get<std::string>());
        if (!o) return warn("no object \"" + a["object"].get<std::string>() + "\"");
        engine::Arg arg;
        if (a.contains("arg")) {
            const json& v = a["arg"];
            // Whole numbers must be tested before numbers in general, since is_number() is true
            // for both and 3 would arrive as a float. Without "arg" the argument stays as
            // constructed.
            if (v.is_boolean())
                arg = v.get<bool>();
            else if (v.is_number_integer())
                arg = v.get<int>();
            else if (v.is_number())
                arg = static_cast<float>(v.get<double>());
            else if (v.is_string())
                arg = v.get<std::string>();
        }
        if (!engine::CallOnObject(*o, a["component"].get<std::string>(),
                                  a["operation"].get<std::string>(), arg))
            warn("the call could not be made");
    } else if (step.action == "app") {
        std::string s = a.get<std::string>();
        if (s == "pause") e.SetPaused(true);
        if (s == "resume") e.SetPaused(false);
        if (s == "focus") e.SetFocus(true);
        if (s == "unfocus") e.SetFocus(false);
        // Only raises a flag: Run() sees it before its next frame and does the actual quitting, so
        // the remaining steps of this tick still run.
        if (s == "quit") m_Quit = true;
    } else {
        // Reached by "dialog", "marker" and other names added through RegisterAction(). The
        // handler explains its own failure through "why".
        auto it = Actions().find(step.action);
        std::string why;
        if (it == Actions().end())
            return warn("this build cannot carry out \"" + step.action + "\"");
        if (!it->second(a, why)) warn(why);
    }
}

int VisitorScript::Finish() {
    int failed = 0;
    for (auto& step : m_Steps) {
        if (step.trigger == ScriptStep::Trigger::Expect) {
            // An expectation that is still open counts as failed even if its time has not come:
            // "by" 30 fails in a run that ended at 10 s. One already reported by Tick() is counted
            // but not logged again.
            if (!step.satisfied) {
                ++failed;
                if (!step.reported) engine::Log::Error("Expectation failed: " + step.Describe());
            }
            continue;
        }
        // Separates a trigger that never came from one that came too late: fired at 9 s with
        // "after" 5, the action is still waiting if the run ends at 10 s. Neither adds to the
        // failures.
        if (!step.fired)
            engine::Log::Warning("Visitor script " + step.Describe() + " never fired");
        else if (!step.dueTimes.empty())
            engine::Log::Warning("Visitor script " + step.Describe() +
                                 " fired, but the run ended before its action was due");
    }
    return failed;
}

}  // namespace runner
