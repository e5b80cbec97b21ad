/*
 * Lets component types declare which members scene data may set and which methods can be called by
 * name. MORAVEL_COMPONENT runs RegisterComponentType during static initialisation; that hands a
 * TypeBuilder to the macro's body and then enters the filled TypeInfo in the type table. Fields
 * store closures over FieldCodec, which reads JSON and remaps references after a copy. Operations
 * store closures that convert an Arg and call the method. Unsuitable scene data throws
 * SceneDataError, to which lists and records add the position on the way out.
 */
#pragma once
// Registration of component types and their scene-settable fields and
// callable operations. Include only from .cpp files (it pulls in nlohmann).
//
//   MORAVEL_COMPONENT(Kelmo::Basic::BasicEventHandler, "Kelmo.Basic.BasicEventHandler",
//                     engine::Component) {
//       t.Field("onDone", &BasicEventHandler::onDone);
//       t.Op("Run", &BasicEventHandler::Run);
//   }
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <type_traits>

#include "engine/core/Component.h"
#include "engine/core/EventHook.h"
#include "engine/core/Object.h"
#include "engine/core/Type.h"
#include "engine/math/Math.h"

namespace engine {

using json = nlohmann::ordered_json;

// What a field reader needs from the scene being read.
class SceneReadContext {
public:
    virtual ~SceneReadContext() = default;
    // Null means that the path names no object; the field reader and ArgFromJson turn that into a
    // SceneDataError.
    virtual Object* ResolveObject(const std::string& path) = 0;
    virtual std::string Where() const = 0;
};

// A type of its own, so that the list and record readers can catch just these errors and put an
// index or member name in front; other exceptions pass through them unchanged.
class SceneDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Arg ArgFromJson(const json& j, SceneReadContext& ctx);
void ReadHookEntries(EventHookBase& hook, const json& j, SceneReadContext& ctx);
void RemapHook(EventHookBase& hook, const CloneMap& map);

// A record is any type with a static Describe that accepts RecordFields<T>&. The second
// specialisation is chosen only when that call compiles, so a record needs no base class and no
// registration.
template <class T, class = void>
struct IsRecord : std::false_type {};
template <class R>
class RecordFields;
template <class T>
struct IsRecord<T, std::void_t<decltype(T::Describe(std::declval<RecordFields<T>&>()))>>
    : std::true_type {};

// A resource is a shared_ptr whose element type has a static Load callable with a string; the
// field then holds what Load returns.
template <class T, class = void>
struct IsResource : std::false_type {};
template <class T>
struct IsResource<std::shared_ptr<T>,
                  std::void_t<decltype(T::Load(std::declval<const std::string&>()))>>
    : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};

template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<Ref<T>> : std::true_type {
    using Target = T;
};

// Declared ahead of its definition because RecordFields::Field names it, while FieldCodec in turn
// uses RecordFields for nested records.
template <class F>
struct FieldCodec;

// The member table of one record type. It has no copy closure, unlike FieldInfo: copying a
// component's field assigns the whole record, and only the references inside it need remapping
// afterwards.
template <class R>
class RecordFields {
public:
    struct Entry {
        std::string name;
        std::function<void(R&, const json&, SceneReadContext&)> read;
        std::function<void(R&, const CloneMap&)> remap;
    };
    template <class F, class C>
    RecordFields& Field(const char* name, F C::*member) {
        entries.push_back(
            {name,
             [member](R& r, const json& j, SceneReadContext& ctx) {
                 FieldCodec<F>::Read(r.*member, j, ctx);
             },
             [member](R& r, const CloneMap& m) { FieldCodec<F>::Remap(r.*member, m); }});
        return *this;
    }
    std::vector<Entry> entries;
};

template <class R>
const RecordFields<R>& RecordFieldsOf() {
    // Describe runs once per record type, on first use; later reads and remaps share this table.
    static const RecordFields<R> fields = [] {
        RecordFields<R> f;
        R::Describe(f);
        return f;
    }();
    return fields;
}

// Chooses the reading and remapping of a member by its type at compile time. The order of the
// branches matters: bool is an integral type too, so it must be tested before the integers or it
// would accept numbers.
template <class F>
struct FieldCodec {
    static void Read(F& v, const json& j, SceneReadContext& ctx) {
        if constexpr (std::is_same_v<F, bool>) {
            if (!j.is_boolean()) throw SceneDataError("expected true or false");
            v = j.get<bool>();
        } else if constexpr (std::is_enum_v<F>) {
            if (!j.is_number_integer())
                throw SceneDataError("expected an integer (enumeration value)");
            v = static_cast<F>(j.get<int>());
        } else if constexpr (std::is_integral_v<F>) {
            // Range-checked: a value the field cannot hold is an error, not a wrap.
            if (j.is_number_unsigned()) {
                // Non-negative numbers parsed from text arrive as unsigned. For a uint8_t field
                // 300 exceeds 255 and is refused, while 200 is stored.
                auto u = j.get<std::uint64_t>();
                if (u > static_cast<std::uint64_t>(std::numeric_limits<F>::max()))
                    throw SceneDataError("number out of range");
                v = static_cast<F>(u);
            } else if (j.is_number_integer()) {
                auto i = j.get<std::int64_t>();
                // Takes the negative values: -1 for an unsigned field is below its minimum of 0.
                // The upper limit is compared as unsigned because the maximum of a uint64_t would
                // turn into -1 as an int64_t; the i > 0 test keeps negative values out of that
                // comparison.
                if (i < static_cast<std::int64_t>(std::numeric_limits<F>::min()) ||
                    (i > 0 && static_cast<std::uint64_t>(i) >
                                  static_cast<std::uint64_t>(std::numeric_limits<F>::max())))
                    throw SceneDataError("number out of range");
                v = static_cast<F>(i);
            } else {
                // Numbers written with a fraction end here too, even 3.0, because the JSON library
                // stores them as floating point.
                throw SceneDataError("expected a whole number");
            }
        } else if constexpr (std::is_floating_point_v<F>) {
            if (!j.is_number()) throw SceneDataError("expected a number");
            double d = j.get<double>();
            // A finite double beyond the float range, such as 1e39, has no valid conversion and is
            // refused; infinities and NaN pass. Double fields skip the test.
            if (std::is_same_v<F, float> && std::isfinite(d) &&
                std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
                throw SceneDataError("number out of range");
            v = static_cast<F>(d);
        } else if constexpr (std::is_same_v<F, std::string>) {
            if (!j.is_string()) throw SceneDataError("expected a text");
            v = j.get<std::string>();
        } else if constexpr (std::is_same_v<F, Vector2>) {
            auto a = Floats(j, 2);
            v = {a[0], a[1]};
        } else if constexpr (std::is_same_v<F, Vector3>) {
            auto a = Floats(j, 3);
            v = {a[0], a[1], a[2]};
        } else if constexpr (std::is_same_v<F, Quaternion>) {
            auto a = Floats(j, 4);
            v = {a[0], a[1], a[2], a[3]};
        } else if constexpr (std::is_same_v<F, Color>) {
            // Three numbers are enough for a colour, the fourth then being 1: [1, 0.5, 0] gives
            // {1, 0.5, 0, 1}. Any other length falls to the branch below, whose error asks for
            // four.
            if (j.is_array() && j.size() == 3) {
                auto a = Floats(j, 3);
                v = {a[0], a[1], a[2], 1};
            } else {
                auto a = Floats(j, 4);
                v = {a[0], a[1], a[2], a[3]};
            }
        } else if constexpr (std::is_same_v<F, Rect>) {
            auto a = Floats(j, 4);
            v = {a[0], a[1], a[2], a[3]};
        } else if constexpr (std::is_base_of_v<EventHookBase, F>) {
            ReadHookEntries(v, j, ctx);
        } else if constexpr (IsRef<F>::value) {
            using T = typename IsRef<F>::Target;
            // An explicit null clears the reference, whereas a path that resolves to nothing is an
            // error.
            if (j.is_null()) {
                v = nullptr;
                return;
            }
            // Two forms are accepted: a plain path, or a record with "object" and an optional
            // "component" type name, which selects the component by name instead of by the field's
            // type.
            std::string path;
            std::string component;
            if (j.is_string()) {
                path = j.get<std::string>();
            } else if (j.is_object() && j.contains("object") && j["object"].is_string()) {
                path = j["object"].get<std::string>();
                if (j.contains("component") && j["component"].is_string())
                    component = j["component"].get<std::string>();
            } else {
                throw SceneDataError("expected an object path");
            }
            Object* o = ctx.ResolveObject(path);
            if (!o) throw SceneDataError("no object \"" + path + "\" in this scene");
            if constexpr (std::is_same_v<T, Object>) {
                v = o;
            } else {
                T* found = nullptr;
                if (!component.empty()) {
                    // The cast gives null when the named component is not a T, so a wrong type is
                    // reported the same way as a missing component.
                    found = dynamic_cast<T*>(o->GetComponentByTypeName(component));
                } else {
                    found = o->GetComponent<T>();
                }
                if (!found)
                    throw SceneDataError("object \"" + path +
                                         "\" has no component of the field's type");
                v = found;
            }
        } else if constexpr (IsResource<F>::value) {
            if (j.is_null()) {
                v = nullptr;
                return;
            }
            if (!j.is_string()) throw SceneDataError("expected a resource name");
            v = F::element_type::Load(j.get<std::string>());
            // A name that loads nothing is an error; only a JSON null may leave the field empty.
            if (!v) throw SceneDataError("no resource \"" + j.get<std::string>() + "\"");
        } else if constexpr (IsVector<F>::value) {
            if (!j.is_array()) throw SceneDataError("expected a list");
            // The list is built aside and moved in at the end, so a bad element leaves the old
            // list in place. The new list replaces the old one and is not appended to it.
            F out;
            out.reserve(j.size());
            for (size_t i = 0; i < j.size(); ++i) {
                typename F::value_type e{};
                try {
                    FieldCodec<typename F::value_type>::Read(e, j[i], ctx);
                } catch (const SceneDataError& err) {
                    // Each level adds its own position. A text as third element of a float list in
                    // the record member "points" is reported as "points: [2]: expected a number".
                    throw SceneDataError("[" + std::to_string(i) + "]: " + err.what());
                }
                out.push_back(std::move(e));
            }
            v = std::move(out);
        } else if constexpr (IsRecord<F>::value) {
            if (!j.is_object()) throw SceneDataError("expected a record");
            // Filled aside, as a list is: a refused member leaves the record whole.
            F out = v;
            for (auto& entry : RecordFieldsOf<F>().entries) {
                // Members absent from the JSON keep their present value, since the copy started
                // from v. Keys that no entry names are not looked at.
                auto it = j.find(entry.name);
                if (it == j.end()) continue;
                try {
                    entry.read(out, *it, ctx);
                } catch (const SceneDataError& err) {
                    throw SceneDataError(entry.name + ": " + err.what());
                }
            }
            v = std::move(out);
        } else {
            // The condition depends on F, so it fails only when a field of an unsupported type is
            // actually registered, not whenever the header is included.
            static_assert(sizeof(F) == 0, "this field type cannot be set from scene data");
        }
    }

    // Called on a freshly copied value, whose references still point at the originals. Lists and
    // records are searched recursively; plain values and resources hold no such references and
    // stay as they are.
    static void Remap(F& v, const CloneMap& map) {
        if constexpr (std::is_base_of_v<EventHookBase, F>) {
            RemapHook(v, map);
        } else if constexpr (IsRef<F>::value) {
            using T = typename IsRef<F>::Target;
            if (T* target = v.Get()) {
                EngineObject* mapped = map.Map(target);
                // The unchecked cast relies on Map returning either the original target or its
                // copy, which must have the same type.
                v = static_cast<T*>(mapped);
            }
        } else if constexpr (IsVector<F>::value) {
            for (auto& e : v) FieldCodec<typename F::value_type>::Remap(e, map);
        } else if constexpr (IsRecord<F>::value) {
            for (auto& entry : RecordFieldsOf<F>().entries) entry.remap(v, map);
        }
    }

private:
    // Reads a list of exactly n numbers, so callers may index the result up to n - 1 without
    // checks. Each value has the same float range test as a single number.
    static std::vector<float> Floats(const json& j, size_t n) {
        if (!j.is_array() || j.size() != n)
            throw SceneDataError("expected a list of " + std::to_string(n) + " numbers");
        std::vector<float> out;
        for (auto& e : j) {
            if (!e.is_number()) throw SceneDataError("expected numbers");
            double d = e.get<double>();
            if (std::isfinite(d) &&
                std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
                throw SceneDataError("number out of range");
            out.push_back(static_cast<float>(d));
        }
        return out;
    }
};

template <class A>
struct ArgConvert {
    using D = std::decay_t<A>;
    // Works on the decayed type, so a const std::string& parameter counts as Text. As in
    // FieldCodec, bool comes before the integers; enumerations are passed as Int.
    static constexpr ArgKind Kind() {
        if constexpr (std::is_same_v<D, bool>)
            return ArgKind::Bool;
        else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>)
            return ArgKind::Int;
        else if constexpr (std::is_floating_point_v<D>)
            return ArgKind::Float;
        else if constexpr (std::is_same_v<D, std::string>)
            return ArgKind::Text;
        else if constexpr (std::is_same_v<D, Object*>)
            return ArgKind::Object;
        else
            static_assert(sizeof(D) == 0, "unsupported operation argument type");
    }
};

// Converts an argument to the kind an operation takes; throws when it
// cannot (a text where a number is needed).
bool ArgToBool(const Arg& a);
int ArgToInt(const Arg& a);
float ArgToFloat(const Arg& a);
std::string ArgToText(const Arg& a);
Object* ArgToObject(const Arg& a);

// The counterpart of ArgConvert::Kind and to be extended together with it: the kind tells callers
// what to pass, and this function produces the value. The final branch serves Object*.
template <class D>
D ConvertArg(const Arg& a) {
    if constexpr (std::is_same_v<D, bool>)
        return ArgToBool(a);
    else if constexpr (std::is_enum_v<D>)
        return static_cast<D>(ArgToInt(a));
    else if constexpr (std::is_integral_v<D>)
        return static_cast<D>(ArgToInt(a));
    else if constexpr (std::is_floating_point_v<D>)
        return static_cast<D>(ArgToFloat(a));
    else if constexpr (std::is_same_v<D, std::string>)
        return ArgToText(a);
    else
        return ArgToObject(a);
}

template <class T>
class TypeBuilder {
public:
    explicit TypeBuilder(TypeInfo& info) : m_Info(info) {}

    // C is deduced apart from T because a pointer to an inherited member carries the base class's
    // type. The closures cast the component to T unchecked, so a FieldInfo may only be used on a T
    // or a type derived from it.
    template <class F, class C>
    TypeBuilder& Field(const char* name, F C::*member) {
        static_assert(std::is_base_of_v<C, T>);
        FieldInfo f;
        f.name = name;
        f.read = [member](Component& c, const json& j, SceneReadContext& ctx) {
            FieldCodec<F>::Read(static_cast<T&>(c).*member, j, ctx);
        };
        f.copy = [member](Component& dst, const Component& src, const CloneMap& map) {
            auto& d = static_cast<T&>(dst).*member;
            // The assignment comes first and the remap second: references into the copied
            // hierarchy then move to the copies, others keep their target. A resource is a
            // shared_ptr, so both components share it.
            d = static_cast<const T&>(src).*member;
            FieldCodec<F>::Remap(d, map);
        };
        m_Info.fields.push_back(std::move(f));
        return *this;
    }

    // For methods without a parameter. The argument passed by the caller is ignored, and so is the
    // method's result, whatever R is.
    template <class R, class C>
    TypeBuilder& Op(const char* name, R (C::*fn)()) {
        static_assert(std::is_base_of_v<C, T>);
        m_Info.ops.push_back(
            {name, ArgKind::None, [fn](Component& c, const Arg&) { (static_cast<T&>(c).*fn)(); }});
        return *this;
    }
    template <class R, class C, class A>
    TypeBuilder& Op(const char* name, R (C::*fn)(A)) {
        static_assert(std::is_base_of_v<C, T>);
        using D = std::decay_t<A>;
        m_Info.ops.push_back({name, ArgConvert<A>::Kind(), [fn](Component& c, const Arg& a) {
                                  // Converted into a local value first, which stays alive through
                                  // the call even when the method takes a reference. If the
                                  // conversion throws, the method does not run.
                                  D value = ConvertArg<D>(a);
                                  (static_cast<T&>(c).*fn)(value);
                              }});
        return *this;
    }
    // Covers const methods without a parameter only; a const method that takes an argument needs
    // the free-function form below.
    template <class R, class C>
    TypeBuilder& Op(const char* name, R (C::*fn)() const) {
        static_assert(std::is_base_of_v<C, T>);
        m_Info.ops.push_back(
            {name, ArgKind::None, [fn](Component& c, const Arg&) { (static_cast<T&>(c).*fn)(); }});
        return *this;
    }
    // An operation written as a free function (an overload set, a static).
    TypeBuilder& Op(const char* name, ArgKind kind, std::function<void(T&, const Arg&)> fn) {
        // No conversion happens here: fn receives the Arg as passed and must convert it itself,
        // for instance with ArgToInt. The given kind is merely recorded for callers.
        m_Info.ops.push_back({name, kind, [fn = std::move(fn)](Component& c, const Arg& a) {
                                  fn(static_cast<T&>(c), a);
                              }});
        return *this;
    }

private:
    TypeInfo& m_Info;
};

template <class T, class Base>
bool RegisterComponentType(const char* name, void (*fill)(TypeBuilder<T>&)) {
    TypeInfo& info = TypeOf<T>();
    info.name = name;
    // TypeOf creates the base's TypeInfo on demand, so a derived type may register before its
    // base. The root type passes itself as Base and keeps a null pointer; pointing to itself would
    // make the walks in FindOp, FindField and IsA endless.
    if constexpr (!std::is_same_v<T, Base>) info.base = &TypeOf<Base>();
    // Abstract types and those without a default constructor get no factory, so code that creates
    // components must check that it is set.
    if constexpr (!std::is_abstract_v<T> && std::is_default_constructible_v<T>)
        info.factory = [] { return std::unique_ptr<Component>(new T()); };
    TypeBuilder<T> builder(info);
    fill(builder);
    // Entered last, so that the table receives the type with its name, base, factory and fields
    // already filled in.
    TypeInfo::Register(info);
    return true;
}

}  // namespace engine

// Two steps are needed because ## does not expand its operands: the outer macro expands __LINE__
// first, and the inner one then joins the number to the name.
#define MORAVEL_CAT_(a, b) a##b
#define MORAVEL_CAT(a, b) MORAVEL_CAT_(a, b)
// Ends with an open function header, so the braces after the macro become the body of Fill, with t
// as the builder. Initialising the constant runs the registration. The line number keeps several
// uses in one source file apart, and the unnamed namespace keeps equal numbers in different source
// files from clashing.
#define MORAVEL_COMPONENT(TYPE, NAME, BASE)                                                     \
    namespace {                                                                                 \
    struct MORAVEL_CAT(MoravelReg_, __LINE__) {                                                 \
        static void Fill(::engine::TypeBuilder<TYPE>& t);                                       \
    };                                                                                          \
    [[maybe_unused]] const bool MORAVEL_CAT(moravelRegistered_, __LINE__) =                     \
        ::engine::RegisterComponentType<TYPE, BASE>(NAME,                                       \
                                                    &MORAVEL_CAT(MoravelReg_, __LINE__)::Fill); \
    }                                                                                           \
    void MORAVEL_CAT(MoravelReg_, __LINE__)::Fill([[maybe_unused]] ::engine::TypeBuilder<TYPE>& t)
