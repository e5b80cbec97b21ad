#pragma once
#include <string>

#include "engine/core/ObjectDB.h"

class KelmoTrackerEvent;
namespace engine {
template <class R>
class RecordFields;
}

// One tag-to-event entry of KelmoTrackerManager. The tag is compared with the
// lower-cased reference image name, so it is written in lower case.
struct TrackerData {
    std::string trackerTag;
    engine::Ref<KelmoTrackerEvent> tracker;
    static void Describe(engine::RecordFields<TrackerData>& r);
};
