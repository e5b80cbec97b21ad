/*
 * Gives a test its own data folder, settings, device description and engine, and puts a handler in
 * place of the network that decodes and records a request before it decides the answer. m_Answer
 * and m_FailFunction choose between success, refusal and holding the request in m_Pending until
 * AnswerPending; GeoIP requests take a separate path. SetUp loads no scene, so a test can write
 * files and choose answers before LoadScene brings in the components. TearDown lets held queries
 * finish while the engine can still run, then undoes the shared settings.
 */
#include "analytics/AnalyticsFixture.h"

#include <unistd.h>

#include "analytics/Datacollector.h"
#include "api/KelmoAPIConnection.h"
#include "engine/location/LocationService.h"
#include "engine/platform/DeploySettings.h"
#include "engine/platform/Device.h"
#include "engine/platform/Files.h"
#include "engine/platform/StoredSettings.h"

namespace analyticstest {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A broken escape stays as it is, because HexValue gives -1 for a character that is no hex digit.
// "%2B" becomes 2 * 16 + 11 = 43, a plus sign, while "%2" at the end of the text is copied
// unchanged.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out.push_back(' ');
        } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
                   HexValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace

// Splits at the separators before unescaping, so an encoded & or = inside a value cannot cut it.
// "a=1&b" gives (a, 1) and (b, empty); an empty body gives no fields, and a trailing & adds one
// empty pair.
FormFields DecodeForm(const std::string& body) {
    FormFields fields;
    size_t start = 0;
    while (start <= body.size() && !body.empty()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(start, end - start);
        const size_t eq = pair.find('=');
        fields.emplace_back(Unescape(pair.substr(0, eq)),
                            eq == std::string::npos ? "" : Unescape(pair.substr(eq + 1)));
        start = end + 1;
    }
    return fields;
}

// The first match wins when a name repeats. A missing name marks the test as failed but lets it go
// on with an empty string.
std::string Field(const FormFields& fields, const std::string& name) {
    for (const auto& [k, v] : fields)
        if (k == name) return v;
    ADD_FAILURE() << "no field " << name;
    return {};
}

std::vector<std::string> Names(const FormFields& fields) {
    std::vector<std::string> names;
    for (const auto& f : fields) names.push_back(f.first);
    return names;
}

// Resets the members by hand because Restart runs this again on the same fixture object.
// m_GeoAnswer keeps its value, so a case that needs another one sets it after Restart.
void AnalyticsTest::SetUp() {
    m_Sent.clear();
    m_Pending.clear();
    m_Log->Clear();
    m_Answer = Answer::Success;
    m_FailFunction.clear();
    m_GeoNetworkError.clear();
    m_Dir = std::filesystem::temp_directory_path() /
            ("moravel-analytics-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_Dir);
    std::filesystem::create_directories(m_Dir);
    engine::Files::SetDataFolder(m_Dir);
    engine::StoredSettings::OpenInMemory();
    engine::DeploySettings::Reset();
    engine::DeploySettings::Set("apiBaseUrl", "http://backend.test/kelmoApi/");
    engine::DeploySettings::Set("bundelID", "com.kelmo.moravel");
    engine::DeploySettings::Set("templateBundleIdentifier", "com.kelmo.analytics.template");
    engine::DeploySettings::Set("placeholderEmail", "nobody@example.com");
    engine::DeploySettings::Set("runtimeLabel", "C++20");
    engine::DeploySettings::Set("GeoIP_API_URL", "http://geo.test/json/");
    ASSERT_TRUE(engine::Device::LoadFromText(
        R"({"platform": "Android", "deviceType": "Handheld", "deviceModel": "Tablet 10",
            "language": "Italian", "app": {"identifier": "com.kelmo.moravel", "version": "1.3.0"}})"));
    engine::LocationService::Reset();
    m_Engine = std::make_unique<engine::Engine>();
    engine::WebClient::Current().SetHandler([this](const std::shared_ptr<engine::WebRequest>& r) {
        const std::string& url = r->Url();
        // A URL that ends in a slash, as the GeoIP one does, gets an empty function name.
        const std::string function = url.substr(url.find_last_of('/') + 1);
        m_Sent.push_back(
            {function, url, DecodeForm(r->Body()), m_Engine->FrameCount(), m_Engine->Time(), r});
        if (url.find("geo.test") != std::string::npos) {
            if (!m_GeoNetworkError.empty())
                r->Fail(m_GeoNetworkError);
            else
                r->Complete(200, m_GeoAnswer);
            return;
        }
        if (m_Answer == Answer::Pending) {
            m_Pending.push_back(r);
        } else if (m_Answer == Answer::Fail || function == m_FailFunction) {
            r->Complete(500, R"({"success": false, "error": "refused"})");
        } else {
            r->Complete(200, R"({"success": true, "query": "ok"})");
        }
    });
}

void AnalyticsTest::TearDown() {
    // Queries still in flight when the engine goes would stay counted in the
    // transport's shared counter and hold back the next test's uploads.
    m_Answer = Answer::Success;
    // With m_Answer already back to Success, requests sent in reaction to these answers are
    // answered at once instead of being held again.
    AnswerPending(true);
    m_Engine->RunUntil([] { return Kelmo::API::KelmoAPIConnection::OpenedSessions() == 0; }, 5);
    m_Engine.reset();
    engine::Device::Reset();
    engine::DeploySettings::Reset();
    engine::Files::ResetFolders();
    std::filesystem::remove_all(m_Dir);
}

void AnalyticsTest::Restart() {
    TearDown();
    SetUp();
}

void AnalyticsTest::LoadScene(bool withCollector, const std::string& extraObjects) {
    std::string objects =
        R"({"name": "API", "components": [{"type": "Kelmo.API.KelmoAPIConnection"}]})";
    if (withCollector)
        objects +=
            R"(, {"name": "Collector", "components": [{"type": "Kelmo.API.Datacollector"}]})";
    if (!extraObjects.empty()) objects += ", " + extraObjects;
    ASSERT_NE(m_Engine->LoadSceneFromText("Startup", R"({"objects": [)" + objects + "]}"), nullptr);
}

std::vector<SentRequest> AnalyticsTest::Sent(const std::string& function) const {
    std::vector<SentRequest> out;
    for (const auto& s : m_Sent)
        if (s.function == function) out.push_back(s);
    return out;
}

void AnalyticsTest::AnswerPending(bool success) {
    // Taken out of the member first: answering can lead to new requests, and the handler would
    // then push into the vector being looped over.
    auto pending = std::move(m_Pending);
    m_Pending.clear();
    for (auto& r : pending) {
        if (success)
            r->Complete(200, R"({"success": true, "query": "ok"})");
        else
            r->Fail("Could not connect", 0);
    }
}

std::filesystem::path AnalyticsTest::AnalyticsFile() const {
    return Kelmo::API::Datacollector::LocalDatabase();
}

}  // namespace analyticstest
