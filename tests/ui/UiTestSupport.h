#pragma once
// Shared by the menu tests: a component that records which scene hooks
// reached it, and a fresh in-memory store of flags.
#include <string>
#include <vector>

#include "engine/core/Component.h"

namespace uitest {

class Recorder : public engine::Component {
public:
    static std::vector<std::string>& Calls();
    void Hit(const std::string& what) { Calls().push_back(what); }
};

// Screen size for the platform, flags emptied.
void ResetPlatform(int width = 1080, int height = 1920);

}  // namespace uitest
