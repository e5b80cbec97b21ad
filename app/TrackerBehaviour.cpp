/*
 * Logs and records an open or a close user event for the content that UUID names.
 */
#include "app/TrackerBehaviour.h"

#include "analytics/Datacollector.h"
#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"

using Kelmo::API::AnalyticsAction;
using Kelmo::API::Datacollector;
using Kelmo::API::KelmoMeta;
using Kelmo::API::UserInterfaceType;

namespace {

// The record's id joins bundle and UUID, so bundle "b" and UUID "42" give "b_42". Start and stop
// must build it the same way, or they would point to different records.
KelmoMeta ContentMeta(const std::string& uuid) {
    return KelmoMeta(Datacollector::GetBundle() + "_" + uuid, "", "name", uuid);
}

}  // namespace

void TrackerBehaviour::StartTracking() {
    engine::Log::Info("START TRACKING :");
    Datacollector::RegisterUserEvent(AnalyticsAction::open, "Start Marker Tracking",
                                     UserInterfaceType::camera, ContentMeta(UUID));
}

void TrackerBehaviour::EndTracking() {
    engine::Log::Info("STOP TRACKING :");
    Datacollector::RegisterUserEvent(AnalyticsAction::close, "Stop Marker Tracking",
                                     UserInterfaceType::camera, ContentMeta(UUID));
}

MORAVEL_COMPONENT(TrackerBehaviour, "TrackerBehaviour", engine::Component) {
    // Two contents with the same UUID would share one record.
    t.Field("UUID", &TrackerBehaviour::UUID);
    t.Op("StartTracking", &TrackerBehaviour::StartTracking);
    t.Op("EndTracking", &TrackerBehaviour::EndTracking);
}
