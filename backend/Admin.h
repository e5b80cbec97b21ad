#pragma once
// The administration commands: publishing content and app versions,
// configurations, the GeoIP record, demo data, and a look at what is stored.
// They work on the store directly and may run while the service serves the
// same data folder.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "backend/Store.h"

namespace backend {

struct PublishContentRequest {
    std::filesystem::path file;
    std::string configUuid;  // the configuration to publish into, or
    std::string bundle;      // the default configuration of this app (made when missing)
    std::string mimeType;    // by default from the file name's extension
    std::string uuid;        // an existing content gets a new version; empty: a new content
};

struct PublishedContent {
    std::string uuid;
    std::int64_t version = 0;
    std::uint64_t size = 0;
    std::string mimeType;
    std::string fileName;
    std::string configUuid;
    bool unchanged = false;  // the newest version already held these bytes
};

// Copies the file into the content folder and lists it. Refuses what the
// app could not use: an empty file, one of 4 GiB or more, one whose bytes
// contain "not found" in any letter case. Publishing the same bytes again
// keeps the current version. Throws with the reason.
PublishedContent PublishContent(Store& store, const PublishContentRequest& request);
// The same for bytes held in memory; `originalName` gives the extension.
PublishedContent PublishContentBytes(Store& store, const PublishContentRequest& request,
                                     std::string_view bytes, const std::string& originalName);

struct PublishAppRequest {
    std::string bundle;
    std::string version;  // three whole numbers: major.minor.review
    std::string platform = "android";
    std::string updateUrl;
    std::int64_t flag = 0;
    std::string uuid;  // an existing record is replaced; empty: a new record
};
AppVersion PublishAppVersion(Store& store, const PublishAppRequest& request);

// Adds a configuration of an app; returns its UUID.
std::string AddConfiguration(Store& store, const std::string& bundle, const std::string& uuid,
                             const std::string& name, bool makeDefault);
void AssignConfiguration(Store& store, const std::string& appUuid, const std::string& osUuid,
                         const std::string& userUuid, const std::string& configUuid);

// Stores the GeoIP answer; only members of the app's record, of their types.
void SetGeoIp(Store& store, const std::string& json);

struct DemoRequest {
    std::string bundle = "com.kelmo.moravel";
    std::string version = "1.3.0";
    std::optional<std::filesystem::path> contentDir;  // none: built-in generated files
    std::string updateUrl;                            // default: the store page of the bundle
    std::string productName = "Moravel";
};

struct DemoResult {
    std::string configUuid;
    std::string versionUuid;
    std::vector<PublishedContent> contents;
};

// The fixed identifiers of the demo data (see the README).
inline constexpr const char* kDemoVersionUuid = "00000000-0000-4000-8000-000000000001";
inline constexpr const char* kDemoConfigUuid = "00000000-0000-4000-8000-000000000010";
inline constexpr const char* kDemoImageUuid = "00000000-0000-4000-8000-000000000101";
inline constexpr const char* kDemoTextUuid = "00000000-0000-4000-8000-000000000102";
inline constexpr const char* kDemoJsonUuid = "00000000-0000-4000-8000-000000000103";

// Seeds one app with a published version, a default configuration with
// content files and a GeoIP answer. Seeding again is harmless: the same
// records are kept and unchanged files keep their versions.
DemoResult SeedDemo(Store& store, const DemoRequest& request);

// Per-table row counts and the newest rows of the analytics tables.
void PrintStoreSummary(Store& store, std::ostream& out, int latestRows, bool asJson);

}  // namespace backend
