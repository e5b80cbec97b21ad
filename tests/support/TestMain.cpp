#include <gtest/gtest.h>

#include "engine/core/Log.h"

// Tests keep the console quiet unless asked: every test that cares about
// the log attaches its own capture sink.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("MORAVEL_TEST_LOG"))
        engine::Log::AddSink(std::make_shared<engine::ConsoleSink>(false));
    return RUN_ALL_TESTS();
}
