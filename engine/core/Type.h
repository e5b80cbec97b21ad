#pragma once
// Runtime type information for component types: the dotted name scenes,
// scripts and logs use, the factory, the fields scene data may set and the
// operations callers may invoke by name (timers, tweens, hooks, buttons,
// animation events, messages all go through the one table).
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

#include "engine/core/ObjectDB.h"

namespace engine {

class Component;
class Object;
class SceneReadContext;

enum class ArgKind { None, Bool, Int, Float, Text, Object };
const char* ArgKindName(ArgKind kind);

// The argument of an operation called by name.
using Arg = std::variant<std::monostate, bool, int, float, std::string, Ref<Object>>;
std::string ArgToString(const Arg& arg);

// Maps a reference inside a copied hierarchy to its copy; anything else
// keeps its target.
class CloneMap {
public:
    virtual ~CloneMap() = default;
    virtual EngineObject* Map(EngineObject* original) const = 0;
};

struct FieldInfo {
    std::string name;
    std::function<void(Component&, const nlohmann::ordered_json&, SceneReadContext&)> read;
    std::function<void(Component& dst, const Component& src, const CloneMap&)> copy;
};

struct OpInfo {
    std::string name;
    ArgKind kind = ArgKind::None;
    std::function<void(Component&, const Arg&)> call;
};

class TypeInfo {
public:
    std::string name;
    const TypeInfo* base = nullptr;
    std::function<std::unique_ptr<Component>()> factory;  // empty for abstract types
    std::vector<FieldInfo> fields;
    std::vector<OpInfo> ops;
    bool registered = false;

    const OpInfo* FindOp(const std::string& op) const;
    const FieldInfo* FindField(const std::string& field) const;
    bool IsA(const TypeInfo& other) const;

    static const TypeInfo* Find(const std::string& name);
    static std::vector<const TypeInfo*> All();
    static void Register(TypeInfo& info);
};

std::string DemangledName(const std::type_info& info);

// One TypeInfo per C++ type; registration fills it, an unregistered type
// (a test's probe component) still gets its demangled name.
template <class T>
TypeInfo& TypeOf() {
    static TypeInfo* info = [] {
        auto* i = new TypeInfo();
        i->name = DemangledName(typeid(T));
        return i;
    }();
    return *info;
}

}  // namespace engine
