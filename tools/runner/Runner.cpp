/*
 * Runs the app from start to exit status: sets up logging, the engine, the platform and an
 * optional visitor script, steps frames until something asks it to stop, then quits and sums up.
 * Checks that can refuse the run come before the first scene is loaded and return 2. In the main
 * loop a frame is the engine's step, then the script's tick, which judges what that step showed
 * and logged, then the app layer's follow-up. After the engine is told to quit, the same cycle
 * goes on for a limited time so that pending work can finish.
 */
#include "tools/runner/Runner.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/FolderLock.h"
#include "engine/platform/StoredSettings.h"
#include "tools/runner/AppBridge.h"
#include "tools/runner/VisitorScript.h"

namespace runner {

namespace {
// Set by the signal handler and read by the frame loop. The handler does nothing else, since very
// little is allowed inside one.
std::atomic<bool> g_Interrupted{false};
void OnSignal(int) {
    g_Interrupted = true;
}
}  // namespace

int Run(const RunOptions& o) {
    bool terminal = ::isatty(STDERR_FILENO) != 0;
    auto console = std::make_shared<engine::ConsoleSink>(terminal);
    engine::Log::AddSink(console);
    if (terminal) SetProgressConsole(console);
    // Opening the log empties its file: given the script's or the device
    // profile's name, it erased the user's file and then called it empty.
    for (const auto& [option, path] : {std::pair{"--script", o.script}, {"--device", o.device}}) {
        // Given an error code, equivalent() returns false instead of throwing when a file cannot
        // be examined, for instance a log that does not exist yet. It compares the files, not the
        // spelling, so "a.json" and "./a.json" count as the same.
        std::error_code ec;
        if (!o.logFile.empty() && !path.empty() &&
            std::filesystem::equivalent(o.logFile, path, ec)) {
            std::fprintf(stderr,
                         "moravel: --log-file %s is the file given with %s; the log would erase "
                         "it\n",
                         o.logFile.c_str(), option);
            return 2;
        }
    }
    std::shared_ptr<engine::FileSink> file;
    if (!o.logFile.empty()) {
        // Opening the log empties it: a second app given the same file (and
        // then refused for its folders) erased the log of the one running.
        static std::unique_ptr<engine::FolderLock> logClaim;
        // Append mode creates a missing file but keeps existing content, so there is a file to
        // claim before anything is erased. If it cannot be opened, no claim is tried and the sink
        // below reports the failure.
        if (std::ofstream(o.logFile, std::ios::app)) {
            std::string why;
            logClaim = engine::FolderLock::Acquire(o.logFile, why);
            if (!logClaim) {
                std::fprintf(stderr,
                             "moravel: --log-file: the log file %s: another app writes its log "
                             "there\n",
                             why.c_str());
                return 2;
            }
        }
        // Cleared so that a value left by an earlier call is not reported as the reason the log
        // could not be opened.
        errno = 0;
        file = std::make_shared<engine::FileSink>(o.logFile);
        if (!file->IsOpen()) {
            const int why = errno;
            std::fprintf(stderr, "moravel: cannot write the log file %s: %s\n", o.logFile.c_str(),
                         why ? std::strerror(why) : "it could not be opened");
            return 2;
        }
        engine::Log::AddSink(file);
    }

    engine::EngineOptions eo;
    if (!o.assets.empty()) eo.assetsDir = o.assets;
    eo.clock = o.fast ? engine::ClockMode::Virtual : engine::ClockMode::Real;
    eo.frameSeconds = 1.0 / 60.0;
    engine::Engine engine(eo);

    std::string error;
    if (!ConfigurePlatform(o, error)) {
        engine::Log::Error(error);
        return 2;
    }
    // Declared after the engine, so on return it is destroyed first and its log observer is gone
    // before the engine goes.
    std::unique_ptr<VisitorScript> script;
    if (!o.script.empty()) {
        script = VisitorScript::Load(o.script, error);
        if (!script) {
            engine::Log::Error(error);
            return 2;
        }
    }
    // An empty list must be refused here: front() is called on it below.
    if (!engine.LoadBuildList() || engine.BuildList().empty()) {
        engine::Log::Error("The build list names no scene to start with");
        return 2;
    }
    if (!o.scene.empty() && engine.BuildIndexOf(o.scene) < 0) {
        std::string names;
        for (auto& n : engine.BuildList()) names += (names.empty() ? "" : ", ") + n;
        engine::Log::Error("--scene " + o.scene + ": the build list has no such scene (" + names +
                           ")");
        return 2;
    }
    if (!OpenAppFolders(o, error)) {
        engine::Log::Error(error);
        return 2;
    }

    // From here on an interrupt only ends the frame loop, so the quit hooks, the settings save and
    // the summary still run.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    engine.SetPlaying(true);
    if (!engine.LoadSceneNow(engine.BuildList().front())) return 2;

    bool sceneRequested = o.scene.empty();
    // Zero turns a limit off. The 1e-9 absorbs rounding: many steps of 1/60 s that should add up
    // to 2 may come out a hair below it, which would cost one more frame.
    auto limitReached = [&] {
        if (o.seconds > 0 && engine.Time() + 1e-9 >= o.seconds) return true;
        if (o.frames > 0 && static_cast<long>(engine.FrameCount()) >= o.frames) return true;
        return false;
    };
    while (!g_Interrupted && !console->ReaderGone() && !engine.QuitRequested() &&
           !(script && script->QuitRequested()) && !limitReached()) {
        engine.Step();
        if (!sceneRequested) {
            // As a control would: once the first scene has started.
            sceneRequested = true;
            engine.LoadScene(o.scene);
        }
        if (script) script->Tick();
        AfterFrame(engine);
    }
    if (g_Interrupted) engine::Log::Info("Interrupted: quitting");
    if (console->ReaderGone())
        engine::Log::Info("The console's reader has gone (its pipe is closed): quitting");

    // The quit hooks may start an upload: give it a while to report back.
    constexpr int kQuitGraceSeconds = 10;
    const std::string grace = std::to_string(kQuitGraceSeconds) + " s";
    engine.Quit();
    double deadline = engine.Time() + kQuitGraceSeconds;
    // One step and one tick run even when nothing is busy, so that lines logged while quitting
    // still reach the script's expectations before Finish() counts them.
    engine.Step();
    if (script) script->Tick(false);
    while (engine.Time() < deadline && (engine.AnyServiceBusy() || AppWorkPending())) {
        engine.Step();
        if (script) script->Tick(false);
        AfterFrame(engine);
    }
    if (AppWorkPending()) {
        const std::string unanswered =
            "The app ended with an analytics upload still waiting for its answer (no answer "
            "within " +
            grace + " of quitting); ";
        // The quit's save may have failed (a full disk): then nothing holds it.
        if (AppWorkSaved())
            engine::Log::Warning(unanswered + "what it carries is in the local analytics file");
        else
            engine::Log::Error(unanswered +
                               "what it carries could not be saved to the local analytics file "
                               "and is lost");
    } else if (engine.AnyServiceBusy()) {
        engine::Log::Warning(
            "The app ended with requests still waiting for their answers (none within " + grace +
            " of quitting)");
    }
    // A settings change whose write failed is held in memory, to be written
    // with the next change; there is none after this.
    if (!engine::StoredSettings::Save())
        engine::Log::Error("StoredSettings: a change could not be written before the app ended");
    // Finish() writes its reports to the log, so it has to run before the sinks are removed.
    int failed = script ? script->Finish() : 0;
    Summarize(o);
    console->SetStatus("");
    SetProgressConsole(nullptr);
    engine::Log::RemoveSink(console);
    if (file) engine::Log::RemoveSink(file);
    // Three failed expectations give 1 just as one does; 2 is kept for a run that could not start.
    return failed > 0 ? 1 : 0;
}

}  // namespace runner
