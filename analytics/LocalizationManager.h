#pragma once
// Adds one position to the current analytics session of each run: from the
// device location service when the scene asks for it and the user has
// location turned on, otherwise from a GeoIP web service. One attempt per
// start, no fallback from one source to the other.
#include <string>

#include "engine/core/Component.h"
#include "engine/core/Task.h"

namespace Kelmo::API {

// The GeoIP answer, read with the engine's JSON serializer; only latitude,
// longitude and city are used.
class GeoLocalization {
public:
    std::string ip;
    std::string country_code;
    std::string country_name;
    std::string region_code;
    std::string region_name;
    std::string city;
    std::string zip_code;
    std::string time_zone;
    double latitude = 0;
    double longitude = 0;
    int metro_code = 0;
};

class LocalizationManager : public engine::Component {
public:
    bool useGPS = false;
    // A deployment setting ("GeoIP_API_URL"), read on creation.
    std::string GeoIP_API_URL;

    engine::Task CheckGPS();
    engine::Task GeoIP();

protected:
    void Awake() override;
    void Start() override;
};

}  // namespace Kelmo::API
