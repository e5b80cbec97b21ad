#include "analytics/LocalizationManager.h"

#include <nlohmann/json.hpp>

#include "analytics/Datacollector.h"
#include "api/AnalyticsNumbers.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"
#include "engine/location/LocationService.h"
#include "engine/platform/DeploySettings.h"
#include "engine/platform/Device.h"
#include "engine/web/WebClient.h"

namespace Kelmo::API {

namespace {

template <class T>
void Take(const nlohmann::json& j, const char* name, T& value) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) return;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) throw std::runtime_error(std::string(name) + ": expected a text");
        value = it->template get<std::string>();
    } else if constexpr (std::is_same_v<T, int>) {
        if (!it->is_number_integer())
            throw std::runtime_error(std::string(name) + ": expected a whole number");
        value = it->template get<int>();
    } else {
        if (!it->is_number()) throw std::runtime_error(std::string(name) + ": expected a number");
        value = it->template get<double>();
    }
}

}  // namespace

bool GeoLocalization::Read(const std::string& text, GeoLocalization& out, std::string& error) {
    try {
        const nlohmann::json j = nlohmann::json::parse(text);
        if (!j.is_object()) throw std::runtime_error("the answer is not a JSON object");
        GeoLocalization g;
        Take(j, "ip", g.ip);
        Take(j, "country_code", g.country_code);
        Take(j, "country_name", g.country_name);
        Take(j, "region_code", g.region_code);
        Take(j, "region_name", g.region_name);
        Take(j, "city", g.city);
        Take(j, "zip_code", g.zip_code);
        Take(j, "time_zone", g.time_zone);
        Take(j, "latitude", g.latitude);
        Take(j, "longitude", g.longitude);
        Take(j, "metro_code", g.metro_code);
        out = std::move(g);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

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
    // An error page is dropped here unless it happens to name the member.
    if (text.find("latitude") == std::string::npos) co_return;
    GeoLocalization answer;
    std::string error;
    if (!GeoLocalization::Read(text, answer, error)) {
        engine::Log::Warning("the GeoIP answer from " + GeoIP_API_URL +
                             " could not be read: " + error);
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
