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

TEST(BackendServeOptions, ValuesBelowZeroAreRefused) {
    ASSERT_TRUE(BackendProcess::Available()) << BackendProcess::Binary();
    const fs::path data =
        fs::temp_directory_path() / ("moravel-serve-options-" + std::to_string(::getpid()));
    // A body size below zero wrapped round to no limit at all; a thread count
    // below zero was taken as "from the processors".
    for (const char* option : {"--max-body", "--threads"}) {
        SCOPED_TRACE(option);
        BackendProcess serve;
        EXPECT_FALSE(serve.Start({data, {}, {option, "-1"}})) << "it served with " << option;
        serve.Stop();
        std::ifstream in(serve.LogFile());
        std::stringstream said;
        said << in.rdbuf();
        EXPECT_NE(said.str().find(option), std::string::npos) << said.str();
    }
    fs::remove_all(data);
}

}  // namespace
