#include "engine/platform/Input.h"

#include <map>
#include <stdexcept>
#include <string>

#include "engine/core/Engine.h"

namespace engine {

namespace {

// The frame in which each key reads as down.
std::map<KeyCode, uint64_t> g_KeyFrames;
std::vector<Touch> g_Touches;

uint64_t CurrentFrame() {
    Engine* e = Engine::TryGet();
    return e ? e->FrameCount() : 0;
}

}  // namespace

bool Input::GetKeyDown(KeyCode key) {
    auto it = g_KeyFrames.find(key);
    return it != g_KeyFrames.end() && it->second == CurrentFrame();
}

// The engine counts a frame as soon as it starts, so during frame N and
// between N and N+1 the count is N either way.
void Input::PressKey(KeyCode key) {
    g_KeyFrames[key] = CurrentFrame() + 1;
}

int Input::TouchCount() {
    return static_cast<int>(g_Touches.size());
}

Touch Input::GetTouch(int index) {
    if (index < 0 || index >= TouchCount())
        throw std::out_of_range("Input::GetTouch: no touch " + std::to_string(index) + " of " +
                                std::to_string(TouchCount()));
    return g_Touches[static_cast<size_t>(index)];
}

void Input::SetTouches(std::vector<Touch> touches) {
    g_Touches = std::move(touches);
}

void Input::ClearTouches() {
    g_Touches.clear();
}

void Input::Reset() {
    g_KeyFrames.clear();
    g_Touches.clear();
}

}  // namespace engine
