#include "engine/resources/Resources.h"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <stdexcept>

#include "engine/core/Log.h"
#include "engine/platform/Files.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
// stb's JPEG decoder reads Huffman tables a file never defined from memory it
// did not clear, so a hostile progressive JPEG indexed past them: clear it.
#define STBI_MALLOC(size) calloc(1, size)
#define STBI_REALLOC(pointer, size) realloc(pointer, size)
#define STBI_FREE(pointer) free(pointer)
#include <stb/stb_image.h>

namespace fs = std::filesystem;

namespace engine {

namespace {

constexpr std::array<const char*, 2> kTextExtensions = {".json", ".txt"};
constexpr std::array<const char*, 3> kPictureExtensions = {".png", ".jpg", ".jpeg"};

std::map<std::string, std::shared_ptr<Texture>> g_Textures;

// The largest side a picture may have. The app shows pictures on phone and
// tablet screens under 2400 pixels tall, and nearly every mobile GPU takes a texture
// of 4096; a PNG of a megabyte can otherwise announce 16384 x 16384 and take
// gigabytes to decode.
constexpr int kMaxPictureSide = 4096;

// The first file of `name` with one of `extensions`; none when the name is
// refused or no such file exists (logged).
template <size_t N>
std::optional<fs::path> FindFile(const std::string& name, const char* kind,
                                 const std::array<const char*, N>& extensions) {
    fs::path folder = Resources::Folder();
    // The name itself must be a plain name: "" would otherwise become ".png".
    if (!Files::SafeJoin(folder, name)) return std::nullopt;
    std::string tried;
    for (const char* ext : extensions) {
        auto path = Files::SafeJoin(folder, name + ext);
        if (!path) return std::nullopt;
        std::error_code ec;
        if (fs::is_regular_file(*path, ec)) return path;
        tried += (tried.empty() ? "" : ", ") + std::string(ext);
    }
    Log::Warning(fmt::format("Resources: no {} named \"{}\" in \"{}\" (looked for {})", kind, name,
                             folder.string(), tried));
    return std::nullopt;
}

}  // namespace

Texture::Texture(std::string name, int width, int height, std::vector<uint8_t> rgba)
    : m_Name(std::move(name)), m_Width(width), m_Height(height), m_Pixels(std::move(rgba)) {
    if (width < 0 || height < 0 ||
        m_Pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4)
        throw std::invalid_argument("Texture \"" + m_Name + "\": pixel data does not match " +
                                    std::to_string(width) + "x" + std::to_string(height));
}

std::array<uint8_t, 4> Texture::PixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_Width || y >= m_Height)
        throw std::out_of_range("Texture \"" + m_Name + "\": no pixel (" + std::to_string(x) +
                                ", " + std::to_string(y) + ")");
    size_t at =
        (static_cast<size_t>(y) * static_cast<size_t>(m_Width) + static_cast<size_t>(x)) * 4;
    return {m_Pixels[at], m_Pixels[at + 1], m_Pixels[at + 2], m_Pixels[at + 3]};
}

std::shared_ptr<Texture> Texture::Load(const std::string& name) {
    return Resources::LoadTexture(name);
}

std::shared_ptr<Texture> Texture::Decode(const std::string& name, std::string_view bytes) {
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        Log::Error("Texture \"" + name + "\": too large to decode");
        return nullptr;
    }
    int w = 0, h = 0, channels = 0;
    if (stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                              static_cast<int>(bytes.size()), &w, &h, &channels) &&
        (w > kMaxPictureSide || h > kMaxPictureSide)) {
        Log::Error(
            fmt::format("Texture \"{}\": {}x{} pixels, larger than the {}x{} a picture may be",
                        name, w, h, kMaxPictureSide, kMaxPictureSide));
        return nullptr;
    }
    stbi_uc* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                          static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (!data) {
        Log::Error("Texture \"" + name + "\": not a picture that can be decoded (" +
                   stbi_failure_reason() + ")");
        return nullptr;
    }
    std::vector<uint8_t> pixels(data, data + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    stbi_image_free(data);
    return std::make_shared<Texture>(name, w, h, std::move(pixels));
}

fs::path Resources::Folder() {
    return Files::AssetsFolder() / "resources";
}

std::optional<std::string> Resources::LoadText(const std::string& name) {
    auto path = FindFile(name, "text resource", kTextExtensions);
    if (!path) return std::nullopt;
    auto text = Files::ReadAll(*path);
    if (!text) Log::Error("Resources: could not read \"" + path->string() + "\"");
    return text;
}

std::shared_ptr<Texture> Resources::LoadTexture(const std::string& name) {
    auto path = FindFile(name, "picture", kPictureExtensions);
    if (!path) return nullptr;
    std::string key = path->string();
    if (auto it = g_Textures.find(key); it != g_Textures.end()) return it->second;
    auto bytes = Files::ReadAll(*path);
    if (!bytes) {
        Log::Error("Resources: could not read \"" + key + "\"");
        return nullptr;
    }
    auto texture = Texture::Decode(name, *bytes);
    if (texture) g_Textures[key] = texture;
    return texture;
}

void Resources::ClearCache() {
    g_Textures.clear();
}

}  // namespace engine
