/*
 * Keeps the table of component types by name and converts the arguments of operations called by
 * name. Types enter through TypeInfo::Register, and lookups of operations and fields walk from a
 * type up its base chain. A JSON argument becomes an Arg in ArgFromJson, and the ArgTo functions
 * later turn it into the parameter's C++ type. Unusable JSON throws SceneDataError, an impossible
 * conversion std::invalid_argument.
 */
#include "engine/core/Type.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>

#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/core/TypeBuilder.h"

namespace engine {

namespace {
// A function-local static, so the map exists before the first Register call even when that call
// comes from another source file's static initialisation.
std::map<std::string, TypeInfo*>& Registry() {
    static std::map<std::string, TypeInfo*> registry;
    return registry;
}
}  // namespace

const char* ArgKindName(ArgKind kind) {
    switch (kind) {
        case ArgKind::None:
            return "none";
        case ArgKind::Bool:
            return "bool";
        case ArgKind::Int:
            return "int";
        case ArgKind::Float:
            return "float";
        case ArgKind::Text:
            return "text";
        case ArgKind::Object:
            return "object";
    }
    return "none";
}

std::string ArgToString(const Arg& arg) {
    struct V {
        std::string operator()(std::monostate) const { return "(none)"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(int i) const { return std::to_string(i); }
        std::string operator()(float f) const { return std::to_string(f); }
        std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
        std::string operator()(const Ref<Object>& o) const { return o ? o->Name() : "(none)"; }
    };
    return std::visit(V{}, arg);
}

// Starts at the type itself, so its own operation hides one of the same name in a base; within one
// type the first added wins. The result points into the ops vector, so adding operations later
// would invalidate it.
const OpInfo* TypeInfo::FindOp(const std::string& op) const {
    for (const TypeInfo* t = this; t; t = t->base)
        for (auto& o : t->ops)
            if (o.name == op) return &o;
    return nullptr;
}

const FieldInfo* TypeInfo::FindField(const std::string& field) const {
    for (const TypeInfo* t = this; t; t = t->base)
        for (auto& f : t->fields)
            if (f.name == field) return &f;
    return nullptr;
}

// Comparing addresses is enough because TypeOf keeps one TypeInfo per C++ type. A type counts as
// its own kind.
bool TypeInfo::IsA(const TypeInfo& other) const {
    for (const TypeInfo* t = this; t; t = t->base)
        if (t == &other) return true;
    return false;
}

const TypeInfo* TypeInfo::Find(const std::string& name) {
    auto it = Registry().find(name);
    return it == Registry().end() ? nullptr : it->second;
}

std::vector<const TypeInfo*> TypeInfo::All() {
    std::vector<const TypeInfo*> out;
    for (auto& [n, t] : Registry()) out.push_back(t);
    return out;
}

// Stores the address, not a copy, so the TypeInfo must outlive the table. A repeated name replaces
// the earlier entry.
void TypeInfo::Register(TypeInfo& info) {
    info.registered = true;
    Registry()[info.name] = &info;
}

std::string DemangledName(const std::type_info& info) {
    int status = 0;
    char* d = abi::__cxa_demangle(info.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && d) ? d : info.name();
    // __cxa_demangle allocates its result with malloc, so it is released here; free accepts the
    // null of a failed call.
    std::free(d);
    // Dotted form, as every other type name.
    std::string out;
    // The extra increment skips the second colon: "engine::Scene" becomes "engine.Scene".
    for (size_t i = 0; i < name.size(); ++i) {
        if (name.compare(i, 2, "::") == 0) {
            out += '.';
            ++i;
        } else {
            out += name[i];
        }
    }
    return out;
}

// An empty argument counts as false, an int as true when not zero; a float is refused.
bool ArgToBool(const Arg& a) {
    if (auto* b = std::get_if<bool>(&a)) return *b;
    if (auto* i = std::get_if<int>(&a)) return *i != 0;
    if (std::holds_alternative<std::monostate>(a)) return false;
    throw std::invalid_argument("argument " + ArgToString(a) + " is not a bool");
}
int ArgToInt(const Arg& a) {
    if (auto* i = std::get_if<int>(&a)) return *i;
    if (auto* f = std::get_if<float>(&a)) {
        // The largest int rounds up to 2147483648 as a float, hence the strict upper comparison.
        // The negated form also refuses NaN, for which both comparisons are false. What passes is
        // truncated towards zero: 2.9 gives 2.
        if (!(*f >= static_cast<float>(std::numeric_limits<int>::min()) &&
              *f < static_cast<float>(std::numeric_limits<int>::max())))
            throw std::invalid_argument("argument " + ArgToString(a) + " does not fit an integer");
        return static_cast<int>(*f);
    }
    if (auto* b = std::get_if<bool>(&a)) return *b ? 1 : 0;
    if (std::holds_alternative<std::monostate>(a)) return 0;
    throw std::invalid_argument("argument " + ArgToString(a) + " is not an integer");
}
float ArgToFloat(const Arg& a) {
    if (auto* f = std::get_if<float>(&a)) return *f;
    if (auto* i = std::get_if<int>(&a)) return static_cast<float>(*i);
    if (std::holds_alternative<std::monostate>(a)) return 0.0f;
    throw std::invalid_argument("argument " + ArgToString(a) + " is not a number");
}
std::string ArgToText(const Arg& a) {
    if (auto* s = std::get_if<std::string>(&a)) return *s;
    if (std::holds_alternative<std::monostate>(a)) return "";
    throw std::invalid_argument("argument " + ArgToString(a) + " is not a text");
}
Object* ArgToObject(const Arg& a) {
    if (auto* o = std::get_if<Ref<Object>>(&a)) return o->Get();
    if (std::holds_alternative<std::monostate>(a)) return nullptr;
    throw std::invalid_argument("argument " + ArgToString(a) + " is not an object");
}

Arg ArgFromJson(const json& j, SceneReadContext& ctx) {
    if (j.is_null()) return Arg{};
    if (j.is_boolean()) return Arg{j.get<bool>()};
    if (j.is_number_integer()) {
        // Read through the matching 64-bit type, so that a large unsigned value is not seen as a
        // negative one. 3000000000 is then refused instead of wrapping.
        auto i = j.is_number_unsigned() ? static_cast<long double>(j.get<std::uint64_t>())
                                        : static_cast<long double>(j.get<std::int64_t>());
        if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
            throw SceneDataError("argument out of range");
        return Arg{static_cast<int>(i)};
    }
    if (j.is_number()) {
        double d = j.get<double>();
        // Only finite values are tested: 1e39 is refused because a float cannot hold it, while an
        // infinity or NaN passes through the cast.
        if (std::isfinite(d) &&
            std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
            throw SceneDataError("argument out of range");
        return Arg{static_cast<float>(d)};
    }
    if (j.is_string()) return Arg{j.get<std::string>()};
    if (j.is_object() && j.contains("object") && j["object"].is_string()) {
        Object* o = ctx.ResolveObject(j["object"].get<std::string>());
        if (!o)
            throw SceneDataError("no object \"" + j["object"].get<std::string>() +
                                 "\" in this scene");
        return Arg{Ref<Object>(o)};
    }
    throw SceneDataError("an argument must be a bool, number, text or {\"object\": path}");
}

}  // namespace engine
