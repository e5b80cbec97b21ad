#pragma once
// The content records shared by the backend's content list and the local
// catalogue, so an online and a local entry compare field by field.
#include <cstdint>
#include <string>
#include <vector>

namespace Kelmo::API {

class ContentData {
public:
    std::string UUID;
    std::string path;
    std::string version;
    std::string mime_type;
    uint32_t size = 0;

    bool operator==(const ContentData&) const = default;
};

class AllContents {
public:
    std::vector<ContentData> collection;
    bool isDone = false;

    // JSON text of the catalogue; indented as the catalogue file keeps it.
    std::string ToJson(bool indented) const;
    // False (with the reader's error) when the text is not a catalogue.
    static bool Read(const std::string& text, AllContents& out, std::string& error);
};

class JsonUUID {
public:
    std::string UUID;

    static bool Read(const std::string& text, JsonUUID& out, std::string& error);
};

}  // namespace Kelmo::API
