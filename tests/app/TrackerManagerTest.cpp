/*
 * Drives the tracker manager with scripted image reports and checks what reaches the scene: the
 * content shown on the image, the found and lost events, the debug text and the log. A report goes
 * through ScriptedImageProvider and is delivered by the next engine step, after which the manager
 * sizes the image object, switches its content and notifies the trackers whose tag matches the
 * image name. The fixture notes the events in one journal, so tests can check their order as well
 * as their number. Later tests load their own scenes, to remove single pieces from the full one or
 * to use a tracker event without a manager.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "app/KelmoTrackerEvent.h"
#include "app/KelmoTrackerManager.h"
#include "engine/ar/AR.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Object.h"
#include "engine/render/Render.h"
#include "engine/resources/Resources.h"
#include "engine/ui/UI.h"

using namespace engine;

namespace {

// Trackers: A and B share the tag "kitchen"; C wants the capitalised name
// lower-cased, D keeps the capitals and so never matches; E wants a name
// with capitals past ASCII lower-cased.
const char* kScene = R"({"objects": [
  {"name": "ARCamera", "components": [{"type": "Render.Camera"}]},
  {"name": "Session", "components": [
    {"type": "AR.ARTrackedImageManager", "fields": {"trackedImagePrefab": "ImageTemplate"}},
    {"type": "KelmoTrackerManager", "fields": {"m_WorldSpaceCanvasCamera": "ARCamera",
      "trackers": [{"trackerTag": "kitchen", "tracker": "TrackerA"}, {"trackerTag": "kitchen", "tracker": "TrackerB"},
                   {"trackerTag": "big_page", "tracker": "TrackerC"}, {"trackerTag": "Big_Page", "tracker": "TrackerD"},
                   {"trackerTag": "küche_ü_κουζίνα_кухня", "tracker": "TrackerE"}]}}]},
  {"name": "TrackerA", "components": [{"type": "KelmoTrackerEvent"}]},
  {"name": "TrackerB", "components": [{"type": "KelmoTrackerEvent"}]},
  {"name": "TrackerC", "components": [{"type": "KelmoTrackerEvent"}]},
  {"name": "TrackerD", "components": [{"type": "KelmoTrackerEvent"}]},
  {"name": "TrackerE", "components": [{"type": "KelmoTrackerEvent"}]}
], "templates": [
  {"name": "ImageTemplate", "children": [
    {"name": "Holder", "children": [{"name": "Content", "components": [{"type": "Render.MeshRenderer"}]}]},
    {"name": "Canvas", "components": [{"type": "UI.Canvas"}], "children": [
      {"name": "Debug", "components": [{"type": "UI.Text"}]}]}]}
]})";

class TrackerManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        e.LoadSceneFromText("AR", kScene);
        auto* session = e.FindObject("Session");
        manager = session->GetComponent<KelmoTrackerManager>();
        auto library = std::make_shared<ReferenceImageLibrary>();
        // One RGBA pixel is enough, because the tests compare the shared pointer and not the
        // image.
        picture = std::make_shared<Texture>("kitchen", 1, 1, std::vector<uint8_t>{1, 2, 3, 255});
        // The size is in metres: 0.21 by 0.297 shows up in the debug text as 21.0 by 29.7 cm. It
        // differs on purpose from the detected size that Report sends, so the two cannot be
        // confused.
        library->Add({"kitchen", picture, {0.21f, 0.297f}});
        // This entry and the next have no picture, which makes the manager fall back to its
        // default texture.
        library->Add({"Big_Page", nullptr, {0.5f, 0.5f}});
        library->Add({"KÜCHE_Ü_ΚΟΥΖΊΝΑ_Кухня", nullptr, {0.5f, 0.5f}});
        session->GetComponent<ARTrackedImageManager>()->referenceLibrary = library;
        fallback = std::make_shared<Texture>("fallback", 1, 1, std::vector<uint8_t>{0, 0, 0, 255});
        manager->defaultTexture(fallback);
        for (const char* name : {"TrackerA", "TrackerB", "TrackerC", "TrackerD", "TrackerE"}) {
            auto* tracker = e.FindObject(name)->GetComponent<KelmoTrackerEvent>();
            // The name is captured by value, so each listener writes the name of its own tracker,
            // and the journal shows the order of the calls across trackers.
            tracker->trackableFound.AddListener(
                [this, name] { journal.push_back(std::string("found ") + name); });
            tracker->trackableLost.AddListener(
                [this, name] { journal.push_back(std::string("lost ") + name); });
        }
    }
    // Reports one change and steps one frame to deliver it, so the effects can be checked as soon
    // as it returns. The detected size is fixed at 0.2 by 0.3 and the rotation at 90 degrees about
    // x.
    void Report(const char* image, TrackedImageChange change, TrackingState state,
                Vector3 at = {0, 0, 0.5f}) {
        ScriptedImageProvider::Report(image, change, state, {0.2f, 0.3f}, at,
                                      Quaternion::Euler(90, 0, 0));
        e.Step();
    }
    // Gives null while the image manager has no trackable of that name, so a test needs an Added
    // report first.
    Object* Image(const char* name) {
        auto* t =
            e.FindObject("Session")->GetComponent<ARTrackedImageManager>()->FindTrackable(name);
        return t ? t->GetObject() : nullptr;
    }
    // Follows the template, in which the first child is Holder and its first child is Content. It
    // does not check for an image, so it can be used only after one was reported, and reordering
    // the template's children would break it.
    Object* Content(const char* name) { return Image(name)->Child(0)->Child(0); }

    Engine e;
    KelmoTrackerManager* manager = nullptr;
    std::shared_ptr<Texture> picture, fallback;
    std::vector<std::string> journal;
};

using Journal = std::vector<std::string>;

TEST_F(TrackerManagerTest, TrackingShowsSizedContentAndFindsOncePerAppearance) {
    Report("kitchen", TrackedImageChange::Added, TrackingState::Tracking);
    Object* image = Image("kitchen");
    // The scale comes from the detected size, not from the library's 0.21 by 0.297, with y kept at
    // 1.
    EXPECT_EQ(image->localScale, (Vector3{0.2f, 1, 0.3f}));
    EXPECT_TRUE(Content("kitchen")->ActiveInHierarchy());
    EXPECT_EQ(Content("kitchen")->GetComponent<MeshRenderer>()->material.mainTexture, picture);
    EXPECT_EQ(journal, (Journal{"found TrackerA", "found TrackerB"}));  // both, in list order

    Report("kitchen", TrackedImageChange::Updated, TrackingState::Tracking, {0.1f, 0.2f, 0.6f});
    EXPECT_EQ(journal.size(), 2u);  // no second found
    for (const char* name : {"TrackerA", "TrackerB"}) {
        Object* tracker = e.FindObject(name);
        EXPECT_NEAR(Vector3::Distance(tracker->Position(), {0.1f, 0.2f, 0.6f}), 0,
                    1e-5);  // follows the marker
        EXPECT_NEAR(Quaternion::Angle(tracker->Rotation(), image->Rotation()), 0, 1e-3);
    }

    // Limited already ends the appearance. The None that follows must not raise lost again, so the
    // journal gains one lost for each tracker and not two.
    Report("kitchen", TrackedImageChange::Updated, TrackingState::Limited);
    Report("kitchen", TrackedImageChange::Updated, TrackingState::None);
    EXPECT_FALSE(Content("kitchen")->ActiveSelf());
    EXPECT_EQ(journal,
              (Journal{"found TrackerA", "found TrackerB", "lost TrackerA", "lost TrackerB"}));
}

TEST_F(TrackerManagerTest, AFirstSightingInLimitedStateHidesTheContentAndLosesNothing) {
    ScopedLogCapture log;
    Report("kitchen", TrackedImageChange::Added, TrackingState::Limited);
    // An image first seen without full tracking is shrunk to 0.01 and does not take the detected
    // size.
    EXPECT_EQ(Image("kitchen")->localScale, (Vector3{0.01f, 1, 0.01f}));
    EXPECT_FALSE(Content("kitchen")->ActiveSelf());
    // Lost needs an earlier found. No tracker was found here, so neither the event nor its log
    // line may appear.
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(log->Contains("TRACKING LOST!!!"));
}

TEST_F(TrackerManagerTest, TagsMatchTheLowerCasedNameAndMissingPicturesUseTheDefault) {
    ScopedLogCapture log;
    Report("Big_Page", TrackedImageChange::Added, TrackingState::Tracking);
    // The image name is lower-cased to "big_page" before the comparison, but the tags are taken as
    // written. TrackerC therefore matches, and TrackerD, tagged "Big_Page", cannot.
    EXPECT_EQ(journal, Journal{"found TrackerC"});
    EXPECT_TRUE(log->Contains(LogLevel::Info, "TRACKING FOUND!!!TrackerC"));
    EXPECT_EQ(Content("Big_Page")->GetComponent<MeshRenderer>()->material.mainTexture, fallback);
    // Only the ASCII capitals were lowered: a marker named in German, Greek or
    // Russian capitals never matched its lower-case tag.
    Report("KÜCHE_Ü_ΚΟΥΖΊΝΑ_Кухня", TrackedImageChange::Added, TrackingState::Tracking);
    // Reaching TrackerE takes lower-casing in Latin, Greek and Cyrillic, accented letters
    // included, since its tag is written wholly in small letters.
    EXPECT_EQ(journal, (Journal{"found TrackerC", "found TrackerE"}));
}

TEST_F(TrackerManagerTest, RemovalRaisesNothingAndTheTrackerStaysTracked) {
    Report("kitchen", TrackedImageChange::Added, TrackingState::Tracking);
    journal.clear();
    Report("kitchen", TrackedImageChange::Removed, TrackingState::None);
    EXPECT_TRUE(journal.empty());
    // Removal leaves the tracked flag set. That is why the image coming back below raises no
    // second found; only a change to a weaker tracking state would have cleared the way for one.
    EXPECT_TRUE(e.FindObject("TrackerA")->GetComponent<KelmoTrackerEvent>()->tracked);
    Report("kitchen", TrackedImageChange::Added, TrackingState::Tracking);
    EXPECT_TRUE(journal.empty());  // found was already raised for this appearance
}

TEST_F(TrackerManagerTest, ADisabledManagerIgnoresReportsUntilEnabledAgain) {
    manager->SetEnabled(false);
    Report("kitchen", TrackedImageChange::Added, TrackingState::Tracking);
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(e.FindObject("TrackerA")->GetComponent<KelmoTrackerEvent>()->tracked);
    manager->SetEnabled(true);
    // This is an Updated report and not an Added one. The manager must therefore decide from the
    // tracking state and the tracker's own flag, because the Added report went by while it was
    // disabled.
    Report("kitchen", TrackedImageChange::Updated, TrackingState::Tracking);
    EXPECT_EQ(journal, (Journal{"found TrackerA", "found TrackerB"}));
}

TEST_F(TrackerManagerTest, DebugTextFollowsTheFormat) {
    Report("kitchen", TrackedImageChange::Added, TrackingState::Tracking, {0, 0.05f, 0.5f});
    auto* text = Image("kitchen")->FindChild("Canvas/Debug")->GetComponent<Text>();
    // The labels and values pair up as the format has them: "GUID" is followed by the reported
    // position, "Position" by the library's size in cm, and "Detected size" by the size in the
    // report. Values are rounded to one decimal, so the height of 0.05 reads 0.1.
    EXPECT_EQ(text->text,
              "kitchen\ntrackingState: Tracking\nGUID: (0.0, 0.1, 0.5)\nPosition: (21.0, 29.7) "
              "cm\nDetected size: (20.0, 30.0) cm");
    EXPECT_EQ(Image("kitchen")->FindChild("Canvas")->GetComponent<Canvas>()->worldCamera.Get(),
              e.FindObject("ARCamera"));
    // The label is fetched once and read again after this report, so the update has to rewrite the
    // same text component.
    Report("kitchen", TrackedImageChange::Updated, TrackingState::Limited, {0, 0.05f, 0.5f});
    EXPECT_NE(text->text.find("trackingState: Limited\n"), std::string::npos);
}

// Each case cuts one piece out of the full scene, and the manager must name that piece once and
// carry on with the others. TrackerA stays whole in every case, so its count of found events shows
// that the rest still works.
TEST(TrackerManagerScene, HolesAreReportedOnceAndTheRestStillWorks) {
    struct Case {
        const char* from;  // scene text replaced...
        const char* to;    // ...by this
        const char* line;
    } cases[] = {
        {R"({"trackerTag": "kitchen", "tracker": "TrackerB"})", R"({"trackerTag": "kitchen"})",
         "KelmoTrackerManager on Session: trackers entry 1 (tag \"kitchen\") has no event"},
        {R"([{"type": "UI.Canvas"}])", "[]", "Tracked image ARTrackedImage kitchen has no canvas"},
        {R"([{"type": "UI.Text"}])", "[]",
         "Tracked image ARTrackedImage kitchen: its canvas Canvas has no text label"},
        {R"([{"name": "Content", "components": [{"type": "Render.MeshRenderer"}]}])", "[]",
         "Tracked image ARTrackedImage kitchen has no content object"},
        {R"([{"type": "Render.MeshRenderer"}])", "[]",
         "Tracked image ARTrackedImage kitchen: its content object Content has no mesh renderer"},
        {"", "", nullptr},  // the whole scene: nothing to report
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.from);
        std::string scene = kScene;
        // The text in "from" has to occur in kScene character for character, since replace throws
        // when find has no match. The empty strings of the last case match at position 0 and
        // change nothing.
        scene.replace(scene.find(c.from), std::strlen(c.from), c.to);
        // Opened before the scene is loaded, so a message counts whether it comes at load time or
        // with a later report.
        ScopedLogCapture log;
        Engine e;
        ASSERT_TRUE(e.LoadSceneFromText("AR", scene));
        auto* session = e.FindObject("Session");
        auto library = std::make_shared<ReferenceImageLibrary>();
        library->Add({"kitchen", nullptr, {0.21f, 0.297f}});
        session->GetComponent<ARTrackedImageManager>()->referenceLibrary = library;
        int found = 0;
        e.FindObject("TrackerA")
            ->GetComponent<KelmoTrackerEvent>()
            ->trackableFound.AddListener([&] { ++found; });
        // Found is due at the first state and again at the fourth, after Limited has ended the
        // first appearance. That makes two, while the repeated Tracking adds none and gives a
        // report the chance to be repeated wrongly.
        for (auto state : {TrackingState::Tracking, TrackingState::Tracking, TrackingState::Limited,
                           TrackingState::Tracking}) {
            // The image object exists once the first report has been delivered, so its absence
            // marks the report that has to be Added.
            const bool first = e.FindObject("ARTrackedImage kitchen") == nullptr;
            ScriptedImageProvider::Report(
                "kitchen", first ? TrackedImageChange::Added : TrackedImageChange::Updated, state,
                {0.2f, 0.3f}, {0, 0, 0.5f}, Quaternion::Euler(90, 0, 0));
            e.Step();
        }
        EXPECT_EQ(found, 2);
        // Said once, whatever the number of updates; a complete scene says nothing.
        EXPECT_EQ(log->Count("Tracked image ") + log->Count("trackers entry"), c.line ? 1u : 0u);
        if (c.line) {
            EXPECT_EQ(log->Count(c.line), 1u);
        }
    }
}

TEST(TrackerEvent, FoundAndLostAreOneShot) {
    Engine e;
    e.LoadSceneFromText(
        "T", R"({"objects": [{"name": "Marker", "components": [{"type": "KelmoTrackerEvent"}]}]})");
    auto* tracker = e.FindObject("Marker")->GetComponent<KelmoTrackerEvent>();
    int found = 0, lost = 0;
    tracker->trackableFound.AddListener([&] { ++found; });
    tracker->trackableLost.AddListener([&] { ++lost; });
    ScopedLogCapture log;
    // Lost comes first on purpose: before any found it must neither raise the event nor write a
    // log line, or both counts of lost below would be 2.
    tracker->OnTrackingLost();
    tracker->OnTrackingFound();
    tracker->OnTrackingFound();
    tracker->OnTrackingLost();
    tracker->OnTrackingLost();
    EXPECT_EQ(found, 1);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(log->Count("TRACKING FOUND!!!Marker"), 1u);
    EXPECT_EQ(log->Count("TRACKING LOST!!!Marker"), 1u);
}

}  // namespace
