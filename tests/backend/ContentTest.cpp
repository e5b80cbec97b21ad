// Publishing content files and serving them: the list rules the app's
// downloads depend on.
#include <gtest/gtest.h>

#include <fstream>

#include "BackendTestKit.h"
#include "backend/Admin.h"
#include "backend/Log.h"

namespace {

using backend_test::Encode;
using backend_test::Get;
using backend_test::Post;
using backend_test::ResultArray;

// These tests publish files through the admin functions straight into a running service's data
// folder, then read them back over HTTP as a client would. The fixture's helpers write a source
// file, publish it through a store of their own, and fetch a configuration's list; the paths in
// that list are then downloaded and compared. Publishing and serving share only the data folder,
// so a publish has to show up without a restart. Refusals are checked twice: by the text of the
// exception, and by the files and rows left behind.
constexpr const char* kBundle = "com.example.kitchen";

// GoogleTest builds a new fixture for each test, so every test starts with its own service and an
// empty data folder. The absolute counts of files and rows below depend on that.
class ContentTest : public testing::Test {
protected:
    std::filesystem::path WriteFile(const std::string& name, const std::string& bytes) {
        const auto path = m_Files / name;
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the path is handed to a publish.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // An empty `uuid` publishes new content; the UUID of an earlier publish adds a version to that
    // content. The store is opened for this one call, beside the one the service is using, and a
    // refusal leaves as an exception.
    backend::PublishedContent Publish(const std::filesystem::path& file,
                                      const std::string& uuid = "", const std::string& mime = "") {
        backend::Store store(m_Server.DataDir());
        backend::PublishContentRequest request;
        request.file = file;
        request.bundle = kBundle;
        request.uuid = uuid;
        request.mimeType = mime;
        return backend::PublishContent(store, request);
    }

    // Returns the refusal's text, or an empty text when the publish went through. Callers search
    // the result for a word, so a file accepted by mistake fails their check too.
    std::string Refusal(const std::filesystem::path& file, const std::string& mime = "") {
        try {
            Publish(file, "", mime);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    nlohmann::json List(const std::string& config) {
        return ResultArray(
            Post(m_Server.Api("dataGetContents"), Encode({{"UUID_config", config}})));
    }

    // What the content folder holds, temporary files included.
    std::size_t FilesInContentFolder() {
        std::size_t count = 0;
        // The iterator throws when the folder does not exist, so a count taken before the first
        // publish also relies on the service having made the folder when it started.
        for (const auto& item :
             std::filesystem::directory_iterator(m_Server.DataDir() / "content")) {
            (void)item;
            ++count;
        }
        return count;
    }

    backend_test::TestServer m_Server;
    // Source files live apart from the service's data, so they never add to the count of the
    // content folder.
    backend_test::TempDir m_Files;
};

TEST_F(ContentTest, ANewVersionReplacesTheOldOneInTheListUnderTheSameFileName) {
    const auto first = Publish(WriteFile("picture.png", "first bytes"));
    const auto second = Publish(WriteFile("other-name.png", "second, longer bytes"), first.uuid);
    EXPECT_EQ(first.version, 1);
    EXPECT_EQ(second.version, 2);
    // The same bytes under another file name are no new version: the number stays at 2.
    const auto again = Publish(WriteFile("same.png", "second, longer bytes"), first.uuid);
    EXPECT_TRUE(again.unchanged);
    EXPECT_EQ(again.version, 2);

    const auto entries = List(first.configUuid);
    ASSERT_EQ(entries.size(), 1u);
    // The list gives the version as text but the size as a number.
    EXPECT_EQ(entries[0]["version"], "2");
    EXPECT_EQ(entries[0]["size"], std::string("second, longer bytes").size());
    const std::string path = entries[0]["path"];
    // The served name comes from the UUID and the extension; "other-name" from the source file
    // does not appear in it.
    EXPECT_EQ(path.substr(path.rfind('/') + 1), first.uuid + ".png");
    EXPECT_EQ(Get(path).body, "second, longer bytes");
    // The first version's own path still serves the first bytes.
    EXPECT_EQ(Get(m_Server.Url() + "/content/" + first.uuid + "/1/" + first.uuid + ".png").body,
              "first bytes");
}

TEST_F(ContentTest, ServedFilesHaveTheirBytesAndLengthAcrossKeepAlive) {
    std::string bytes;
    // The letters repeat every 23 bytes, which divides no power of two, so a lost or repeated
    // block shows up in the comparison. Dropping 65536 bytes, for example, would shift the letters
    // by 9.
    for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>('a' + i % 23));
    const auto big = Publish(WriteFile("big.txt", bytes));
    const auto small = Publish(WriteFile("small.json", "{}"));
    backend_test::Client client;
    // One client fetches both files twice, so a wrong length or stray bytes after one answer would
    // spoil the next on the kept connection.
    for (int round = 0; round < 2; ++round) {
        for (const auto& entry : List(big.configUuid)) {
            const auto result = client.Get(entry["path"]);
            ASSERT_EQ(result.code, CURLE_OK) << result.error;
            EXPECT_EQ(result.status, 200);
            EXPECT_EQ(result.body.size(), entry["size"].get<std::size_t>());
            EXPECT_EQ(result.contentLength, std::to_string(entry["size"].get<std::size_t>()));
            EXPECT_EQ(result.body, entry["UUID"] == big.uuid ? bytes : "{}");
        }
    }
    EXPECT_EQ(small.mimeType, "application/json");
    EXPECT_EQ(big.mimeType, "text/plain");
}

// HEAD is what link checkers and `wget --spider` ask: the header of the GET,
// with no body, so the kept connection reads the next answer right after it.
TEST_F(ContentTest, HeadAnnouncesTheFileWithoutSendingIt) {
    const auto file = Publish(WriteFile("note.txt", "twelve bytes"));
    const std::string path = List(file.configUuid)[0]["path"];
    // Cuts the service's address off the listed path, leaving the "/content/..." target a raw
    // request line needs.
    const std::string target = path.substr(m_Server.Url().size());
    // All three requests go out together. Only the last asks to close, and it must, because
    // Exchange reads until the service closes the connection.
    const std::string received = backend_test::Exchange(
        m_Server.Url(), "HEAD " + target + " HTTP/1.1\r\nHost: x\r\n\r\n" +
                            "HEAD /json/ HTTP/1.1\r\nHost: x\r\n\r\n" + "GET " + target +
                            " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const auto first = received.find("\r\n\r\n");
    ASSERT_EQ(received.rfind("HTTP/1.1 200", 0), 0u) << received;
    EXPECT_NE(received.substr(0, first).find("Content-Length: 12"), std::string::npos) << received;
    // The 4 skips the blank line that ends the header. The next status line has to start exactly
    // there; had HEAD sent its body, "twelve bytes" would stand in its place.
    const auto second = first + 4;
    ASSERT_EQ(received.compare(second, 12, "HTTP/1.1 200"), 0) << received;
    const auto third = received.find("\r\n\r\n", second) + 4;
    ASSERT_EQ(received.compare(third, 12, "HTTP/1.1 200"), 0) << received;
    EXPECT_EQ(received.substr(received.find("\r\n\r\n", third) + 4), "twelve bytes");
}

TEST_F(ContentTest, FilesTheAppCouldNotUseAreRefusedAndLeaveNothingBehind) {
    const std::size_t before = FilesInContentFolder();
    EXPECT_NE(Refusal(WriteFile("empty.txt", "")).find("empty"), std::string::npos);
    EXPECT_NE(Refusal(WriteFile("page.txt", "<h1>404 Not FOUND</h1>")).find("not found"),
              std::string::npos);
    // Across the copy's read pieces (256 KiB) the text is still seen.
    std::string straddling(256 * 1024 - 4, 'x');
    // After 262140 letters, "noT " fills the first 262144-byte piece and "fOund" opens the second,
    // so neither piece holds the whole text.
    straddling += "noT fOund";
    EXPECT_NE(Refusal(WriteFile("straddle.txt", straddling)).find("not found"), std::string::npos);
    // 4 GiB, sparse: refused on its size before a byte is copied.
    const auto huge = m_Files / "huge.dat";
    { std::ofstream(huge, std::ios::binary).put('x'); }
    // That is 4294967296 bytes, one more than an unsigned 32-bit number can hold.
    std::filesystem::resize_file(huge, 4ull * 1024 * 1024 * 1024);
    EXPECT_NE(Refusal(huge).find("4 GiB"), std::string::npos);
    EXPECT_NE(Refusal(WriteFile("mystery.xyz", "bytes")).find("MIME type"), std::string::npos);
    // The extension .txt would have been enough by itself, so this refusal and the next come from
    // the type that was given.
    EXPECT_NE(Refusal(WriteFile("a.txt", "bytes"), "Text/Plain").find("MIME"), std::string::npos);
    EXPECT_NE(Refusal(WriteFile("b.txt", "bytes"), "../../etc").find("MIME"), std::string::npos);
    EXPECT_NE(Refusal(m_Files / "missing.txt").find("not a readable file"), std::string::npos);

    EXPECT_EQ(FilesInContentFolder(), before);
    EXPECT_EQ(m_Server.Count("contents"), 0);
    EXPECT_EQ(m_Server.Count("content_versions"), 0);
}

// The stored file is named after the UUID; one that names folders would
// put it anywhere the service may write.
TEST_F(ContentTest, AContentUuidThatIsNoPlainIdentifierIsRefusedBeforeAFileIsKept) {
    for (const std::string& uuid :
         std::vector<std::string>{"../outside", ".", "a/b", std::string(65, 'a')}) {
        EXPECT_THROW(Publish(WriteFile("x.txt", "bytes"), uuid), std::runtime_error) << uuid;
    }
    // Seen from the content folder, "../outside" is the data folder itself, so version 1 would
    // have landed here, where the count below does not look.
    EXPECT_FALSE(std::filesystem::exists(m_Server.DataDir() / "outside.v1"));
    EXPECT_EQ(FilesInContentFolder(), 0u);
    EXPECT_EQ(m_Server.Count("contents"), 0);
}

TEST_F(ContentTest, ANewVersionKeepsItsConfigurationAndType) {
    const auto picture = Publish(WriteFile("p.png", "png bytes"));
    try {
        Publish(WriteFile("p.txt", "text bytes"), picture.uuid, "text/plain");
        FAIL() << "a new version changed the MIME type";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("keeps the type"), std::string::npos);
    }
    backend::Store store(m_Server.DataDir());
    const std::string other = backend::AddConfiguration(store, "com.other", "", "other", true);
    backend::PublishContentRequest request;
    request.file = WriteFile("q.png", "other png bytes");
    request.configUuid = other;
    // The file is a PNG like the first version, so the configuration is the only thing left to
    // refuse.
    request.uuid = picture.uuid;
    EXPECT_THROW(backend::PublishContent(store, request), std::runtime_error);
}

TEST_F(ContentTest, AConfigurationListsOnlyItsOwnContentInPublishingOrder) {
    const auto a = Publish(WriteFile("a.txt", "a"));
    const auto b = Publish(WriteFile("b.png", "b"));
    // Published after b, yet a stays first in the list: a new version keeps the place its content
    // already had.
    Publish(WriteFile("c.txt", "c2"), a.uuid);
    backend::Store store(m_Server.DataDir());
    backend::PublishContentRequest elsewhere;
    elsewhere.file = WriteFile("d.txt", "d");
    elsewhere.bundle = "com.other";
    backend::PublishContent(store, elsewhere);

    const auto entries = List(a.configUuid);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["UUID"], a.uuid);
    EXPECT_EQ(entries[0]["version"], "2");
    EXPECT_EQ(entries[1]["UUID"], b.uuid);
}

// A listed file the service cannot open (out of descriptors under a flood
// of connections, or removed by hand) is a 500, and the log must say which
// of those it was.
TEST_F(ContentTest, AListedFileThatCannotBeOpenedIsA500AndTheLogSaysWhy) {
    const auto content = Publish(WriteFile("gone.txt", "bytes"));
    // Only the files go; the rows stay, which is why the list below still names the content.
    for (const auto& item : std::filesystem::directory_iterator(m_Server.DataDir() / "content")) {
        std::filesystem::remove(item.path());
    }
    const auto entries = List(content.configUuid);
    ASSERT_EQ(entries.size(), 1u);
    // The service runs in this process, so its log goes to the captured standard error. The
    // threshold is lowered to let warnings through for this request and set back to Error
    // afterwards.
    backend::SetLogThreshold(backend::LogLevel::Warning);
    testing::internal::CaptureStderr();
    const auto result = Get(entries[0]["path"]);
    const std::string log = testing::internal::GetCapturedStderr();
    backend::SetLogThreshold(backend::LogLevel::Error);
    EXPECT_EQ(result.status, 500);
    EXPECT_NE(log.find("cannot be opened: No such file or directory"), std::string::npos) << log;
}

// Content paths name the service's own address unless told otherwise; on
// every address that is one no other machine can use.
TEST(ContentPaths, ListeningOnEveryAddressWithoutAPublicUrlIsWarnedAbout) {
    struct Case {
        const char* address;
        const char* publicUrl;
        bool warned;
    };
    const Case cases[] = {
        {"0.0.0.0", "", true},
        {"0.0.0.0", "https://files.example", false},
        {"127.0.0.1", "", false},
    };
    for (const auto& c : cases) {
        backend::SetLogThreshold(backend::LogLevel::Warning);
        testing::internal::CaptureStderr();
        {
            // The server lives only in this block, so it has started and stopped before the
            // captured log is read.
            backend_test::TestServer server([&c](backend::ServerOptions& o) {
                o.address = c.address;
                o.publicUrl = c.publicUrl;
            });
        }
        const std::string log = testing::internal::GetCapturedStderr();
        backend::SetLogThreshold(backend::LogLevel::Error);
        EXPECT_EQ(log.find("without --public-url") != std::string::npos, c.warned)
            << c.address << " " << c.publicUrl << ": " << log;
    }
}

// A public address given with a trailing "/" must not make paths of
// "//content/", which the service does not serve.
TEST(ContentPaths, NameThePublicUrlWithOneSlashBeforeTheContentPath) {
    backend_test::TestServer server(
        [](backend::ServerOptions& o) { o.publicUrl = "https://files.example//"; });
    backend::PublishedContent content;
    {
        backend::Store store(server.DataDir());
        backend::PublishContentRequest request;
        request.bundle = kBundle;
        // The bytes come from memory, and "letters.txt" stands in for the file name that would
        // otherwise supply the extension.
        content = backend::PublishContentBytes(store, request, "some letters", "letters.txt");
    }
    const auto list = ResultArray(
        Post(server.Api("dataGetContents"), Encode({{"UUID_config", content.configUuid}})));
    ASSERT_EQ(list.size(), 1u) << list.dump();
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix.
    EXPECT_EQ(list[0]["path"].get<std::string>().rfind("https://files.example/content/", 0), 0u)
        << list[0]["path"];
}

}  // namespace
