/*
 * Runs the location component in a scene with the collector and reads the outcome from the
 * collector's localization events, the log and the recorded requests. Some cases take the position
 * from the simulated device service, with its delay, failure and time limit; others take it from
 * the fake GeoIP answer. Profile has to come before Start, so that the device is described before
 * the component picks its source, and the engine then has to run for a result to appear.
 */
#include "analytics/AnalyticsFixture.h"
#include "analytics/Datacollector.h"
#include "engine/location/LocationService.h"
#include "engine/platform/Device.h"

using namespace Kelmo::API;
using analyticstest::AnalyticsTest;

namespace {

class LocationTest : public AnalyticsTest {
protected:
    // The location argument is pasted in as JSON text, so it has to be one complete value; editor
    // decides whether the device counts as running in the editor.
    void Profile(const std::string& location, bool editor = false) {
        ASSERT_TRUE(engine::Device::LoadFromText(
            R"({"app": {"identifier": "com.kelmo.moravel"}, "editor": )" +
            std::string(editor ? "true" : "false") + R"(, "location": )" + location + "}"));
    }
    void Start(bool useGPS, bool withCollector = true) {
        LoadScene(withCollector,
                  R"({"name": "Location", "components": [{"type": "Kelmo.API.LocalizationManager",
            "fields": {"useGPS": )" +
                      std::string(useGPS ? "true" : "false") + "}}]}");
    }
    std::vector<LocalizationEvent> Events() {
        Datacollector* c = Datacollector::self.Get();
        return c ? c->kelmoAnalytics.localizationEvents.collection
                 : std::vector<LocalizationEvent>{};
    }
    // The GeoIP URL ends in a slash, so its requests are recorded under an empty function name.
    size_t GeoRequests() const { return CountSent(""); }
};

TEST_F(LocationTest, GpsReadyDuringThe19thSecondIsRecordedDuringThe20thTimesOut) {
    struct Case {
        double initSeconds;
        bool recorded;
    };
    // 18.5 and 19.5 lie on either side of the limit: a service that is ready after 18.5 s still
    // gives an event, one that needs 19.5 s ends in "Timed out". 0 is the case without a wait.
    for (const Case c : {Case{0, true}, Case{18.5, true}, Case{19.5, false}, Case{25, false}}) {
        Restart();
        Profile(
            R"({"enabledByUser": true, "initSeconds": )" + std::to_string(c.initSeconds) +
            R"(, "latitude": 45.4642, "longitude": 9.19, "altitude": 120, "horizontalAccuracy": 5})");
        Start(true);
        // Long enough for the limit to pass in the slow cases. The collector's own upload falls
        // into this time too, so the check below counts GeoIP requests and not m_Sent as a whole.
        m_Engine->RunSeconds(25);
        const auto events = Events();
        EXPECT_EQ(events.size(), c.recorded ? 1u : 0u) << c.initSeconds;
        EXPECT_EQ(m_Log->Contains(engine::LogLevel::Info, "Timed out"), !c.recorded)
            << c.initSeconds;
        EXPECT_EQ(GeoRequests(), 0u) << "no GeoIP fallback";
        if (c.recorded && !events.empty()) {
            // The expected value is a float widened to double. 45.4642f widened is not the double
            // 45.4642, so an exact comparison has to go through the same conversion.
            EXPECT_EQ(events[0].localizationData.latitude, static_cast<double>(45.4642f));
            EXPECT_EQ(events[0].localizationData.longitude, static_cast<double>(9.19f));
            EXPECT_EQ(events[0].localizationData.description, "GPS_INFORMATION");
            EXPECT_TRUE(m_Log->Contains("Location: 45.4642 9.19 120 5 "));
            EXPECT_EQ(engine::LocationService::Status(), engine::LocationServiceStatus::Stopped);
        }
    }
}

TEST_F(LocationTest, AFailingServiceRecordsNothing) {
    Profile(R"({"enabledByUser": true, "initSeconds": 2, "fails": true})");
    Start(true);
    m_Engine->RunSeconds(5);
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(m_Log->Contains(engine::LogLevel::Info, "Unable to determine device location"));
}

TEST_F(LocationTest, GeoIpIsUsedWhenGpsIsOffNotAllowedOrInTheEditor) {
    struct Case {
        const char* what;
        bool useGPS;
        const char* location;
        bool editor;
    };
    const Case cases[] = {
        {"useGPS false", false, R"({"enabledByUser": true})", false},
        {"location off", true, R"({"enabledByUser": false})", false},
        {"editor", true, R"({"enabledByUser": true})", true},
    };
    for (const auto& c : cases) {
        Restart();
        Profile(c.location, c.editor);
        Start(c.useGPS);
        // One second is far short of the collector's first upload, so the GeoIP request is the
        // single one expected.
        m_Engine->RunSeconds(1);
        ASSERT_EQ(m_Sent.size(), 1u) << c.what;
        EXPECT_EQ(m_Sent[0].url, "http://geo.test/json/") << c.what;
        EXPECT_EQ(m_Sent[0].request->GetMethod(), engine::WebRequest::Method::Get);
        EXPECT_TRUE(m_Log->Contains("URL :http://geo.test/json/")) << c.what;
        const auto events = Events();
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(events[0].localizationData.latitude, 45.4642);
        EXPECT_EQ(events[0].localizationData.longitude, 9.19);
        EXPECT_EQ(events[0].localizationData.description, "GEO_IP_INFO");
        EXPECT_TRUE(m_Log->Contains("Location: 45.4642 9.19 Milano")) << c.what;
    }
}

TEST_F(LocationTest, GeoIpAnswersWithoutAPositionAreDroppedAndZeroIsKept) {
    struct Case {
        const char* answer;
        size_t events;
        const char* warning;  // none when the answer is a position or names none
    };
    // Ranges are checked with their ends included: latitude 200 and longitude -500 are dropped,
    // -90 with 180 is kept. A city that is a number spoils the whole answer, although the position
    // beside it is good.
    const Case cases[] = {
        {R"(<html>502 Bad Gateway</html>)", 0, nullptr},
        {R"({"ip": "1.2.3.4", "city": "Milano"})", 0, nullptr},
        {R"({"latitude": 200, "longitude": 9, "city": "Milano"})", 0, "which is no position"},
        {R"({"latitude": 45, "longitude": -500, "city": "Milano"})", 0, "which is no position"},
        // Naming the member is not giving a position: 0, 0 would be made up.
        {R"({"latitude": null, "longitude": null, "city": "Milano"})", 0, "gives no position"},
        {R"({"latitude": 45.4642, "city": "Milano"})", 0, "gives no position"},
        {R"({"ip": "1.2.3.4", "message": "latitude unknown"})", 0, "gives no position"},
        {R"([{"latitude": 45.4642, "longitude": 9.19}])", 0, "gives no position"},
        {R"({"latitude": -90, "longitude": 180, "city": ""})", 1, nullptr},
        {R"({"latitude": 0, "longitude": 0, "city": ""})", 1, nullptr},
        // Members the app does not use hold whatever the service gives them.
        {R"({"region_code": 25, "zip_code": 20121, "metro_code": "501", "latitude": 45.4642,
            "longitude": 9.19, "city": "Milano", "asn": {"n": [1]}})",
         1, nullptr},
        {R"({"latitude": 45.4642, "longitude": 9.19, "city": 7})", 0, "could not be read"},
    };
    for (const auto& c : cases) {
        Restart();
        m_GeoAnswer = c.answer;
        Start(false);
        m_Engine->RunSeconds(1);
        EXPECT_EQ(Events().size(), c.events) << c.answer;
        if (c.warning) {
            EXPECT_TRUE(m_Log->Contains(engine::LogLevel::Warning, c.warning)) << c.answer;
            EXPECT_FALSE(m_Log->Contains("Location: ")) << c.answer;
        } else {
            EXPECT_EQ(m_Log->Count("GeoIP answer"), 0u) << c.answer;
        }
    }
}

TEST_F(LocationTest, AGeoIpNetworkErrorIsLoggedWithTheClientsReason) {
    m_GeoNetworkError = "Could not resolve host: geo.test";
    Start(false);
    m_Engine->RunSeconds(1);
    // One request shows that the error is not followed by another try within the second.
    EXPECT_EQ(GeoRequests(), 1u);
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(m_Log->Contains(engine::LogLevel::Info, "Could not resolve host: geo.test"));
}

TEST_F(LocationTest, NothingIsAskedBeforeTheCollectorHasStarted) {
    Profile(R"({"enabledByUser": true})");
    // No collector is loaded, so an event would have nowhere to go. The first start would use the
    // device service, which must stay stopped; the second would use GeoIP, which must send
    // nothing.
    Start(true, false);
    m_Engine->RunSeconds(2);
    EXPECT_EQ(engine::LocationService::Status(), engine::LocationServiceStatus::Stopped);
    Start(false, false);
    m_Engine->RunSeconds(2);
    EXPECT_TRUE(m_Sent.empty());
}

}  // namespace
