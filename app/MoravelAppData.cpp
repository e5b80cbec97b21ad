/*
 * Loads a packaged text, parses it as JSON and hands the record back as a shared object, or null
 * with a logged reason when either step fails.
 */
#include "app/MoravelAppData.h"

#include "engine/core/Log.h"
#include "engine/json/JsonRecord.h"
#include "engine/resources/Resources.h"

// Names APP_VERSION as the field that the JSON read below fills.
MORAVEL_JSON_DEFINE(MoravelAppData, APP_VERSION)

std::shared_ptr<MoravelAppData> MoravelAppData::Load(const std::string& name) {
    auto text = engine::Resources::LoadText(name);
    if (!text) {
        engine::Log::Error("Data asset " + name + " not found among the packaged resources");
        return nullptr;
    }
    auto read = engine::Json::Read<MoravelAppData>(*text);
    if (!read.ok) {
        engine::Log::Error("Data asset " + name + " does not parse: " + read.error);
        return nullptr;
    }
    return std::make_shared<MoravelAppData>(std::move(read.value));
}
