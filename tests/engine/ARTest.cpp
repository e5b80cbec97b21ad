/*
 * Drives image tracking with scripted reports in place of a camera and checks what comes out. The
 * fixture loads a small scene and records each raise of the manager's change event as one short
 * string. Tests queue reports through ScriptedImageProvider, call Step so that the manager takes
 * them in, and then compare the strings, the manager's trackables and their scene objects. A
 * report has no effect until a Step, so checks on its outcome have to come after one. The last
 * test needs no frames: it hands library texts straight to the parser.
 */
#include <gtest/gtest.h>

#include "engine/ar/AR.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/resources/Resources.h"

using namespace engine;

namespace {

// The template has exactly one child, so a test can tell an object made from it from one created
// empty.
const char* kScene = R"({"objects": [
  {"name": "Session", "components": [{"type": "AR.ARTrackedImageManager",
     "fields": {"referenceLibrary": "MarkerLibrary", "trackedImagePrefab": "ImageTemplate"}}]}
], "templates": [
  {"name": "ImageTemplate", "children": [{"name": "Child"}]}
]})";

class ARTest : public ::testing::Test {
protected:
    void SetUp() override {
        e.LoadSceneFromText("AR", kScene);
        manager = e.FindObject("Session")->GetComponent<ARTrackedImageManager>();
        // Writes one string per raise, each name followed by a space: one added image and nothing
        // else gives "+sample_kitchen ~-", and a raise with three empty lists would still leave
        // "+~-".
        manager->trackedImagesChanged.Add([this](const ARTrackedImagesChangedEventArgs& a) {
            auto names = [](const std::vector<ARTrackedImage*>& list) {
                std::string s;
                for (auto* t : list) s += t->referenceImage().name + " ";
                return s;
            };
            events.push_back("+" + names(a.added) + "~" + names(a.updated) + "-" +
                             names(a.removed));
        });
    }
    // Size and position are fixed here because tests compare against them: height 0.3 and z 0.5
    // come back from the tracked image and its object.
    void Report(const char* image, TrackedImageChange change,
                TrackingState state = TrackingState::Tracking) {
        ScriptedImageProvider::Report(image, change, state, {0.2f, 0.3f}, {0, 0.1f, 0.5f},
                                      Quaternion::Identity());
    }
    Engine e;
    // Points into the scene held by e, so it is good only while that scene stays loaded.
    ARTrackedImageManager* manager = nullptr;
    std::vector<std::string> events;
};

TEST_F(ARTest, LibraryAssetNamesThePicturesAndTheirSizes) {
    ASSERT_TRUE(manager->referenceLibrary);
    auto kitchen = manager->referenceLibrary->Find("sample_kitchen");
    ASSERT_TRUE(kitchen);
    EXPECT_FLOAT_EQ(kitchen->size.x, 0.21f);
    EXPECT_FLOAT_EQ(kitchen->size.y, 0.297f);
    ASSERT_TRUE(kitchen->texture);
    EXPECT_GT(kitchen->texture->Width(), 0);
}

TEST_F(ARTest, ReportsArriveInTheNextFrameAsAddedUpdatedRemoved) {
    Report("sample_kitchen", TrackedImageChange::Added);
    // Reporting only queues; the handler must not run from inside the Report call.
    EXPECT_TRUE(events.empty());
    e.Step();
    // Comparing the whole vector also proves that the frame raised the event once.
    ASSERT_EQ(events, std::vector<std::string>{"+sample_kitchen ~-"});
    ARTrackedImage* image = manager->FindTrackable("sample_kitchen");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->trackingState(), TrackingState::Tracking);
    // 0.3 is the reported height; the library's own 0.297 would fail here, so the measured size
    // wins over the printed one.
    EXPECT_FLOAT_EQ(image->size().y, 0.3f);
    EXPECT_FLOAT_EQ(image->GetObject()->Position().z, 0.5f);
    EXPECT_TRUE(image->GetObject()->ActiveInHierarchy());
    EXPECT_EQ(image->GetObject()->ChildCount(), 1u);  // made from the template

    Report("sample_kitchen", TrackedImageChange::Updated, TrackingState::Limited);
    e.Step();
    EXPECT_EQ(events.back(), "+~sample_kitchen -");
    // The pointer from the first frame is still used: an update changes the tracked image in
    // place.
    EXPECT_EQ(image->trackingState(), TrackingState::Limited);

    // The Ref has to be taken before the removal, since it turns false when the object is
    // destroyed, while the raw image pointer must not be used after that step.
    Ref<Object> object = image->GetObject();
    Report("sample_kitchen", TrackedImageChange::Removed);
    e.Step();
    EXPECT_EQ(events.back(), "+~-sample_kitchen ");
    EXPECT_FALSE(object);
    EXPECT_EQ(manager->FindTrackable("sample_kitchen"), nullptr);
}

// Several reports of one image in a frame: the last one says where it stands.
TEST_F(ARTest, AReportAfterARemovalInTheSameFrameKeepsTheImage) {
    Report("sample_kitchen", TrackedImageChange::Added);
    e.Step();
    Ref<Object> object = manager->FindTrackable("sample_kitchen")->GetObject();
    // Both cases run on the same tracked image, so the object made by the first Added has to
    // outlive two rounds of removal and return.
    struct Case {
        TrackedImageChange again;
        TrackingState state;
    } cases[] = {
        {TrackedImageChange::Added, TrackingState::Tracking},
        {TrackedImageChange::Updated, TrackingState::Limited},
    };
    for (const auto& c : cases) {
        Report("sample_kitchen", TrackedImageChange::Removed);
        Report("sample_kitchen", c.again, c.state);
        e.Step();
        // A destruction or a second event put off to the following frame would show only after
        // this extra step.
        e.Step();
        EXPECT_EQ(events.back(), "+~sample_kitchen -") << static_cast<int>(c.again);
        ASSERT_TRUE(object) << static_cast<int>(c.again);
        ARTrackedImage* image = manager->FindTrackable("sample_kitchen");
        ASSERT_TRUE(image);
        // The same object, not a fresh copy of the template, so content attached to it stays.
        EXPECT_EQ(image->GetObject(), object.Get());
        EXPECT_EQ(image->trackingState(), c.state);
    }
}

// Whatever a frame brings for one image, the handler hears of it once, in
// the list its last report puts it in (a found marker raised twice would
// start its content twice).
TEST_F(ARTest, SeveralReportsOfAnImageInOneFrameListItOnce) {
    using C = TrackedImageChange;
    struct Case {
        bool known;  // tracked before this frame
        std::vector<C> reports;
        const char* event;
    } cases[] = {
        {false, {C::Added, C::Updated}, "+sample_kitchen ~-"},
        {false, {C::Added, C::Added}, "+sample_kitchen ~-"},
        {true, {C::Updated, C::Updated}, "+~sample_kitchen -"},
        {true, {C::Updated, C::Removed}, "+~-sample_kitchen "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        // Brings the image back to untracked, because the case before may have left it tracked;
        // the first case finds nothing to remove.
        if (auto* image = manager->FindTrackable("sample_kitchen")) {
            Report("sample_kitchen", C::Removed);
            e.Step();
            e.Step();
            ASSERT_FALSE(manager->FindTrackable("sample_kitchen")) << image;
        }
        if (c.known) {
            Report("sample_kitchen", C::Added);
            e.Step();
        }
        // Drops the events of the set-up steps, so that the comparison below sees only the frame
        // under test.
        events.clear();
        for (C change : c.reports) Report("sample_kitchen", change);
        e.Step();
        EXPECT_EQ(events, std::vector<std::string>{c.event});
    }
}

// A script's quaternion written with few digits is not quite of unit length;
// taken as it is it would scale the marker's content as well as turn it.
TEST_F(ARTest, AReportedRotationIsNormalised) {
    // Goes to the provider directly because the fixture's Report passes the identity rotation.
    ScriptedImageProvider::Report("sample_kitchen", TrackedImageChange::Added,
                                  TrackingState::Tracking, {0.2f, 0.3f}, {0, 0, 0.5f},
                                  Quaternion(0, 0, 0.707f, 0.707f));
    e.Step();
    ARTrackedImage* image = manager->FindTrackable("sample_kitchen");
    ASSERT_TRUE(image);
    const Quaternion q = image->GetObject()->Rotation();
    // Unnormalised, the sum would be 2 * 0.707 * 0.707 = 0.999698, about 3e-4 short of one and
    // well outside the tolerance.
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
    // Normalising scales all four parts alike, so z and w stay equal and the turn itself is
    // unchanged.
    EXPECT_NEAR(q.z, q.w, 1e-6f);
}

// A handler that destroys a removed image's object at once.
TEST_F(ARTest, AHandlerThatDestroysARemovedImageAtOnceIsNoHarm) {
    // Joins the fixture's handler instead of replacing it, so the removal is still recorded in
    // events.
    manager->trackedImagesChanged.Add([](const ARTrackedImagesChangedEventArgs& a) {
        for (auto* t : a.removed) Engine::Get().DestroyImmediate(t->GetObject());
    });
    Report("sample_kitchen", TrackedImageChange::Added);
    e.Step();
    Report("sample_kitchen", TrackedImageChange::Removed);
    e.Step();
    // Gives the manager another frame in which it would trip over the object if it still meant to
    // destroy it itself.
    e.Step();
    EXPECT_EQ(events.back(), "+~-sample_kitchen ");
    EXPECT_EQ(manager->FindTrackable("sample_kitchen"), nullptr);
    EXPECT_TRUE(manager->Trackables().empty());
}

TEST_F(ARTest, UnknownImagesAndUntrackedRemovalsRaiseNothing) {
    ScopedLogCapture log;
    Report("not_in_library", TrackedImageChange::Added);
    // This image is in the library but was never added, so its removal has nothing to end.
    Report("sample_kitchen", TrackedImageChange::Removed);
    e.Step();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "not_in_library"));
}

TEST_F(ARTest, ABrokenLibraryIsRefusedWithTheReason) {
    ScopedLogCapture log;
    EXPECT_FALSE(ReferenceImageLibrary::Parse("x", R"({"images": [{"name": "a", "size": [1]}]})"));
    EXPECT_TRUE(log->Contains(LogLevel::Error, "size is not [width, height]"));
    // 1e39 is a valid JSON number and fits a double, but it exceeds the largest float, about
    // 3.4e38.
    EXPECT_FALSE(
        ReferenceImageLibrary::Parse("x", R"({"images": [{"name": "a", "size": [0.2, 1e39]}]})"));
    EXPECT_TRUE(log->Contains(LogLevel::Error, "image \"a\": size out of range"));
    EXPECT_FALSE(ReferenceImageLibrary::Parse("x", R"({"images": [{"name": "a", "texture": 5}]})"));
    EXPECT_TRUE(log->Contains(LogLevel::Error, "image \"a\": texture is not a picture name"));
    // The picture is looked up while parsing, so a missing one refuses the whole library, not just
    // its entry.
    EXPECT_FALSE(ReferenceImageLibrary::Parse(
        "x", R"({"images": [{"name": "a", "texture": "markers/no_such_picture"}]})"));
    EXPECT_TRUE(log->Contains(LogLevel::Error, "image \"a\": no picture markers/no_such_picture"));
    // Images are found by name, so two entries with one name are refused.
    EXPECT_FALSE(
        ReferenceImageLibrary::Parse("x", R"({"images": [{"name": "a"}, {"name": "a"}]})"));
    EXPECT_FALSE(ReferenceImageLibrary::Parse("x", "[]"));
    // The nesting sits under a key the library has no use for, which shows that depth is limited
    // for the whole text.
    EXPECT_FALSE(ReferenceImageLibrary::Parse("x", R"({"about": )" + std::string(100000, '[') +
                                                       std::string(100000, ']') +
                                                       R"(, "images": []})"));
    EXPECT_TRUE(log->Contains(LogLevel::Error, "nested more than"));
    auto ok =
        ReferenceImageLibrary::Parse("x", R"({"images": [{"name": "a", "size": [0.1, 0.2]}]})");
    ASSERT_TRUE(ok);
    // An image without a texture is valid; its picture is just null.
    EXPECT_FALSE(ok->Find("a")->texture);
}

}  // namespace
