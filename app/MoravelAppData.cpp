#include "app/MoravelAppData.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"

std::shared_ptr<MoravelAppData> MoravelAppData::Load(const std::string& name) {
    engine::Engine* e = engine::Engine::TryGet();
    std::string dir = e ? e->Options().assetsDir : std::string(MORAVEL_DEFAULT_ASSETS);
    std::string path = dir + "/resources/" + name + ".json";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        engine::Log::Error("Data asset " + name + " not found at " + path);
        return nullptr;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    try {
        auto j = nlohmann::ordered_json::parse(ss.str());
        auto asset = std::make_shared<MoravelAppData>();
        if (j.contains("APP_VERSION") && j["APP_VERSION"].is_string())
            asset->APP_VERSION = j["APP_VERSION"];
        return asset;
    } catch (const std::exception& ex) {
        engine::Log::Error("Data asset " + name + " does not parse: " + ex.what());
        return nullptr;
    }
}
