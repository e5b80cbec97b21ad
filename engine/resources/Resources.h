#pragma once
// Packaged resources, loaded by name without extension from
// "<assets>/resources/": text resources (".json", then ".txt") and pictures
// (".png", then ".jpg", then ".jpeg"). A name may hold sub-folders
// ("languages/it"); a name that would leave the resources folder ("..",
// absolute) is refused. Pictures are decoded once and cached by file.
//
//   auto text = Resources::LoadText("MultiLanguageConfig");
//   std::shared_ptr<Texture> picture = Texture::Load("recipes/pasta");
//
// Main thread only. The assets folder is Files::AssetsFolder().
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// A decoded picture: 8-bit RGBA, rows from the top.
class Texture {
public:
    Texture(std::string name, int width, int height, std::vector<uint8_t> rgba);

    const std::string& Name() const { return m_Name; }
    int Width() const { return m_Width; }
    int Height() const { return m_Height; }
    const std::vector<uint8_t>& Pixels() const { return m_Pixels; }
    // The RGBA of one pixel, (0, 0) at the top left.
    std::array<uint8_t, 4> PixelAt(int x, int y) const;

    // The packaged picture of that name (Resources::LoadTexture); none when
    // missing or undecodable (logged). Scene fields of type
    // shared_ptr<Texture> are filled through this.
    static std::shared_ptr<Texture> Load(const std::string& name);
    // Decodes PNG or JPEG bytes (a downloaded file); none (logged) when they
    // are not a picture.
    static std::shared_ptr<Texture> Decode(const std::string& name, std::string_view bytes);

private:
    std::string m_Name;
    int m_Width;
    int m_Height;
    std::vector<uint8_t> m_Pixels;
};

class Resources {
public:
    // The text of a text resource; none when there is none of that name
    // (logged as a warning) or the name is refused.
    static std::optional<std::string> LoadText(const std::string& name);
    static std::shared_ptr<Texture> LoadTexture(const std::string& name);
    // "<assets>/resources".
    static std::filesystem::path Folder();
    // Forgets decoded pictures, so changed files are read again.
    static void ClearCache();
};

}  // namespace engine
