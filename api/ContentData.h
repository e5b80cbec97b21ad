#pragma once
// The content records shared by the backend's content list and the local
// catalogue, so an online and a local entry compare field by field.
#include <cstdint>
#include <memory>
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

// The catalogue's JSON text for a list that only grows (a download run adds
// each stored file): entries already seen are not built again, so writing
// the catalogue after every file costs one serialization, not a rebuild of
// every entry. Gives the same text as AllContents::ToJson(true).
class CatalogueText {
public:
    CatalogueText();
    ~CatalogueText();
    CatalogueText(const CatalogueText&) = delete;
    CatalogueText& operator=(const CatalogueText&) = delete;

    std::string Indented(const AllContents& list);

private:
    struct Document;
    std::unique_ptr<Document> m_Document;
};

class JsonUUID {
public:
    std::string UUID;

    static bool Read(const std::string& text, JsonUUID& out, std::string& error);
    // Reads the one object of an identification answer's array; false when
    // the text is not an array holding exactly one object.
    static bool ReadOnlyElement(const std::string& arrayText, JsonUUID& out);
};

}  // namespace Kelmo::API
