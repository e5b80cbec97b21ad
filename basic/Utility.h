#pragma once
// The form factor rule and the screen-rotation locks of the studio's library.
#include "engine/math/Math.h"

namespace Kelmo::Basic {

enum class PlatformType { Tablet = 0, Phone = 1 };
enum class NotchBehaviour { EnableOnNotch = 0, DisableOnNotch = 1 };

class Utility {
public:
    // Only screens of about 4:3, in either orientation, are tablets.
    static bool IsTablet();
    static bool IsTablet(int width, int height);
    static PlatformType CurrentPlatformType() {
        return IsTablet() ? PlatformType::Tablet : PlatformType::Phone;
    }
    // A notch: a safe area smaller than the screen or offset from its corner,
    // or a screen longer than `hackRatio`.
    static bool IsNotched(int width, int height, const engine::Rect& safeArea, float hackRatio);

    static void SetRotation(bool portraits, bool landscape, int orientation);
    static void LockRotationHorizontalOnly();
    static void LockRotationVerticalOnly();
    static void UnlockRotations();
};

}  // namespace Kelmo::Basic
