#pragma once
// Input as the app reads it: keys pressed this frame and the touches on the
// screen. Nothing reads a real keyboard or touch screen; the runner's
// visitor script and tests inject input.
//
// A key press injected with PressKey (or PressBack) during frame N, or
// between frame N and N+1, reads as down for the whole of frame N+1 (its
// each-frame hooks, timers and tasks) and no longer once frame N+2 starts,
// like a real key that went down between two frames.
//
//   Input::PressBack();
//   engine.Step();          // hooks see Input::BackKeyDown() == true
//   engine.Step();          // and now false
#include <vector>

namespace engine {

enum class KeyCode { Escape, Return, Space, Backspace, Menu };

enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };

struct Touch {
    int fingerId = 0;
    float x = 0, y = 0;  // pixels, origin at the bottom left
    TouchPhase phase = TouchPhase::Began;
};

class Input {
public:
    static bool GetKeyDown(KeyCode key);
    // The back key of a phone is the escape key.
    static bool BackKeyDown() { return GetKeyDown(KeyCode::Escape); }

    static void PressKey(KeyCode key);
    static void PressBack() { PressKey(KeyCode::Escape); }

    // Touches stay as injected until changed.
    static int TouchCount();
    static Touch GetTouch(int index);
    static void SetTouches(std::vector<Touch> touches);
    static void ClearTouches();

    // Forgets every injected key and touch (tests, a new engine).
    static void Reset();
};

}  // namespace engine
