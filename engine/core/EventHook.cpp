/*
 * Turns scene data into hook entries and calls those entries when a hook is raised.
 * ReadHookEntries checks the JSON and fills the list, and RemapHook repoints the references of a
 * copied hook. At a raise, RaiseWith limits nesting and enters the engine's Guard, RaiseEntries
 * picks target and argument, and CallOnObject and CallOperation turn the stored names into a call.
 * Bad data throws SceneDataError while reading; at raise time the failure of one entry is logged
 * and the next entry still runs.
 */
#include "engine/core/EventHook.h"

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"

namespace engine {

// A null `e` stands for something thrown that is not a std::exception, so there is no message to
// show.
void LogHandlerException(const char* where, const std::exception* e) {
    Log::Error(std::string("Exception in ") + where + ": " + (e ? e->what() : "unknown exception"));
}

// Both references an entry can hold are mapped: the target and an object given as the fixed
// argument. An entry that finds its target by name holds no target to map.
bool HookEntry::Remap(const CloneMap& map) {
    if (Object* o = target.Get()) target = static_cast<Object*>(map.Map(o));
    if (fixedArg)
        if (auto* r = std::get_if<Ref<Object>>(&*fixedArg))
            if (Object* o = r->Get())
                *fixedArg = Arg{Ref<Object>(static_cast<Object*>(map.Map(o)))};
    return true;
}

// True means the operation was found and called, not that it succeeded: with an engine, Guard logs
// what the operation throws and returns normally. Without an engine the exception reaches the
// caller.
bool CallOperation(Component& component, const std::string& operation, const Arg& arg) {
    const OpInfo* op = component.Type().FindOp(operation);
    if (!op) {
        Log::Error("No operation \"" + operation + "\" on " + component.TypeName() +
                   (component.GetObject() ? " of object " + component.GetObject()->Name() : ""));
        return false;
    }
    auto call = [&] { op->call(component, arg); };
    if (Engine* e = Engine::TryGet())
        e->Guard(&component, operation.c_str(), call);
    else
        call();
    return true;
}

// The argument of SetActive is converted outside CallOperation's Guard, so a value ArgToBool
// refuses throws to the caller; RaiseEntries catches it there.
bool CallOnObject(Object& object, const std::string& component, const std::string& operation,
                  const Arg& arg) {
    if (component == "GameObject" || component.empty()) {
        if (operation == "SetActive") {
            object.SetActive(ArgToBool(arg));
            return true;
        }
        Log::Error("No operation \"" + operation + "\" on object " + object.Name());
        return false;
    }
    Component* c = object.GetComponentByTypeName(component);
    if (!c) {
        Log::Error("Object " + object.Name() + " has no component " + component + " for \"" +
                   operation + "\"");
        return false;
    }
    return CallOperation(*c, operation, arg);
}

namespace {
// Raises under way inside each other. Hooks that call each other in a cycle
// (scene data) would recurse until the stack runs out; past the bound every
// raise is refused until the outermost one has returned, so a cycle through
// several entries cannot multiply its calls either.
constexpr int kMaxRaiseDepth = 64;
int g_RaiseDepth = 0;
// Set when a raise hits the bound, cleared when the depth is back at 0. Without it, two entries
// that each raise their hook again would try both branches at every level, in the order of 2^64
// calls.
bool g_RaiseCut = false;

// Counts by scope, so the depth is restored even when a raise is left by an exception.
struct RaiseDepth {
    RaiseDepth() { ++g_RaiseDepth; }
    ~RaiseDepth() {
        if (--g_RaiseDepth == 0) g_RaiseCut = false;
    }
};
}  // namespace

void EventHookBase::RaiseWith(const Arg& dynamicArg) const {
    if (g_RaiseCut) return;
    // With 64 raises under way, the 65th stops here and logs once; later ones return at the check
    // above without logging.
    if (g_RaiseDepth >= kMaxRaiseDepth) {
        g_RaiseCut = true;
        Log::Error("Event hooks raised inside each other " + std::to_string(kMaxRaiseDepth) +
                   " deep: the scene's hooks call each other in a cycle; the raises under way "
                   "are cut off");
        return;
    }
    RaiseDepth depth;
    // A scene load one entry asks for waits until every entry has been
    // called, even when the raise comes from outside any hook (a click the
    // runner makes): the later entries' targets are still there.
    if (Engine* eng = Engine::TryGet()) {
        eng->Guard(nullptr, "event hook", [&] { RaiseEntries(dynamicArg); });
        return;
    }
    RaiseEntries(dynamicArg);
}

// Entries run first, then code listeners, both in list order. Listeners get the argument of the
// raise; a fixed argument belongs to its entry alone.
void EventHookBase::RaiseEntries(const Arg& dynamicArg) const {
    // Copy: a handler may change this hook.
    auto entries = this->entries;
    auto code = m_Code;
    for (auto& e : entries) {
        Object* target = e.target.Get();
        // The name is looked up at every raise and the result is not stored, so the target may
        // come and go with its scene. Inactive objects count, which lets an entry switch on a
        // hidden one.
        if (!target && !e.findByName.empty()) {
            if (Engine* eng = Engine::TryGet())
                target = eng->FindObjectIncludingInactive(e.findByName);
        }
        // An entry whose own-scene target is gone is skipped silently; only a failed search by
        // name is reported, unless it is marked optional.
        if (!target) {
            if (!e.findByName.empty() && !e.findOptional)
                Log::Warning("Event hook target \"" + e.findByName + "\" not found for " +
                             e.operation);
            continue;
        }
        // The fixed argument wins: a BoolEventHook raised with false still passes true to an entry
        // whose "arg" is true.
        const Arg& arg = e.fixedArg ? *e.fixedArg : dynamicArg;
        try {
            CallOnObject(*target, e.component, e.operation, arg);
        } catch (const std::exception& ex) {
            LogHandlerException("event hook", &ex);
        } catch (...) {
            LogHandlerException("event hook", nullptr);
        }
    }
    for (auto& f : code) {
        try {
            f(dynamicArg);
        } catch (const std::exception& ex) {
            LogHandlerException("event hook listener", &ex);
        } catch (...) {
            LogHandlerException("event hook listener", nullptr);
        }
    }
}

void ReadHookEntries(EventHookBase& hook, const json& j, SceneReadContext& ctx) {
    if (!j.is_array())
        throw SceneDataError("an event hook is a list of {target, component, operation}");
    // Filled aside: a refused entry leaves the hook as it was, not half read.
    std::vector<HookEntry> entries;
    for (size_t i = 0; i < j.size(); ++i) {
        const json& e = j[i];
        auto where = "[" + std::to_string(i) + "]: ";
        if (!e.is_object()) throw SceneDataError(where + "expected an object");
        HookEntry entry;
        if (e.contains("target") && e["target"].is_string()) {
            std::string path = e["target"].get<std::string>();
            entry.target = ctx.ResolveObject(path);
            if (!entry.target)
                throw SceneDataError(where + "no object \"" + path + "\" in this scene");
        } else if (e.contains("find") && e["find"].is_string()) {
            entry.findByName = e["find"].get<std::string>();
            if (e.contains("optional")) {
                if (!e["optional"].is_boolean())
                    throw SceneDataError(where + "\"optional\" is true or false");
                entry.findOptional = e["optional"].get<bool>();
            }
        } else {
            throw SceneDataError(where +
                                 "needs \"target\" (an object of this scene) or \"find\" (a name)");
        }
        // This also refuses "optional" beside an empty "find" name, as findByName is empty in both
        // cases.
        if (e.contains("optional") && entry.findByName.empty())
            throw SceneDataError(where + "\"optional\" goes with \"find\" only");
        if (!e.contains("operation") || !e["operation"].is_string())
            throw SceneDataError(where + "needs \"operation\"");
        entry.operation = e["operation"].get<std::string>();
        entry.component = e.value("component", std::string("GameObject"));
        // Bool is what SetActive takes, the one operation allowed on the object itself; the kind
        // of a component's operation replaces it below.
        ArgKind takes = ArgKind::Bool;
        if (entry.component != "GameObject") {
            const TypeInfo* t = TypeInfo::Find(entry.component);
            if (!t)
                throw SceneDataError(where + "unknown component type \"" + entry.component + "\"");
            const OpInfo* op = t->FindOp(entry.operation);
            if (!op)
                throw SceneDataError(where + entry.component + " has no operation \"" +
                                     entry.operation + "\"");
            takes = op->kind;
        } else if (entry.operation != "SetActive") {
            throw SceneDataError(where + "GameObject has no operation \"" + entry.operation +
                                 "\" (only SetActive)");
        }
        // An entry without "arg" gets no conversion check, since its value is known only at the
        // raise.
        if (e.contains("arg")) {
            entry.fixedArg = ArgFromJson(e["arg"], ctx);
            // Converted as the raise will: an argument the operation cannot take
            // is the scene's fault, reported here with its place.
            try {
                switch (takes) {
                    case ArgKind::Bool:
                        (void)ArgToBool(*entry.fixedArg);
                        break;
                    case ArgKind::Int:
                        (void)ArgToInt(*entry.fixedArg);
                        break;
                    case ArgKind::Float:
                        (void)ArgToFloat(*entry.fixedArg);
                        break;
                    case ArgKind::Text:
                        (void)ArgToText(*entry.fixedArg);
                        break;
                    case ArgKind::Object:
                        (void)ArgToObject(*entry.fixedArg);
                        break;
                    case ArgKind::None:
                        break;
                }
            } catch (const std::invalid_argument& err) {
                // For the third entry of a list the message begins "[2]: SetActive: " when
                // SetActive refuses its argument.
                throw SceneDataError(where + entry.operation + ": " + err.what());
            }
        }
        entries.push_back(std::move(entry));
    }
    hook.entries = std::move(entries);
}

// Only the data entries are remapped; the listeners in m_Code are opaque functions and stay as
// they are.
void RemapHook(EventHookBase& hook, const CloneMap& map) {
    for (auto& e : hook.entries) e.Remap(map);
}

}  // namespace engine
