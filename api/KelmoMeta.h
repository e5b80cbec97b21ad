#pragma once
#include <string>
#include <vector>

namespace Kelmo::API {

// A key/value pair that events point to by UUID.
class KelmoMeta {
public:
    std::string UUID;
    std::string parentUUID;
    std::string keyMeta;
    std::string valueMeta;

    KelmoMeta() = default;
    KelmoMeta(std::string uuid, std::string parent, std::string key, std::string value)
        : UUID(std::move(uuid)),
          parentUUID(std::move(parent)),
          keyMeta(std::move(key)),
          valueMeta(std::move(value)) {}

    bool operator==(const KelmoMeta&) const = default;
};

class KelmoMetaCollection {
public:
    std::vector<KelmoMeta> collection;

    // Keeps the first record of each UUID: a later one with the same UUID is
    // dropped even when its key or value differ.
    void AddMeta(const KelmoMeta& meta);

    bool operator==(const KelmoMetaCollection&) const = default;
};

}  // namespace Kelmo::API
