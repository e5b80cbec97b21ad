/*
 * Tests how texts and pictures are found by name below the assets folder, decoded, cached and
 * refused. The fixture points Files at a temporary folder, Put writes files under its "resources"
 * folder, and the tests then load them by a name without extension. The folder setting and the
 * picture cache outlive a single test, so both are reset around each one. Picture bytes are made
 * in memory by stb's writer or by hand, and failures are recognised by an empty result together
 * with a captured log line.
 */
#include <gtest/gtest.h>

#include <optional>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"
#include "engine/platform/Files.h"
#include "engine/resources/Resources.h"

using namespace engine;

namespace resourcestest {

class Picture : public Component {
public:
    std::shared_ptr<Texture> texture;
};

}  // namespace resourcestest

// Scene texts refer to the component as "Test.Picture", and the field takes a resource name there,
// which loading turns into the shared texture.
MORAVEL_COMPONENT(resourcestest::Picture, "Test.Picture", engine::Component) {
    t.Field("texture", &resourcestest::Picture::texture);
}

namespace {

// 3 x 2 pixels: red, green, blue on top; white, black, half-transparent grey below.
const std::vector<uint8_t> kPixels = {255, 0,   0,   255, 0, 255, 0, 255, 0,   0,   255, 255,
                                      255, 255, 255, 255, 0, 0,   0, 255, 128, 128, 128, 64};

// The stb writers hand over their output in pieces, so the sink appends each piece to the string
// passed as context. The PNG writer also needs the row length in bytes, width * 4 for four
// channels; quality matters to JPEG only.
std::string Encode(const char* format, int width, int height, const std::vector<uint8_t>& pixels,
                   int quality) {
    std::string out;
    auto sink = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
    };
    if (std::string(format) == "png")
        stbi_write_png_to_func(sink, &out, width, height, 4, pixels.data(), width * 4);
    else
        stbi_write_jpg_to_func(sink, &out, width, height, 4, pixels.data(), quality);
    return out;
}

std::string Encode(const char* format) {
    return Encode(format, 3, 2, kPixels, 100);
}

class ResourcesTest : public ::testing::Test {
protected:
    // The cache is keyed by names that several tests could share, so it is emptied once the folder
    // has changed; a picture from an earlier folder would otherwise answer for this one.
    void SetUp() override {
        Files::SetAssetsFolder(assets.Path());
        Resources::ClearCache();
    }
    void TearDown() override {
        Files::ResetFolders();
        Resources::ClearCache();
    }
    void Put(const std::string& relative, const std::string& bytes) {
        ASSERT_TRUE(Files::WriteWhole(assets / "resources" / relative, bytes));
    }
    TempFolder assets;
};

}  // namespace

TEST_F(ResourcesTest, TextByNameJsonBeforeTxtAndInSubFolders) {
    Put("MultiLanguageConfig.json", "{\"json\": true}");
    Put("MultiLanguageConfig.txt", "txt");
    Put("notes.txt", "plain");
    Put("recipes/recipes_it.json", "[]");
    EXPECT_EQ(Resources::LoadText("MultiLanguageConfig"), "{\"json\": true}");
    EXPECT_EQ(Resources::LoadText("notes"), "plain");
    EXPECT_EQ(Resources::LoadText("recipes/recipes_it"), "[]");

    ScopedLogCapture log;
    EXPECT_FALSE(Resources::LoadText("recipes_xx"));
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "no text resource named \"recipes_xx\""));
}

TEST_F(ResourcesTest, NamesThatLeaveTheResourcesFolderAreRefused) {
    ASSERT_TRUE(Files::WriteWhole(assets / "settings.json", "outside"));
    // Two names climb out with "..", one is absolute and one is empty. The file settings.json
    // really exists beside "resources", so "../settings" fails because of its path and not because
    // nothing is there.
    for (const char* name : {"../settings", "/etc/hostname", "", "a/../../settings"}) {
        ScopedLogCapture log;
        EXPECT_FALSE(Resources::LoadText(name)) << name;
        EXPECT_FALSE(Resources::LoadTexture(name)) << name;
        EXPECT_TRUE(log->Contains(LogLevel::Warning, "refused path")) << name;
    }
}

TEST_F(ResourcesTest, PicturesAreDecodedToRgbaRowsFromTheTop) {
    struct Case {
        const char* format;
        int tolerance;  // JPEG is lossy and has no alpha
    } cases[] = {{"png", 0}, {"jpg", 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Put(std::string("pictures/sample.") + c.format, Encode(c.format));
        auto t = Texture::Load("pictures/sample");
        ASSERT_TRUE(t);
        EXPECT_EQ(t->Name(), "pictures/sample");
        ASSERT_EQ(t->Width(), 3);
        ASSERT_EQ(t->Height(), 2);
        ASSERT_EQ(t->Pixels().size(), 24u);
        // Pixels are stored row by row with four bytes each: (1, 1) starts at (1 * 3 + 1) * 4 =
        // 16, the black pixel of the lower row. A picture decoded bottom-up would show white at
        // (0, 0) instead of red. A non-zero tolerance also leaves out the alpha channel.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int ch = 0; ch < (c.tolerance ? 3 : 4); ++ch)
                    EXPECT_NEAR(t->PixelAt(x, y)[ch], kPixels[(y * 3 + x) * 4 + ch], c.tolerance)
                        << x << "," << y << " channel " << ch;
        EXPECT_THROW(t->PixelAt(3, 0), std::out_of_range);
        // Both formats use the same name, so the PNG has to go before the JPEG pass, and the cache
        // with it; otherwise the second pass could be answered with the first picture.
        Files::Remove(assets / "resources/pictures/sample.png");
        Resources::ClearCache();
    }
}

TEST_F(ResourcesTest, PicturesAreCachedUntilTheCacheIsCleared) {
    Put("logo.png", Encode("png"));
    auto first = Resources::LoadTexture("logo");
    EXPECT_EQ(Resources::LoadTexture("logo"), first);
    Resources::ClearCache();
    auto again = Resources::LoadTexture("logo");
    ASSERT_TRUE(again);
    // The old texture is still held by first, so its address cannot be reused, and a different
    // pointer proves that the picture was loaded anew.
    EXPECT_NE(again, first);
}

TEST_F(ResourcesTest, MissingAndDamagedPicturesGiveNoneAndALogLine) {
    Put("broken.png", "\x89PNG\r\n\x1a\n not really");
    ScopedLogCapture log;
    EXPECT_FALSE(Texture::Load("broken"));
    EXPECT_TRUE(log->Contains(LogLevel::Error, "\"broken\": not a picture"));
    EXPECT_FALSE(Texture::Load("absent"));
    EXPECT_TRUE(log->Contains(LogLevel::Warning, "no picture named \"absent\""));
    EXPECT_FALSE(Texture::Decode("bytes", ""));
}

namespace {

// A PNG header announcing a size, followed by too little data for it.
std::string PngHeader(uint32_t width, uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr = "IHDR";
    // PNG stores sizes with the highest byte first: 16384 is 0x4000 and becomes the bytes 00 00 40
    // 00.
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>(v >> shift);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, not interlaced
    // The lengths are given explicitly because the literals contain zero bytes, at which a plain C
    // string would end. The chunk length 0x0d is 13: four bytes of width, four of height and the
    // five that follow. The checksum places hold filler text, not computed values.
    png += std::string("\x00\x00\x00\x0d", 4) + ihdr + "crc!";
    return png + std::string("\x00\x00\x00\x00", 4) + "IEND" + "crc!";
}

std::string EncodeBlank(const char* format, int width, int height) {
    return Encode(format, width, height,
                  std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, 0), 50);
}

}  // namespace

TEST_F(ResourcesTest, PicturesLargerThanADeviceShowsAreRefusedBeforeDecoding) {
    // A few kilobytes of PNG or JPEG can announce a picture that takes gigabytes.
    // Past 2^31 bytes stb itself refuses the header.
    const std::string refused = " pixels, larger than the 4096x4096";
    const std::string tooLarge = "not a picture that can be decoded (too large)";
    struct Case {
        const char* what;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"png one past the side", EncodeBlank("png", 4097, 1), "4097x1" + refused},
        {"png one past the height", EncodeBlank("png", 1, 4097), "1x4097" + refused},
        {"jpg one past the side", EncodeBlank("jpg", 4097, 8), "4097x8" + refused},
        {"header 16384 square", PngHeader(16384, 16384), "16384x16384" + refused},
        {"header 65535 square", PngHeader(65535, 65535), tooLarge},
        {"header past 2^32 bytes", PngHeader(65536, 16385), tooLarge},
    };
    // At four bytes a pixel, 16384 square is 2^30 bytes, which stb accepts, so the side limit has
    // to refuse it. 65535 square is about 17 * 10^9 bytes and stopped by stb. 65536 x 16385 comes
    // to 2^32 + 262144 bytes; a size kept in 32 bits would wrap to 262144 and look small.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedLogCapture log;
        EXPECT_FALSE(Texture::Decode("big", c.bytes));
        EXPECT_TRUE(log->Contains(LogLevel::Error, "\"big\": " + c.reason));
    }
    // Exactly 4096 is still allowed, so the limit is inclusive.
    auto widest = Texture::Decode("widest", EncodeBlank("png", 4096, 1));
    ASSERT_TRUE(widest);
    EXPECT_EQ(widest->Width(), 4096);
}

TEST_F(ResourcesTest, APictureDecodesTheSameWhateverMemoryHeldBefore) {
    // A 19x5 grey progressive JPEG whose refining AC scan selects Huffman table
    // 3, which the file never defines: the decoder once read it from memory it
    // had not cleared and, with the wrong leftovers there, read far past it.
    std::string jpeg("\xff\xd8\xff\xdb\x00\x43\x00", 7);
    jpeg.append(64, '\x01');  // quantization all 1
    jpeg.append(
        "\xff\xc2\x00\x0b\x08\x00\x05\x00\x13\x01\x01\x11\x00"
        "\xff\xc4\x00\x15\x00\x01\x01\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\x05"
        "\xff\xda\x00\x08\x01\x01\x00\x00\x00\x01\x9c\xe5\xff\x00"
        "\xff\xda\x00\x08\x01\x01\x03\x01\x3f\x21\x80\x2c\x0f"
        "\xff\xd9",
        65);
    std::optional<std::vector<uint8_t>> first;
    for (uint32_t leftover : {0x00000000u, 0x7fffffffu, 0x00ff00ffu, 0xffffffffu}) {
        SCOPED_TRACE(leftover);
        {
            // Freed just before, so the decoder's next allocations reuse it.
            std::vector<uint32_t> junk(1 << 14, leftover);
            // Makes the compiler assume that the buffer's contents are read here; without it the
            // fill could be optimised away and the freed memory would not hold the pattern.
            asm volatile("" : : "r"(junk.data()) : "memory");
        }
        auto t = Texture::Decode("tables", jpeg);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->Width(), 19);
        // The first round supplies the reference, and the other leftovers must give the same
        // pixels.
        if (!first) first = t->Pixels();
        EXPECT_EQ(t->Pixels(), *first);
    }
}

TEST_F(ResourcesTest, SceneFieldsNameTheirPictures) {
    Put("marker.png", Encode("png"));
    Engine e;
    ASSERT_TRUE(e.LoadSceneFromText("S", R"({"objects": [{"name": "P", "components": [
        {"type": "Test.Picture", "fields": {"texture": "marker"}}]}]})"));
    auto* p = e.FindObjectOfType<resourcestest::Picture>();
    ASSERT_TRUE(p && p->texture);
    EXPECT_EQ(p->texture->Width(), 3);

    // A missing picture is the scene's error; the field stays none.
    ScopedLogCapture log;
    ASSERT_TRUE(e.LoadSceneFromText("T", R"({"objects": [{"name": "P", "components": [
        {"type": "Test.Picture", "fields": {"texture": "nothing"}}]}]})"));
    p = e.FindObjectOfType<resourcestest::Picture>();
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->texture);
    EXPECT_TRUE(log->Contains(LogLevel::Error, "no resource \"nothing\""));
}
