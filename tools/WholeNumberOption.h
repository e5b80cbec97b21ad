// A check shared by the whole-number options of moravel and moravel-backend.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace tools {

// CLI11 reads a whole number as strtoll does with base 0, so a leading zero
// makes the rest octal: `--port 010` listened on port 8 and `--frames 010`
// stopped after 8 frames, while `--port 08080` failed as "Could not convert".
inline const CLI::Validator kNoLeadingZero(
    [](std::string& value) -> std::string {
        std::size_t i = value.find_first_not_of(" \t");
        if (i != std::string::npos && (value[i] == '+' || value[i] == '-')) ++i;
        if (i + 1 < value.size() && value[i] == '0' && value[i + 1] >= '0' && value[i + 1] <= '9')
            return "expected a whole number in decimal, got \"" + value +
                   "\" (a leading 0 would read it as octal)";
        return "";
    },
    "");

}  // namespace tools
