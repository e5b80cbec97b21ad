#pragma once
// A start-up scene with the transport and the collector, a fake network that
// records every request with the frame it left in, and a data folder of its
// own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/web/WebClient.h"

namespace analyticstest {

using FormFields = std::vector<std::pair<std::string, std::string>>;

struct SentRequest {
    std::string function;  // the URL's last piece
    std::string url;
    FormFields fields;
    uint64_t frame;
    double time;
    std::shared_ptr<engine::WebRequest> request;
};

FormFields DecodeForm(const std::string& body);
std::string Field(const FormFields& fields, const std::string& name);
std::vector<std::string> Names(const FormFields& fields);

class AnalyticsTest : public ::testing::Test {
protected:
    enum class Answer { Success, Fail, Pending };

    void SetUp() override;
    void TearDown() override;
    // A fresh engine, network and data folder, for one case of a table.
    void Restart();

    // A scene with the transport and, unless told otherwise, the collector.
    void LoadScene(bool withCollector = true, const std::string& extraObjects = "");
    std::vector<SentRequest> Sent(const std::string& function) const;
    size_t CountSent(const std::string& function) const { return Sent(function).size(); }
    void AnswerPending(bool success);
    std::filesystem::path AnalyticsFile() const;

    std::unique_ptr<engine::Engine> m_Engine;
    engine::ScopedLogCapture m_Log;
    std::filesystem::path m_Dir;
    Answer m_Answer = Answer::Success;
    // Requests to this function fail even when the others succeed.
    std::string m_FailFunction;
    std::string m_GeoAnswer =
        R"({"ip": "127.0.0.1", "city": "Milano", "latitude": 45.4642, "longitude": 9.19})";
    // When set, the GeoIP request ends with this network error instead.
    std::string m_GeoNetworkError;
    std::vector<SentRequest> m_Sent;
    std::vector<std::shared_ptr<engine::WebRequest>> m_Pending;
};

}  // namespace analyticstest
