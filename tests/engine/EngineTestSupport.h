/*
 * Gives engine tests a component that writes down each hook it receives, so a test can run the
 * engine and then compare the order of events. Probes append to one static journal, and Take
 * returns its entries and empties it, which keeps one check from seeing the events of an earlier
 * one.
 */
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/Engine.h"
#include "engine/core/EventHook.h"

namespace enginetest {

// The names in a folder, sorted.
std::vector<std::string> FolderNames(const std::filesystem::path& folder);

// Records every hook it receives into a shared journal, "<name>.<hook>".
class Probe : public engine::Component {
public:
    static std::vector<std::string>& Journal();
    std::string label = "probe";
    engine::Ref<engine::Object> other;
    engine::Ref<Probe> peer;
    engine::EventHook onPoke;
    int pokes = 0;
    // When set, each Update throws after its journal entry is written, so the entry shows that the
    // hook was reached.
    bool throwInUpdate = false;
    void Poke() {
        ++pokes;
        Journal().push_back(label + ".Poke");
    }
    void PokeWith(int n) {
        pokes += n;
        Journal().push_back(label + ".PokeWith(" + std::to_string(n) + ")");
    }
    void RaisePoke() { onPoke.Invoke(); }

protected:
    void Awake() override { Journal().push_back(label + ".Awake"); }
    void OnEnable() override { Journal().push_back(label + ".OnEnable"); }
    void Start() override { Journal().push_back(label + ".Start"); }
    void Update() override {
        Journal().push_back(label + ".Update");
        if (throwInUpdate) throw std::runtime_error("boom");
    }
    void OnDisable() override { Journal().push_back(label + ".OnDisable"); }
    void OnDestroy() override { Journal().push_back(label + ".OnDestroy"); }
};

std::vector<std::string> Take();

}  // namespace enginetest
