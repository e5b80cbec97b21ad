// JSON form of the backend client's records: members by name, unknown ones
// ignored, missing or null ones left at their defaults.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "api/ApplicationDatabaseConfig.h"
#include "api/ContentData.h"
#include "api/JsonResult.h"
#include "engine/json/JsonRecord.h"

namespace Kelmo::API {

namespace {

using json = nlohmann::ordered_json;

// The engine's reader refuses a number the field cannot hold (a negative
// size, 1e300 for an int) instead of wrapping or overflowing into another
// value.
template <class T>
void Member(const json& j, const char* name, T& out) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) return;
    try {
        engine::json_detail::ReadValue(*it, out);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("\"") + name + "\": " + e.what());
    }
}

// Which record of a list a refusal is about, so whoever runs the service
// can find it among thousands: its place and, when it has a usable one,
// its UUID.
template <class F>
void ReadEntry(const char* kind, std::size_t index, const json& item, F&& read) {
    try {
        read();
    } catch (const std::exception& e) {
        std::string which = std::string(kind) + " " + std::to_string(index + 1);
        if (auto id = item.find("UUID");
            id != item.end() && id->is_string() && id->get_ref<const std::string&>().size() <= 64)
            which += " (UUID " + id->dump() + ")";
        throw std::runtime_error(which + ": " + e.what());
    }
}

// Reads `text` as one object and hands it to `fill`; false with the
// reader's error when the text is not such an object or a member has the
// wrong type.
template <class F>
bool ReadObject(const std::string& text, std::string& error, F&& fill) {
    try {
        json j = engine::json_detail::ParseBounded(text);
        if (!j.is_object()) {
            error = "expected a JSON object";
            return false;
        }
        fill(j);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

ContentData ReadContent(const json& j) {
    ContentData c;
    Member(j, "UUID", c.UUID);
    Member(j, "path", c.path);
    Member(j, "version", c.version);
    Member(j, "mime_type", c.mime_type);
    Member(j, "size", c.size);
    return c;
}

}  // namespace

JsonResult JsonResult::FromBody(const std::string& body) {
    JsonResult r;
    std::string error;
    bool ok = ReadObject(body, error, [&r](const json& j) {
        if (auto it = j.find("result"); it != j.end() && !it->is_null())
            r.result = it->is_string() ? it->get<std::string>() : it->dump();
        Member(j, "query", r.query);
        Member(j, "success", r.success);
        Member(j, "error", r.error);
    });
    if (!ok) {
        r = JsonResult();
        r.error = "the answer is not a result record: " + error;
    }
    return r;
}

bool AppVersionHistory::Read(const std::string& arrayText, AppVersionHistory& out,
                             std::string& error) {
    AppVersionHistory read;
    bool ok = ReadObject("{\"collection\":" + arrayText + "}", error, [&read](const json& j) {
        const json& list = j.at("collection");
        if (list.is_null()) return;
        if (!list.is_array()) throw std::runtime_error("the version list is not an array");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const json& item = list[i];
            if (!item.is_object()) throw std::runtime_error("a version record is not an object");
            ApplicationDatabaseConfig c;
            ReadEntry("version record", i, item, [&] {
                Member(item, "UUID", c.UUID);
                Member(item, "bundleID", c.bundleID);
                Member(item, "major", c.major);
                Member(item, "minor", c.minor);
                Member(item, "review", c.review);
                Member(item, "platform", c.platform);
                Member(item, "flag", c.flag);
                Member(item, "updateUrl", c.updateUrl);
            });
            read.collection.push_back(std::move(c));
        }
    });
    if (ok) out = std::move(read);
    return ok;
}

bool AllContents::Read(const std::string& text, AllContents& out, std::string& error) {
    AllContents read;
    bool ok = ReadObject(text, error, [&read](const json& j) {
        if (auto it = j.find("collection"); it != j.end() && !it->is_null()) {
            if (!it->is_array()) throw std::runtime_error("\"collection\" is not an array");
            for (std::size_t i = 0; i < it->size(); ++i) {
                const json& item = (*it)[i];
                if (!item.is_object()) throw std::runtime_error("a content entry is not an object");
                ReadEntry("content entry", i, item,
                          [&] { read.collection.push_back(ReadContent(item)); });
            }
        }
        Member(j, "isDone", read.isDone);
    });
    if (ok) out = std::move(read);
    return ok;
}

namespace {

json EntryJson(const ContentData& c) {
    json entry = json::object();
    entry["UUID"] = c.UUID;
    entry["path"] = c.path;
    entry["version"] = c.version;
    entry["mime_type"] = c.mime_type;
    entry["size"] = c.size;
    return entry;
}

}  // namespace

std::string AllContents::ToJson(bool indented) const {
    json j = json::object();
    json& entries = j["collection"] = json::array();
    for (const ContentData& c : collection) entries.push_back(EntryJson(c));
    j["isDone"] = isDone;
    return indented ? j.dump(4) : j.dump();
}

struct CatalogueText::Document {
    // The entries seen so far, each as it stands in the indented catalogue,
    // joined by ",\n": a rewrite copies this text instead of serializing
    // every entry again, which with tens of thousands of entries held up
    // the frame loop after every stored file.
    std::string entries;
    size_t count = 0;
    ContentData last;
};

CatalogueText::CatalogueText() : m_Document(std::make_unique<Document>()) {}
CatalogueText::~CatalogueText() = default;

std::string CatalogueText::Indented(const AllContents& list) {
    Document& d = *m_Document;
    // Built again whenever the list is not the one seen plus new entries at
    // its end (the last entry seen stands for the rest).
    if (d.count > list.collection.size() ||
        (d.count > 0 && !(d.last == list.collection[d.count - 1]))) {
        d.entries.clear();
        d.count = 0;
    }
    // An entry sits two levels deep: eight more spaces on each of its lines.
    // Its texts are escaped, so every line break is the serializer's own.
    constexpr std::string_view kDepth = "        ";
    for (; d.count < list.collection.size(); ++d.count) {
        if (d.count > 0) d.entries += ",\n";
        d.entries += kDepth;
        for (char c : EntryJson(list.collection[d.count]).dump(4)) {
            d.entries += c;
            if (c == '\n') d.entries += kDepth;
        }
        d.last = list.collection[d.count];
    }
    std::string text = "{\n    \"collection\": [";
    text.reserve(d.entries.size() + 64);
    if (d.count > 0) {
        text += '\n';
        text += d.entries;
        text += "\n    ]";
    } else {
        text += ']';
    }
    text += ",\n    \"isDone\": ";
    text += list.isDone ? "true" : "false";
    text += "\n}";
    return text;
}

bool JsonUUID::Read(const std::string& text, JsonUUID& out, std::string& error) {
    JsonUUID read;
    bool ok = ReadObject(text, error, [&read](const json& j) { Member(j, "UUID", read.UUID); });
    if (ok) out = std::move(read);
    return ok;
}

bool JsonUUID::ReadOnlyElement(const std::string& arrayText, JsonUUID& out) {
    try {
        const json j = engine::json_detail::ParseBounded(arrayText);
        if (!j.is_array() || j.size() != 1 || !j.front().is_object()) return false;
        JsonUUID read;
        Member(j.front(), "UUID", read.UUID);
        out = std::move(read);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace Kelmo::API
