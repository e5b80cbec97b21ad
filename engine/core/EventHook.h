#pragma once
// Scene-configured callbacks: each entry names a target object (of the same
// scene, or found by name among the open scenes when raised), a component
// type, an operation and optionally a fixed argument. Entries without a
// fixed argument receive the argument of the raise.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/ObjectDB.h"
#include "engine/core/Type.h"

namespace engine {

class Object;

struct HookEntry {
    Ref<Object> target;      // an object of the hook's own scene
    std::string findByName;  // or: looked up among the open scenes at raise time
    // A found target that is only there in some scenes: its absence is
    // expected and not reported.
    bool findOptional = false;
    std::string component;  // dotted type name, or "GameObject" for the object itself
    std::string operation;
    std::optional<Arg> fixedArg;
    bool Remap(const CloneMap& map);
};

class EventHookBase {
public:
    std::vector<HookEntry> entries;
    size_t GetPersistentEventCount() const { return entries.size(); }
    size_t ListenerCount() const { return entries.size() + m_Code.size(); }

protected:
    void RaiseWith(const Arg& dynamicArg) const;
    void RaiseEntries(const Arg& dynamicArg) const;
    std::vector<std::function<void(const Arg&)>> m_Code;
};

class EventHook : public EventHookBase {
public:
    void Invoke() const { RaiseWith(Arg{}); }
    void AddListener(std::function<void()> f) {
        m_Code.push_back([f = std::move(f)](const Arg&) { f(); });
    }
};

class BoolEventHook : public EventHookBase {
public:
    void Invoke(bool value) const { RaiseWith(Arg{value}); }
    void AddListener(std::function<void(bool)> f) {
        m_Code.push_back([f = std::move(f)](const Arg& a) { f(std::get<bool>(a)); });
    }
};

class StringEventHook : public EventHookBase {
public:
    void Invoke(const std::string& value) const { RaiseWith(Arg{value}); }
    void AddListener(std::function<void(const std::string&)> f) {
        m_Code.push_back([f = std::move(f)](const Arg& a) { f(std::get<std::string>(a)); });
    }
};

// Calls an operation by name on a component, converting the argument to the
// operation's kind; logs and returns false when it cannot.
bool CallOperation(Component& component, const std::string& operation, const Arg& arg);
// The same for a hook entry's target object: finds the component by type name.
bool CallOnObject(Object& object, const std::string& component, const std::string& operation,
                  const Arg& arg);

}  // namespace engine
