#include <gtest/gtest.h>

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

MORAVEL_COMPONENT(resourcestest::Picture, "Test.Picture", engine::Component) {
    t.Field("texture", &resourcestest::Picture::texture);
}

namespace {

// 3 x 2 pixels: red, green, blue on top; white, black, half-transparent grey below.
const std::vector<uint8_t> kPixels = {255, 0,   0,   255, 0, 255, 0, 255, 0,   0,   255, 255,
                                      255, 255, 255, 255, 0, 0,   0, 255, 128, 128, 128, 64};

std::string Encode(const char* format) {
    std::string out;
    auto sink = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
    };
    if (std::string(format) == "png")
        stbi_write_png_to_func(sink, &out, 3, 2, 4, kPixels.data(), 3 * 4);
    else
        stbi_write_jpg_to_func(sink, &out, 3, 2, 4, kPixels.data(), 100);
    return out;
}

class ResourcesTest : public ::testing::Test {
protected:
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
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int ch = 0; ch < (c.tolerance ? 3 : 4); ++ch)
                    EXPECT_NEAR(t->PixelAt(x, y)[ch], kPixels[(y * 3 + x) * 4 + ch], c.tolerance)
                        << x << "," << y << " channel " << ch;
        EXPECT_THROW(t->PixelAt(3, 0), std::out_of_range);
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
