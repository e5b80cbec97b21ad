#pragma once
#include <memory>
#include <string>
#include <vector>

#include "basic/SingletonComponent.h"
#include "engine/core/Task.h"

namespace engine {
class WebRequest;
}

namespace Kelmo::Basic {

// Copies the marker-tracking datasets out of the packaged assets into the
// persistent data folder, on Android only, anew on every start. Each dataset
// is a data file and a description file sharing a base name.
class ObbExtractor : public SingletonComponent<ObbExtractor> {
public:
    // The folder, on both sides of the copy, in which the tracking layer
    // looks for datasets.
    static constexpr const char* kDatasetFolder = "TrackingDatasets";

    bool isAndroid = false;
    bool enableDebug = false;
    // Meant for Android packages over 100 MB, split into the main package
    // and an expansion file.
    std::string dataExt = ".dat";
    std::string dataExtXML = ".xml";
    std::vector<std::string> filesInOBB;
    // Base names without extension (not ".xml" or ".dat").
    std::vector<std::string> listDatabaseTracking;

    engine::Task ExtractObbDatasets();
    // Writes the downloaded bytes over `outputPath`; false when the write
    // failed (logged).
    bool Save(const engine::WebRequest& download, const std::string& outputPath);

protected:
    void Init() override {}
    void Awake() override;
    void Start() override;
};

}  // namespace Kelmo::Basic
