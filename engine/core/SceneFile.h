#pragma once
// Scene files: JSON under assets/scenes/<name>.json. See README "Scene files".
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Engine;
class Scene;
class Object;

class SceneFile {
public:
    struct Parsed;
    // Reads assets/scenes/<name>.json and checks it; on failure `error` names
    // the file, the position and the reason.
    static bool ReadAndCheck(const std::string& assetsDir, const std::string& name,
                             std::string& text, std::string& error);
    static std::shared_ptr<Parsed> Parse(const std::string& name, const std::string& text,
                                         std::string& error);
    // Creates the objects and components of a parsed scene (no hooks yet) and
    // sets their fields; returns the root objects in file order.
    static std::vector<Object*> Instantiate(const Parsed& parsed, Engine& engine, Scene& scene);
    static bool ParseBuildList(const std::string& text, std::vector<std::string>& names,
                               std::string& error);
};

}  // namespace engine
