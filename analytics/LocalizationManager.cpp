#include "analytics/LocalizationManager.h"

#include <cmath>

#include "analytics/Datacollector.h"
#include "api/AnalyticsNumbers.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"
#include "engine/json/JsonRecord.h"
#include "engine/location/LocationService.h"
#include "engine/platform/DeploySettings.h"
#include "engine/platform/Device.h"
#include "engine/web/WebClient.h"

namespace Kelmo::API {

MORAVEL_JSON_DEFINE(GeoLocalization, ip, country_code, country_name, region_code, region_name, city,
                    zip_code, time_zone, latitude, longitude, metro_code)

// Which coordinates a GeoIP answer really gives: a member that is missing or
// null reads as empty here, while GeoLocalization reads it as 0.
struct GeoLocalizationGiven {
    engine::JsonText latitude;
    engine::JsonText longitude;
};
MORAVEL_JSON_DEFINE(GeoLocalizationGiven, latitude, longitude)

// What is used of a GeoIP answer. The service chooses every other value, so
// one of another type than the record's (a numeric region_code, a metro_code
// as text) may not cost the position.
struct GeoLocalizationUsed {
    double latitude = 0;
    double longitude = 0;
    std::string city;
};
MORAVEL_JSON_DEFINE(GeoLocalizationUsed, latitude, longitude, city)

void LocalizationManager::Awake() {
    engine::Engine::Get().DontDestroyOnLoad(GetObject());
    GeoIP_API_URL = engine::DeploySettings::Get("GeoIP_API_URL");
}

void LocalizationManager::Start() {
    if (useGPS) {
        if (engine::LocationService::IsEnabledByUser() && !engine::Application::IsEditor())
            StartCoroutine(CheckGPS());
        else
            useGPS = false;
    }
    if (!useGPS) StartCoroutine(GeoIP());
}

engine::Task LocalizationManager::CheckGPS() {
    while (!Datacollector::isEnabled()) co_await engine::WaitForNextFrame();
    engine::LocationService::Start();
    int maxWait = 20;
    while (engine::LocationService::Status() == engine::LocationServiceStatus::Initializing &&
           maxWait > 0) {
        co_await engine::WaitForSeconds(1);
        --maxWait;
    }
    if (maxWait < 1) {
        engine::Log::Info("Timed out");
        co_return;
    }
    if (engine::LocationService::Status() == engine::LocationServiceStatus::Failed) {
        engine::Log::Info("Unable to determine device location");
        co_return;
    }
    const engine::LocationInfo where = engine::LocationService::LastData();
    engine::Log::Info("Location: " + NumberText(where.latitude) + " " +
                      NumberText(where.longitude) + " " + NumberText(where.altitude) + " " +
                      NumberText(where.horizontalAccuracy) + " " + NumberText(where.timestamp));
    Datacollector::RegisterLocalizationEvent(static_cast<double>(where.latitude),
                                             static_cast<double>(where.longitude),
                                             "GPS_INFORMATION");
    engine::LocationService::Stop();
}

engine::Task LocalizationManager::GeoIP() {
    while (!Datacollector::isEnabled()) co_await engine::WaitForNextFrame();
    engine::Log::Info("URL :" + GeoIP_API_URL);
    auto request = engine::WebClient::Current().Get(GeoIP_API_URL);
    auto done = engine::WaitForRequest(request);
    co_await done;
    if (request->IsNetworkError()) {
        engine::Log::Info(request->Error());
        co_return;
    }
    const std::string text = request->Text();
    // An error page is dropped here, with no line of its own (the URL line
    // above names the service), unless it happens to name the member.
    if (text.find("latitude") == std::string::npos) co_return;
    engine::JsonResultOf<GeoLocalization> read = engine::Json::Read<GeoLocalization>(text);
    if (!read) {
        const auto used = engine::Json::Read<GeoLocalizationUsed>(text);
        if (!used) {
            engine::Log::Warning("the GeoIP answer from " + GeoIP_API_URL +
                                 " could not be read: " + used.error);
            co_return;
        }
        read.value = GeoLocalization();
        read.value.latitude = used.value.latitude;
        read.value.longitude = used.value.longitude;
        read.value.city = used.value.city;
    }
    const GeoLocalization& answer = read.value;
    // A service that knows no position may still name the members (null),
    // or name the word only: 0, 0 would stand in the session as a place.
    const auto given = engine::Json::Read<GeoLocalizationGiven>(text);
    if (!given || given.value.latitude.empty() || given.value.longitude.empty()) {
        engine::Log::Warning("the GeoIP answer from " + GeoIP_API_URL +
                             " gives no position (no latitude and longitude numbers); no "
                             "location recorded");
        co_return;
    }
    // No place lies outside these bounds: such numbers would stand in the
    // session as a position.
    if (!(std::fabs(answer.latitude) <= 90 && std::fabs(answer.longitude) <= 180)) {
        engine::Log::Warning("the GeoIP answer from " + GeoIP_API_URL + " gives latitude " +
                             NumberText(answer.latitude) + " and longitude " +
                             NumberText(answer.longitude) +
                             ", which is no position; no location recorded");
        co_return;
    }
    engine::Log::Info("Location: " + NumberText(answer.latitude) + " " +
                      NumberText(answer.longitude) + " " + answer.city);
    Datacollector::RegisterLocalizationEvent(answer.latitude, answer.longitude, "GEO_IP_INFO");
}

}  // namespace Kelmo::API

MORAVEL_COMPONENT(Kelmo::API::LocalizationManager, "Kelmo.API.LocalizationManager",
                  engine::Component) {
    t.Field("useGPS", &Kelmo::API::LocalizationManager::useGPS);
}
