/*
 * Checks what a hierarchy keeps when an object changes parent and when the scene around it is
 * replaced. Each test builds its objects in an Engine of its own. The first compares an object's
 * pose before and after SetParent, and the second loads another scene over a marked child and
 * looks at who is left.
 */
#include <gtest/gtest.h>

#include "engine/core/Engine.h"
#include "engine/core/Object.h"

namespace {

// The tolerance absorbs float rounding from going through one parent's transform and back through
// another's.
void ExpectNear(const engine::Vector3& a, const engine::Vector3& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-4) << what;
    EXPECT_NEAR(a.y, b.y, 1e-4) << what;
    EXPECT_NEAR(a.z, b.z, 1e-4) << what;
}

// Content flies off a marker by moving under the camera and back under the
// marker; keeping the world pose is what stops it jumping when it changes hands.
TEST(CoreHierarchyTest, ReparentingKeepsTheWorldPoseOrTheLocalValues) {
    engine::Engine e;
    auto* marker = e.CreateObject("Marker");
    marker->localPosition = {1, 2, 3};
    marker->localRotation = engine::Quaternion::Euler(0, 90, 0);
    marker->localScale = {2, 2, 2};
    auto* camera = e.CreateObject("Camera");
    camera->localPosition = {-4, 0, 1};
    camera->localRotation = engine::Quaternion::Euler(30, 0, 45);
    // Both parents are scaled evenly, which lets the world scale be kept exactly: (1, 3, 1) under
    // the marker is (2, 6, 2) in the world, so the local scale becomes (4, 12, 4) here. Uneven
    // scale on a turned parent would shear the child.
    camera->localScale = {0.5f, 0.5f, 0.5f};

    struct Case {
        const char* name;
        engine::Object* newParent;
        bool worldPoseStays;
    } cases[] = {
        {"under another parent, keeping the world pose", camera, true},
        {"detached to the root, keeping the world pose", nullptr, true},
        {"under another parent, keeping the local values", camera, false},
    };
    for (const auto& c : cases) {
        auto* content = e.CreateObject("Content", marker);
        content->localPosition = {0.5f, 0, -1};
        content->localRotation = engine::Quaternion::Euler(10, 20, 0);
        content->localScale = {1, 3, 1};
        // Read before SetParent, since these are worked out from the current parent.
        const engine::Vector3 worldPos = content->Position();
        const engine::Quaternion worldRot = content->Rotation();
        const engine::Vector3 worldScale = content->LossyScale();
        const engine::Vector3 localPos = content->localPosition;

        content->SetParent(c.newParent, c.worldPoseStays);
        EXPECT_EQ(content->Parent(), c.newParent) << c.name;
        if (c.worldPoseStays) {
            ExpectNear(content->Position(), worldPos, c.name);
            EXPECT_LT(engine::Quaternion::Angle(content->Rotation(), worldRot), 0.01f) << c.name;
            ExpectNear(content->LossyScale(), worldScale, c.name);
        } else {
            ExpectNear(content->localPosition, localPos, c.name);
            EXPECT_GT(engine::Quaternion::Angle(content->Rotation(), worldRot), 1.0f)
                << c.name << ": the local rotation is kept, so the world one changes";
        }
        // Every case starts with new content under the marker, so none inherits the pose left by
        // the one before.
        e.DestroyImmediate(content);
    }
}

// Survival belongs to whole hierarchies: marking a part keeps the object it
// belongs to, and the part stays where it was in it.
TEST(CoreHierarchyTest, MarkingAChildToSurviveKeepsItsWholeHierarchy) {
    engine::Engine e;
    auto* root = e.CreateObject("Root");
    auto* child = e.CreateObject("Child", root);
    e.CreateObject("Other");
    e.DontDestroyOnLoad(child);
    // The Refs tell whether the objects survived; the raw pointers are used below only after both
    // asserts have passed.
    engine::Ref<engine::Object> keptRoot = root, keptChild = child;
    ASSERT_TRUE(e.LoadSceneFromText("Next", R"({"objects": [ { "name": "New" } ]})"));
    ASSERT_TRUE(keptRoot);
    ASSERT_TRUE(keptChild);
    EXPECT_EQ(root->GetScene(), e.PersistentScene());
    EXPECT_EQ(child->GetScene(), e.PersistentScene());
    EXPECT_EQ(child->Parent(), root);
    // Lookup by path reaches the persistent scene too, not just the newly loaded one.
    EXPECT_EQ(e.FindObject("Root/Child"), child);
    EXPECT_EQ(e.FindObject("Other"), nullptr) << "the rest of the closed scene is gone";
}

}  // namespace
