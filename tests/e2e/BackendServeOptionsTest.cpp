// moravel-backend serve started as the demo and the roads start it, with
// option values it must refuse rather than serve with something else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/BackendProcess.h"

namespace fs = std::filesystem;
using testsupport::BackendProcess;

namespace {

TEST(BackendServeOptions, ValuesBelowZeroOrEmptyAreRefused) {
    ASSERT_TRUE(BackendProcess::Available()) << BackendProcess::Binary();
    const fs::path data =
        fs::temp_directory_path() / ("moravel-serve-options-" + std::to_string(::getpid()));
    const struct {
        const char* option;
        const char* value;
    } cases[] = {
        // A body size below zero wrapped round to no limit at all; a thread count
        // below zero was taken as "from the processors".
        {"--max-body", "-1"},
        {"--threads", "-1"},
        // An empty value ("$UNSET") was read as 0: a body limit of 0 bytes
        // refused every request, a port of 0 took any free one.
        {"--max-body", ""},
        {"--threads", ""},
        {"--plain-port", ""},
        {"--admin-port", ""},
        // Content paths named no scheme (or nothing): no device could fetch them.
        {"--public-url", "10.0.0.7:8080"},
        {"--public-url", ""},
        // No time at all to read an answer would cut off every client.
        {"--write-timeout", "0"},
        {"--write-timeout", ""},
        // A leading zero read the number as octal: --port 010 listened on port 8.
        {"--port", "010"},
        {"--admin-port", "+0443"},
        {"--max-body", "01024"},
        {"--threads", "010"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " '" + c.value + "'");
        BackendProcess serve;
        EXPECT_FALSE(serve.Start({data, {}, {c.option, c.value}})) << "it served";
        serve.Stop();
        std::ifstream in(serve.LogFile());
        std::stringstream said;
        said << in.rdbuf();
        EXPECT_NE(said.str().find(c.option), std::string::npos) << said.str();
    }
    fs::remove_all(data);
}

}  // namespace
