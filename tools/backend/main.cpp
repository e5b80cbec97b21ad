// moravel-backend: the reference backend service and its administration.
#include <pthread.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "backend/Admin.h"
#include "backend/DevCerts.h"
#include "backend/Files.h"
#include "backend/Log.h"
#include "backend/Server.h"
#include "tools/WholeNumberOption.h"

namespace {

// Runs the service until a stop signal arrives. Start() returns once the service is up, its work
// goes on in other threads, and this thread does nothing but wait. If the constructor or Start()
// throws, no "listening" line has been printed and main() turns the exception into exit code 1.
int Serve(backend::ServerOptions options) {
    // Signals are taken by this thread only; the service's threads inherit
    // the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Has to come before the server is built: a thread started earlier would keep the signals
    // unblocked, and the default action would end the process without Stop(). A blocked signal
    // stays pending, so one that arrives before sigwait() is not lost.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    backend::Server server(std::move(options));
    server.Start();
    // Callers that asked for port 0 read this line to learn the address.
    std::printf("listening %s\n", server.Url().c_str());
    // An empty URL means that this listener is not running, so a reader may find one, two or three
    // lines.
    if (!server.PlainUrl().empty()) std::printf("plain %s\n", server.PlainUrl().c_str());
    if (!server.AdminUrl().empty()) std::printf("admin %s\n", server.AdminUrl().c_str());
    // Output to a pipe is buffered in full, so without the flush a calling program would wait for
    // the address while this thread sleeps in sigwait().
    std::fflush(stdout);
    backend::LogInfo("serving " + server.Url() + "; stop with SIGINT or SIGTERM");

    int received = 0;
    sigwait(&signals, &received);
    backend::LogInfo(std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    // Runs before the server goes out of scope and before main() returns, so the service ends in
    // order and the exit code is 0.
    server.Stop();
    return 0;
}

// Looks at the text, before CLI11 converts it: once converted to an unsigned type, "-1" would be a
// huge number and the sign could no longer be seen. An empty answer tells CLI11 that the value is
// accepted.
const CLI::Validator kNotBelowZero(
    [](std::string& value) -> std::string {
        return value.find('-') == std::string::npos ? "" : "expected 0 or more, got " + value;
    },
    "0 OR MORE");

// CLI11 reads an empty value as 0 or as no path: `--max-body ""` refused
// every request, `--port ""` took any free port, `--data ""` put a store in
// the current folder.
// Content paths start with it, and the app fetches them as they are: one
// without its scheme (`--public-url 10.0.0.7:8080`) was served, and every
// download failed on every device.
const CLI::Validator kPublicUrl(
    [](std::string& value) -> std::string {
        for (const std::string scheme : {"http://", "https://"})
            if (value.rfind(scheme, 0) == 0 && value.size() > scheme.size() &&
                value[scheme.size()] != '/')
                return "";
        return "expected http://host:port or https://host:port, got \"" + value + "\"";
    },
    "URL");

// Attached to options where an empty text would otherwise be taken for a real value.
const CLI::Validator kNotEmpty(
    [](std::string& value) -> std::string {
        return value.empty() ? "expected a value, got an empty text" : "";
    },
    "");

// The casts fix the argument types to what %lld and %llu read; the width of the fields' own types
// may differ between platforms, and printf cannot convert them.
void Print(const backend::PublishedContent& content) {
    std::printf("%s %s version %lld (%s, %llu bytes, file %s) in configuration %s\n",
                content.unchanged ? "unchanged" : "published", content.uuid.c_str(),
                static_cast<long long>(content.version), content.mimeType.c_str(),
                static_cast<unsigned long long>(content.size), content.fileName.c_str(),
                content.configUuid.c_str());
}

}  // namespace

// Declares the subcommands with the variables they fill, parses once, then runs the one that was
// chosen. CLI11 writes into these variables during the parse, so they must outlive it and may be
// read only afterwards. Mistakes in the arguments end in the parse with CLI11's exit code;
// failures of the work itself end in the catch below with 1.
int main(int argc, char** argv) {
    CLI::App app{"moravel-backend: the reference backend service of the Moravel app"};
    // Exactly one subcommand must be given. The chain of tests after the parse depends on it:
    // without one, it would fall through to opening a store and report success.
    app.require_subcommand(1);

    backend::ServerOptions serve;
    // The -1 is only a filler: whether a port was given is asked with count(), so a typed -1 is
    // not mistaken for an option left out.
    int servePort = -1;
    int plainPort = -1;
    // Zero means any free port, so the administration listener runs unless --no-admin is given.
    int adminPort = 0;
    bool noAdmin = false;
    bool quiet = false;
    auto* serveCmd = app.add_subcommand("serve", "serve the app's API, content files and GeoIP");
    serveCmd->add_option("--data", serve.dataDir, "data folder (database and content)")
        ->required()
        ->check(kNotEmpty);
    serveCmd->add_option("--address", serve.address, "address to listen on")->capture_default_str();
    serveCmd
        ->add_option("--port", servePort,
                     "port of the main listener (0: any free port; default 8443 with TLS, "
                     "8080 without)")
        ->check(tools::kNoLeadingZero)
        ->check(kNotEmpty);
    // These checks look at the form of the text only. "08080" is refused here, while
    // --plain-port=-5 or 70000 passes the parse and is refused by the range check when serve
    // starts.
    serveCmd
        ->add_option("--plain-port", plainPort,
                     "also serve plain HTTP on this port (0: any free port)")
        ->check(tools::kNoLeadingZero)
        ->check(kNotEmpty);
    // Kept in a variable because --no-admin has to name it. CLI11 applies an exclusion in both
    // directions, so the order on the command line does not matter.
    auto* adminPortOption =
        serveCmd
            ->add_option("--admin-port", adminPort,
                         "port of the loopback administration listener (0: any free port)")
            ->check(tools::kNoLeadingZero)
            ->capture_default_str()
            ->check(kNotEmpty);
    // Given both, one was dropped unseen: no listener where one was asked for.
    serveCmd->add_flag("--no-admin", noAdmin, "no administration listener")
        ->excludes(adminPortOption);
    serveCmd->add_option("--cert", serve.certFile,
                         "TLS certificate chain (PEM) of the main listener");
    serveCmd->add_option("--key", serve.keyFile,
                         "TLS private key (PEM, without a pass phrase) of the main listener");
    serveCmd->add_option("--base-path", serve.basePath, "path of the API functions")
        ->capture_default_str();
    serveCmd
        ->add_option("--public-url", serve.publicUrl,
                     "scheme://host:port that content paths start with (default: the main "
                     "listener)")
        ->check(kPublicUrl);
    // Below zero, the size would wrap round to no limit and the count read as 0: refused.
    serveCmd->add_option("--max-body", serve.maxBodyBytes, "largest request body in bytes")
        ->check(tools::kNoLeadingZero)
        ->capture_default_str()
        ->check(kNotBelowZero)
        ->check(kNotEmpty);
    // From one second to one day (86400 seconds). Zero is refused, so it cannot be used to mean no
    // limit.
    serveCmd
        ->add_option("--write-timeout", serve.writeTimeoutSeconds,
                     "seconds a client may take to read an answer before it is cut off")
        ->check(tools::kNoLeadingZero)
        ->capture_default_str()
        ->check(CLI::Range(1, 86400))
        ->check(kNotEmpty);
    serveCmd->add_option("--threads", serve.threads, "connection threads (0: from the processors)")
        ->check(tools::kNoLeadingZero)
        ->check(kNotBelowZero)
        ->check(kNotEmpty);
    serveCmd->add_option("--fault", serve.faults,
                         "a fault change as JSON, as POST /__admin/fault takes it (repeatable)");
    serveCmd->add_flag("--quiet", quiet, "log warnings and errors only");

    std::string certDir;
    std::vector<std::string> certNames;
    auto* certsCmd = app.add_subcommand(
        "make-certs",
        "make a development CA and a server certificate (ca.pem, server.pem, server.key)");
    certsCmd->add_option("--out", certDir, "folder to write them into")->required();
    certsCmd->add_option("--name", certNames, "another host name or IP address of the server");
    bool keepCerts = false;
    certsCmd->add_flag("--keep", keepCerts,
                       "keep the set already in the folder while it stays valid for 30 more days");

    // One variable serves the subcommands that work on an existing store. Only one subcommand
    // runs, so they cannot disturb each other; serve keeps its folder in its own options.
    std::filesystem::path dataDir;
    backend::PublishContentRequest content;
    auto* contentCmd =
        app.add_subcommand("publish-content", "publish a content file into a configuration");
    contentCmd->add_option("--data", dataDir, "data folder")->required()->check(kNotEmpty);
    contentCmd->add_option("--file", content.file, "the file to publish")->required();
    // Given both, --bundle was dropped unseen: the file went into whatever app
    // the configuration belongs to.
    auto* contentConfig =
        contentCmd->add_option("--config", content.configUuid, "configuration UUID");
    // At most one of the two may be given. Neither is required by the parser, so a call without
    // both gets as far as PublishContent().
    contentCmd
        ->add_option("--bundle", content.bundle, "or: the app whose default configuration gets it")
        ->excludes(contentConfig);
    contentCmd->add_option("--mime", content.mimeType, "MIME type (default: from the file name)");
    contentCmd->add_option("--uuid", content.uuid, "publish a new version of this content");

    backend::PublishAppRequest version;
    auto* versionCmd = app.add_subcommand("publish-app", "publish a version of an app");
    versionCmd->add_option("--data", dataDir, "data folder")->required()->check(kNotEmpty);
    versionCmd->add_option("--bundle", version.bundle, "the app's package identifier")->required();
    versionCmd->add_option("--version", version.version, "major.minor.review")->required();
    versionCmd->add_option("--platform", version.platform, "platform")->capture_default_str();
    versionCmd->add_option("--update-url", version.updateUrl, "store page of the version");
    versionCmd->add_option("--flag", version.flag, "flag value of the record")->check(kNotEmpty);
    versionCmd->add_option("--uuid", version.uuid, "replace the record of this UUID");

    // The three share a declaration, but only configName has a starting value. An empty configUuid
    // stands for an option that was not given.
    std::string configBundle, configUuid, configName = "default";
    bool configDefault = false;
    auto* addConfigCmd = app.add_subcommand("add-config", "add a configuration of an app");
    addConfigCmd->add_option("--data", dataDir, "data folder")->required()->check(kNotEmpty);
    addConfigCmd->add_option("--bundle", configBundle, "the app's package identifier")->required();
    addConfigCmd->add_option("--uuid", configUuid,
                             "UUID of the new configuration (default: random)");
    addConfigCmd->add_option("--name", configName, "a name for people")->capture_default_str();
    addConfigCmd->add_flag("--default", configDefault, "make it the app's default configuration");

    std::string assignApp, assignOs, assignUser, assignConfig;
    auto* assignCmd = app.add_subcommand(
        "assign-config", "give one (app, os, user) identifier triple its own configuration");
    assignCmd->add_option("--data", dataDir, "data folder")->required()->check(kNotEmpty);
    assignCmd->add_option("--config", assignConfig, "configuration UUID")->required();
    assignCmd->add_option("--app-uuid", assignApp, "UUID_app")->required();
    assignCmd->add_option("--os-uuid", assignOs, "UUID_os")->required();
    assignCmd->add_option("--user-uuid", assignUser, "UUID_user")->required();

    std::string geoIp;
    auto* geoCmd = app.add_subcommand("set-geoip", "set the record GET /json/ answers");
    geoCmd->add_option("--data", dataDir, "data folder")->required()->check(kNotEmpty);
    geoCmd->add_option("--json", geoIp, "the record as a JSON object")->required();

    backend::DemoRequest demo;
    // Read into a string of its own, so that demo.contentDir is touched only when a folder was
    // named.
    std::string demoContent;
    auto* demoCmd =
        app.add_subcommand("seed-demo", "seed one app with a version, content and GeoIP");
    demoCmd->add_option("--data", dataDir, "data folder")->required()->check(kNotEmpty);
    demoCmd->add_option("--bundle", demo.bundle, "the app's package identifier")
        ->capture_default_str();
    demoCmd->add_option("--version", demo.version, "the published version (major.minor.review)")
        ->capture_default_str();
    demoCmd->add_option("--content", demoContent,
                        "publish the files of this folder instead of the built-in ones");
    demoCmd->add_option("--update-url", demo.updateUrl, "store page of the version");

    int latest = 5;
    bool statsJson = false;
    auto* statsCmd =
        app.add_subcommand("stats", "print per-table counts and the latest analytics rows");
    statsCmd->add_option("--data", dataDir, "data folder")->required()->check(kNotEmpty);
    statsCmd->add_option("--latest", latest, "rows shown per analytics table")
        ->check(tools::kNoLeadingZero)
        ->capture_default_str()
        ->check(kNotEmpty);
    statsCmd->add_flag("--json", statsJson, "print JSON");

    // The macro returns from main() itself on a parse error and also for --help, so nothing below
    // runs then and no store or folder has been opened.
    CLI11_PARSE(app, argc, argv);

    try {
        if (*serveCmd) {
            if (quiet) backend::SetLogThreshold(backend::LogLevel::Warning);
            // The range is checked while the value is still an int. A plain cast to 16 bits would
            // wrap round: 65536 would become 0, meaning any free port, and 70000 would become
            // 4464.
            const auto port = [](int value, const char* name) -> std::uint16_t {
                if (value < 0 || value > 65535)
                    throw std::runtime_error(std::string(name) + " must be 0 to 65535");
                return static_cast<std::uint16_t>(value);
            };
            // Given, a value below zero is refused like one above 65535, not taken as unset.
            if (serveCmd->count("--port")) serve.port = port(servePort, "--port");
            // Without the option nothing is assigned, and serve.plainPort keeps the value it was
            // constructed with.
            if (serveCmd->count("--plain-port")) serve.plainPort = port(plainPort, "--plain-port");
            if (noAdmin) {
                // An empty port switches the listener off, which is different from 0, where it
                // runs on a free port.
                serve.adminPort.reset();
            } else {
                serve.adminPort = port(adminPort, "--admin-port");
            }
            // Gives the options away; nothing reads them after this. The return also keeps serve
            // from reaching the store opened further down.
            return Serve(std::move(serve));
        }
        if (*certsCmd) {
            // Two at once (two demos starting) would each write their own
            // set, file by file, into one folder: a key of one set beside the
            // certificate of the other, both reported as written.
            const backend::FolderLock certsInUse(certDir);
            // Checked with the folder lock already held. If two calls with --keep start together,
            // the second waits or fails at the lock and cannot judge a set that is half written.
            // The lock is released when this block is left, on the early return too.
            if (keepCerts) {
                // 24 * 30 = 720 hours, the 30 days promised by the option. The answer is a text:
                // empty when the set can stay, otherwise the reason for making a new one, which is
                // printed.
                const std::string problem =
                    backend::DevCertificatesProblem(certDir, std::chrono::hours(24 * 30));
                if (problem.empty()) {
                    std::printf("kept the certificates in %s\n", certDir.c_str());
                    return 0;
                }
                std::printf("making new certificates: %s\n", problem.c_str());
            }
            const auto files = backend::MakeDevCertificates(certDir, certNames);
            std::printf("wrote %s, %s and %s\n", files.caFile.c_str(), files.certFile.c_str(),
                        files.keyFile.c_str());
            return 0;
        }
        // Reading a store must not make one: a mistyped folder would show as an empty store.
        if (*statsCmd && !std::filesystem::is_directory(dataDir)) {
            throw std::runtime_error("there is no data folder " + dataDir.string() +
                                     " (the service makes it when it first starts)");
        }
        // Reached only by the subcommands that work on a store, since serve and make-certs have
        // returned by now. The store is a local of the try block, so it is closed before the catch
        // below logs an error.
        backend::Store store(dataDir);
        if (*contentCmd) {
            Print(backend::PublishContent(store, content));
        } else if (*versionCmd) {
            // The message is built from the returned record, not from the request, so it shows the
            // version as split into its three numbers and the UUID the record really has.
            const auto v = backend::PublishAppVersion(store, version);
            std::printf("published %s %lld.%lld.%lld for %s as %s\n", v.bundleId.c_str(),
                        static_cast<long long>(v.major), static_cast<long long>(v.minor),
                        static_cast<long long>(v.review), v.platform.c_str(), v.uuid.c_str());
        } else if (*addConfigCmd) {
            // Prints the returned text alone on its line, so a script can take the output as it
            // is. The string is a temporary, but it lives until printf has returned, so the
            // pointer from c_str() holds.
            std::printf("%s\n", backend::AddConfiguration(store, configBundle, configUuid,
                                                          configName, configDefault)
                                    .c_str());
        } else if (*assignCmd) {
            // The four identifiers go in as app, os, user, configuration. They are plain strings,
            // so the compiler would not notice two of them swapped.
            backend::AssignConfiguration(store, assignApp, assignOs, assignUser, assignConfig);
            std::printf("assigned %s\n", assignConfig.c_str());
        } else if (*geoCmd) {
            backend::SetGeoIp(store, geoIp);
            std::printf("GeoIP record stored\n");
        } else if (*demoCmd) {
            // An empty text counts as not given: contentDir then stays unset and the built-in
            // files are used.
            if (!demoContent.empty()) demo.contentDir = demoContent;
            const auto result = backend::SeedDemo(store, demo);
            std::printf("seeded %s %s: version record %s, configuration %s\n", demo.bundle.c_str(),
                        demo.version.c_str(), result.versionUuid.c_str(),
                        result.configUuid.c_str());
            // One line per content item, in the same form as publish-content prints, after the
            // summary line.
            for (const auto& item : result.contents) Print(item);
        } else if (*statsCmd) {
            backend::PrintStoreSummary(store, std::cout, latest, statsJson);
        }
        return 0;
    } catch (const std::exception& e) {
        // Errors go through the log and not through the printed results. This also catches the
        // port errors thrown above, so a port out of range ends with 1 and not with CLI11's code.
        backend::LogError(e.what());
        return 1;
    }
}
