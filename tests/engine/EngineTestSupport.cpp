/*
 * Holds the journal shared by all Probe objects, the helpers that read it and list folders, and
 * the registration that makes Probe's fields and operations known by name.
 */
#include "EngineTestSupport.h"

#include <algorithm>

#include "engine/core/TypeBuilder.h"

namespace enginetest {

std::vector<std::string>& Probe::Journal() {
    static std::vector<std::string> journal;
    return journal;
}

std::vector<std::string> Take() {
    auto out = std::move(Probe::Journal());
    // A moved-from vector has unspecified content, so it is cleared to make the next test step
    // start empty.
    Probe::Journal().clear();
    return out;
}

std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    // Directory iteration has no guaranteed order; sorting lets tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace enginetest

MORAVEL_COMPONENT(enginetest::Probe, "Test.Probe", engine::Component) {
    t.Field("label", &enginetest::Probe::label);
    t.Field("pokes", &enginetest::Probe::pokes);
    t.Field("other", &enginetest::Probe::other);
    t.Field("peer", &enginetest::Probe::peer);
    t.Field("onPoke", &enginetest::Probe::onPoke);
    t.Op("Poke", &enginetest::Probe::Poke);
    t.Op("PokeWith", &enginetest::Probe::PokeWith);
    t.Op("RaisePoke", &enginetest::Probe::RaisePoke);
}
