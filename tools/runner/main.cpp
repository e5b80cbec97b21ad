#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <limits>

#include "tools/WholeNumberOption.h"
#include "tools/runner/Demo.h"
#include "tools/runner/Runner.h"

namespace {

// NonNegativeNumber lets "nan" and "inf" (or 1e400) through, and a limit
// that is never reached runs forever; a frame count past what a long holds
// was taken as the largest one, as unreachable.
CLI::Validator Limit(double largest) {
    return CLI::Validator(
        [largest](std::string& value) -> std::string {
            double d = 0;
            if (!CLI::detail::lexical_cast(value, d) || !(d >= 0) || !(d < largest))
                return "expected a number >= 0 (0: no limit), got " + value;
            return "";
        },
        "NUMBER >= 0");
}

// An empty value read as "not given": `--script "$UNSET"` played no script
// and passed, `--data-dir ""` wrote into the user's own folder.
const CLI::Validator kNotEmpty(
    [](std::string& value) -> std::string {
        return value.empty() ? "expected a value, got an empty text" : "";
    },
    "");

void AddRunOptions(CLI::App* cmd, runner::RunOptions& o, bool demo) {
    cmd->add_option("--assets", o.assets, "packaged assets folder (default: the project's assets/)")
        ->check(kNotEmpty);
    cmd->add_option("--data-dir", o.dataDir,
                    "persistent data folder (default: the XDG data folder)")
        ->check(kNotEmpty);
    cmd->add_option("--settings-dir", o.settingsDir,
                    "stored settings folder (default: the XDG config folder)")
        ->check(kNotEmpty);
    auto* backend = cmd->add_option("--backend", o.backend,
                                    "backend API base URL (shorthand for --setting apiBaseUrl=URL)")
                        ->check(kNotEmpty);
    // The demo takes it only to refuse it with the reason: it plays against
    // the backend it starts itself, so its help does not offer it.
    if (demo) backend->group("");
    cmd->add_option("--setting", o.settings,
                    "NAME=VALUE: override one deployment setting (repeatable)");
    cmd->add_option("--scene", o.scene,
                    "after the first scene has started, load this scene as a control would")
        ->check(kNotEmpty);
    cmd->add_option("--device", o.device, "device profile (JSON) setting what the platform reports")
        ->check(kNotEmpty);
    cmd->add_option("--script", o.script, "visitor script (JSON) to play")->check(kNotEmpty);
    cmd->add_flag(
        "--fast", o.fast,
        "virtual clock: fixed frames as fast as possible, no faster than real time while a web "
        "request is in flight");
    cmd->add_option("--seconds", o.seconds, "stop after this many seconds of app time")
        ->check(Limit(std::numeric_limits<double>::max()));
    cmd->add_option("--frames", o.frames, "stop after this many frames")
        ->check(tools::kNoLeadingZero)
        ->check(Limit(static_cast<double>(std::numeric_limits<long>::max())));
    cmd->add_option("--log-file", o.logFile, "write every log line as level<TAB>text to this file")
        ->check(kNotEmpty);
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of our output that goes away (`moravel run 2>&1 | grep -q ...`)
    // would otherwise end the app on its next log line, before its quit hooks
    // save what it recorded; the console notices the loss and the run quits.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"moravel: the Moravel kitchen AR companion app, played headless or in real time"};
    app.require_subcommand(1);
    runner::RunOptions run, demo;
    auto* runCmd = app.add_subcommand("run", "play the app from the first scene of the build list");
    AddRunOptions(runCmd, run, false);
    auto* demoCmd = app.add_subcommand(
        "demo",
        "the same, against the reference backend brought up on loopback (HTTPS, a development CA) "
        "with demo "
        "content, driven by the demo visitor script, in folders of its own unless told otherwise");
    AddRunOptions(demoCmd, demo, true);
    CLI11_PARSE(app, argc, argv);
    if (*runCmd) return runner::Run(run);
    demo.demo = true;
    return runner::Demo(demo);
}
