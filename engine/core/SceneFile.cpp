/*
 * Turns scene JSON into objects in two stages. The first parses the text and checks the shape of
 * each entry, naming the place of the first fault by JSON pointer; the second builds from the
 * checked tree and relies on those checks. Building puts each top-level entry under a template
 * holder, sets component fields once all objects exist, then removes the holders and returns the
 * objects that are not templates. Reading the build list of scene names is a separate, smaller
 * job.
 */
#include "engine/core/SceneFile.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Scene.h"
#include "engine/core/TypeBuilder.h"
#include "engine/json/JsonRecord.h"
#include "engine/platform/Files.h"

namespace engine {

// The parsed tree that passed the checks. Instantiate only reads it, so one parse can serve
// several builds.
struct SceneFile::Parsed {
    std::string name;
    json root;
};

namespace {

constexpr double kFloatMax = static_cast<double>(std::numeric_limits<float>::max());

std::string FileOf(const std::string& name) {
    return "scene \"" + name + "\"";
}

// Checks the shape of one object entry; `where` is its JSON pointer.
bool CheckObject(const json& o, const std::string& where, std::string& error) {
    if (!o.is_object()) {
        error = where + ": an object entry must be a JSON object";
        return false;
    }
    // The contains test has to come first: on a const json, operator[] with a missing key is
    // undefined behaviour.
    if (!o.contains("name") || !o["name"].is_string()) {
        error = where + ": needs a \"name\" text";
        return false;
    }
    for (const char* flag : {"active", "template", "dontDestroyOnLoad"})
        if (o.contains(flag) && !o[flag].is_boolean()) {
            error = where + "/" + flag + ": expected true or false";
            return false;
        }
    for (const char* vec : {"position", "rotation", "euler", "scale"})
        if (o.contains(vec)) {
            const json& v = o[vec];
            size_t n = std::string(vec) == "rotation" ? 4 : 3;
            bool ok = v.is_array() && v.size() == n;
            // Elements are looked at only once the value is known to be a list of the right
            // length.
            if (ok)
                for (auto& e : v) ok = ok && e.is_number();
            if (!ok) {
                error = where + "/" + vec + ": expected " + std::to_string(n) + " numbers";
                return false;
            }
            // Converting a double past float's range is undefined behaviour.
            for (auto& e : v)
                if (double d = e.get<double>(); std::isfinite(d) && std::fabs(d) > kFloatMax) {
                    error = where + "/" + vec + ": number out of range";
                    return false;
                }
        }
    if (o.contains("components")) {
        const json& cs = o["components"];
        if (!cs.is_array()) {
            error = where + "/components: expected a list";
            return false;
        }
        for (size_t i = 0; i < cs.size(); ++i) {
            std::string cw = where + "/components/" + std::to_string(i);
            const json& c = cs[i];
            if (!c.is_object() || !c.contains("type") || !c["type"].is_string()) {
                error = cw + ": a component needs a \"type\" text";
                return false;
            }
            std::string type = c["type"].get<std::string>();
            const TypeInfo* t = TypeInfo::Find(type);
            // Build uses the result of this lookup without testing it, so an unknown type must be
            // stopped here.
            if (!t) {
                error = cw + ": unknown component type \"" + type + "\"";
                return false;
            }
            if (!t->factory) {
                error = cw + ": component type \"" + type + "\" is abstract";
                return false;
            }
            if (c.contains("enabled") && !c["enabled"].is_boolean()) {
                error = cw + "/enabled: expected true or false";
                return false;
            }
            if (c.contains("fields")) {
                if (!c["fields"].is_object()) {
                    error = cw + "/fields: expected an object";
                    return false;
                }
                // Only the field names are checked. A value of the wrong kind shows up later, when
                // the field's reader throws in Instantiate.
                for (auto& [k, v] : c["fields"].items())
                    if (!t->FindField(k)) {
                        error = cw + "/fields/" + k + ": " + type + " has no field \"" + k + "\"";
                        return false;
                    }
            }
        }
    }
    if (o.contains("children")) {
        const json& ch = o["children"];
        if (!ch.is_array()) {
            error = where + "/children: expected a list";
            return false;
        }
        // The pointer grows with the depth: the third child of the first object is reported as
        // /objects/0/children/2. The first fault ends the whole check.
        for (size_t i = 0; i < ch.size(); ++i)
            if (!CheckObject(ch[i], where + "/children/" + std::to_string(i), error)) return false;
    }
    return true;
}

// Handed to the field readers, so that a reference written as a name or path can be looked up in
// the scene. The lookup gives null when nothing matches.
class ReadContext : public SceneReadContext {
public:
    ReadContext(Scene& scene, std::string file) : m_Scene(scene), m_File(std::move(file)) {}
    Object* ResolveObject(const std::string& path) override { return m_Scene.FindObject(path); }
    std::string Where() const override { return m_File; }

private:
    Scene& m_Scene;
    std::string m_File;
};

// Field values put aside until all objects exist. `fields` points into the parsed tree, which must
// outlive this entry.
struct Pending {
    Component* component;
    const json* fields;
    std::string where;
};

// Creates one entry and, depth first, its children. Component fields are queued in `pending`
// instead of being read, since they may refer to objects not built yet. The entry must have passed
// CheckObject: keys, types and ranges are not tested again.
Object* Build(const json& o, Engine& engine, Object* parent, std::vector<Pending>& pending,
              const std::string& where) {
    Object* obj = engine.CreateObject(o["name"].get<std::string>(), parent);
    obj->SetActive(o.value("active", true));
    auto vec = [&](const char* key, size_t n) {
        std::vector<float> v;
        for (auto& e : o[key]) v.push_back(e.get<float>());
        v.resize(n);
        return v;
    };
    if (o.contains("position")) {
        auto v = vec("position", 3);
        obj->localPosition = {v[0], v[1], v[2]};
    }
    // A quaternion wins over euler angles when both are given. It is normalised because the file
    // may hold any four numbers, while a rotation needs unit length.
    if (o.contains("rotation")) {
        auto v = vec("rotation", 4);
        obj->localRotation = Quaternion{v[0], v[1], v[2], v[3]}.Normalized();
    } else if (o.contains("euler")) {
        auto v = vec("euler", 3);
        obj->localRotation = Quaternion::Euler(v[0], v[1], v[2]);
    }
    if (o.contains("scale")) {
        auto v = vec("scale", 3);
        obj->localScale = {v[0], v[1], v[2]};
    }
    if (o.contains("components")) {
        const json& cs = o["components"];
        for (size_t i = 0; i < cs.size(); ++i) {
            const json& c = cs[i];
            const TypeInfo* t = TypeInfo::Find(c["type"].get<std::string>());
            // No hooks yet: the object sits under a template holder until wired.
            Component* raw = obj->AddComponentOfType(*t);
            raw->SetEnabled(c.value("enabled", true));
            if (c.contains("fields"))
                pending.push_back({raw, &c["fields"], where + "/components/" + std::to_string(i)});
        }
    }
    if (o.contains("children")) {
        const json& ch = o["children"];
        for (size_t i = 0; i < ch.size(); ++i)
            Build(ch[i], engine, obj, pending, where + "/children/" + std::to_string(i));
    }
    return obj;
}

}  // namespace

bool SceneFile::ReadAndCheck(const std::string& assetsDir, const std::string& name,
                             std::string& text, std::string& error) {
    // The name comes from the build list: it must not lead out of the scenes folder.
    std::string why;
    auto safe = Files::SafeJoin(std::filesystem::path(assetsDir) / "scenes", name + ".json", &why);
    if (!safe) {
        error = "Scene name \"" + name + "\" is refused: " + why;
        return false;
    }
    std::string path = safe->string();
    // Binary mode keeps the bytes as stored, so the byte position in a parse error matches the
    // file.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "Scene file " + path + " could not be read";
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    std::string reason;
    // Parsed only for the verdict: the result is dropped and the caller gets the text. `text` is
    // already filled when this fails.
    if (!Parse(name, text, reason)) {
        error = "Scene file " + path + " does not parse: " + reason;
        return false;
    }
    return true;
}

// Returns null with `error` set at the first fault. A result that is not null means each entry in
// both sections passed CheckObject, which Build depends on.
std::shared_ptr<SceneFile::Parsed> SceneFile::Parse(const std::string& name,
                                                    const std::string& text, std::string& error) {
    auto p = std::make_shared<Parsed>();
    p->name = name;
    try {
        // Bounded: a value nested some ten thousand levels deep overflows the
        // stack while the member after it is added.
        p->root = json_detail::ParseBounded(text);
    } catch (const json::parse_error& e) {
        // parse_error derives from json::exception, so its handler must stand first or the byte
        // position would be lost.
        error = FileOf(name) + ": at byte " + std::to_string(e.byte) + ": " + e.what();
        return nullptr;
    } catch (const json::exception& e) {
        // A number too large for a double, for one.
        error = FileOf(name) + ": " + e.what();
        return nullptr;
    } catch (const json_detail::ReadError& e) {
        error = FileOf(name) + ": " + e.what();
        return nullptr;
    }
    if (!p->root.is_object()) {
        error = FileOf(name) + ": the top level must be an object with \"objects\"";
        return nullptr;
    }
    for (const char* section : {"objects", "templates"}) {
        // Both sections are optional; an empty top-level object is a valid scene that builds
        // nothing.
        if (!p->root.contains(section)) continue;
        const json& list = p->root[section];
        if (!list.is_array()) {
            error = FileOf(name) + ": /" + section + ": expected a list";
            return nullptr;
        }
        for (size_t i = 0; i < list.size(); ++i) {
            std::string reason;
            if (!CheckObject(list[i], std::string("/") + section + "/" + std::to_string(i),
                             reason)) {
                error = FileOf(name) + ": " + reason;
                return nullptr;
            }
        }
    }
    return p;
}

// `scene` serves only to look up references. The objects go wherever engine.CreateObject puts
// them, so the two must be the same scene for names to resolve.
std::vector<Object*> SceneFile::Instantiate(const Parsed& parsed, Engine& engine, Scene& scene) {
    std::vector<Object*> roots;
    std::vector<Pending> pending;
    std::vector<Object*> all;
    // Everything is built under a holding template flag so no hook runs
    // before the whole scene exists and its references are set.
    auto buildSection = [&](const char* section, bool templ) {
        if (!parsed.root.contains(section)) return;
        const json& list = parsed.root[section];
        for (size_t i = 0; i < list.size(); ++i) {
            Object* root = engine.CreateObject("__holder", nullptr);
            root->m_Template = true;
            Object* o = Build(list[i], engine, root, pending,
                              std::string("/") + section + "/" + std::to_string(i));
            // `roots` gets one slot per entry, none for a template, while `all` gets two: object,
            // then holder. Two objects and one template give three roots and six in `all`, with
            // entry 2 at places 4 and 5.
            roots.push_back(templ || list[i].value("template", false) ? nullptr : o);
            all.push_back(o);
            all.push_back(root);
        }
    };
    buildSection("objects", false);
    buildSection("templates", true);
    ReadContext ctx(scene, FileOf(parsed.name));
    // By now both sections are built, so a field may refer to an object that comes later in the
    // file.
    for (auto& p : pending) {
        const TypeInfo& t = p.component->Type();
        for (auto& [key, value] : p.fields->items()) {
            const FieldInfo* f = t.FindField(key);
            if (!f) continue;
            // A value that cannot be read is logged with its place and skipped; the other fields
            // are still set and the scene still loads.
            try {
                f->read(*p.component, value, ctx);
            } catch (const std::exception& e) {
                Log::Error(FileOf(parsed.name) + ": " + p.where + "/fields/" + key + ": " +
                           e.what());
            }
        }
    }
    // Release the holders: objects become roots of the scene.
    std::vector<Object*> result;
    // Steps over object and holder pairs, so i / 2 is the entry's place in `roots`. Written as i +
    // 1 < size, the test also holds for an empty list, where size - 1 would wrap around.
    for (size_t i = 0; i + 1 < all.size(); i += 2) {
        Object* o = all[i];
        Object* holder = all[i + 1];
        bool templ = roots[i / 2] == nullptr;
        // Both links are cut by hand before the holder is destroyed. SetParent with no parent
        // would not do here, as it leaves the template flag unchanged.
        holder->m_Children.clear();
        o->m_Parent = nullptr;
        std::vector<Object*> stack{o};
        while (!stack.empty()) {
            Object* x = stack.back();
            stack.pop_back();
            // Writing the flag directly does not notify the engine, unlike SetActive or SetParent,
            // so this walk itself starts no hooks.
            x->m_Template = templ;
            for (auto* c : x->m_Children) stack.push_back(c);
        }
        engine.DestroyImmediate(holder);
        if (!templ) result.push_back(o);
    }
    // `roots` runs parallel to the "objects" list (templates as none), so a
    // template among the objects does not shift which entry survives.
    if (parsed.root.contains("objects")) {
        // The indexes line up because the objects section is built first; entries from "templates"
        // follow after it in `roots`.
        const json& list = parsed.root["objects"];
        for (size_t i = 0; i < list.size(); ++i)
            if (roots[i] && list[i].value("dontDestroyOnLoad", false))
                engine.DontDestroyOnLoad(roots[i]);
    }
    return result;
}

// Accepts a bare list or an object holding it under "scenes". Names are appended as they are read,
// so `names` is complete only when the result is true: for ["A", 3] it holds "A" and the call
// returns false.
bool SceneFile::ParseBuildList(const std::string& text, std::vector<std::string>& names,
                               std::string& error) {
    try {
        json j = json_detail::ParseBounded(text);
        // at() throws when "scenes" is missing, and the handler below turns that into the error
        // text.
        const json& list = j.is_object() ? j.at("scenes") : j;
        if (!list.is_array()) {
            error = "expected a list of scene names under \"scenes\"";
            return false;
        }
        for (auto& n : list) {
            if (!n.is_string()) {
                error = "scene names must be texts";
                return false;
            }
            names.push_back(n.get<std::string>());
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace engine
