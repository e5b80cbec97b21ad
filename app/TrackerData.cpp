/*
 * Registers the tag and its event reference under their names with RecordFields.
 */
#include "app/TrackerData.h"

#include "app/KelmoTrackerEvent.h"
#include "engine/core/TypeBuilder.h"

void TrackerData::Describe(engine::RecordFields<TrackerData>& r) {
    r.Field("trackerTag", &TrackerData::trackerTag);
    r.Field("tracker", &TrackerData::tracker);
}
