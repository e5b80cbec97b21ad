/*
 * Classifies a screen by its pixel size and safe area, and sets the orientations the device may
 * turn to. The tests work on numbers passed in, with the parameterless IsTablet supplying the live
 * screen; the lock helpers all go through SetRotation.
 */
#include "basic/Utility.h"

#include <algorithm>
#include <cmath>

#include "engine/platform/Device.h"

namespace Kelmo::Basic {

bool Utility::IsTablet() {
    return IsTablet(engine::Screen::Width(), engine::Screen::Height());
}

bool Utility::IsTablet(int width, int height) {
    float r = static_cast<float>(width) / static_cast<float>(height);
    // Two decimals, halves to the even neighbour (the default rounding mode).
    double rounded = std::nearbyint(static_cast<double>(r) * 100.0) / 100.0;
    // 2048 x 1536 gives 1.33 and counts as a tablet; 2388 x 1668 gives 1.43 and does not. Exact
    // comparison works because 133 / 100 and the literal 1.33 are the same double.
    return rounded == 1.33 || rounded == 0.75;
}

bool Utility::IsNotched(int width, int height, const engine::Rect& safeArea, float hackRatio) {
    float w = static_cast<float>(width), h = static_cast<float>(height);
    bool notch = safeArea.width != w || safeArea.height != h || safeArea.y > 0 || safeArea.x > 0;
    // Longer side over shorter, so orientation does not matter: 2400 x 1080 gives 2.22, notched at
    // a hackRatio of 2 even with a full safe area.
    float ratio = std::max(w, h) / std::min(w, h);
    return notch || ratio > hackRatio;
}

void Utility::SetRotation(bool portraits, bool landscape, int orientation) {
    engine::Screen::SetAutorotateToPortrait(portraits);
    engine::Screen::SetAutorotateToPortraitUpsideDown(portraits);
    engine::Screen::SetAutorotateToLandscapeLeft(landscape);
    engine::Screen::SetAutorotateToLandscapeRight(landscape);
    engine::Screen::SetOrientation(static_cast<engine::ScreenOrientation>(orientation));
}

void Utility::LockRotationHorizontalOnly() {
    SetRotation(false, true, static_cast<int>(engine::ScreenOrientation::AutoRotation));
}
void Utility::LockRotationVerticalOnly() {
    SetRotation(true, false, static_cast<int>(engine::ScreenOrientation::AutoRotation));
}
void Utility::UnlockRotations() {
    SetRotation(true, true, static_cast<int>(engine::ScreenOrientation::AutoRotation));
}

}  // namespace Kelmo::Basic
