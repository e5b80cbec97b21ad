// HTTPS with the development CA: verified for 127.0.0.1 and localhost,
// refused by a client that does not trust it.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <vector>

#include "BackendTestKit.h"
#include "backend/DevCerts.h"
#include "backend/Log.h"

namespace {

using backend_test::Answer;
using backend_test::ClientOptions;
using backend_test::Post;

// Serves HTTPS with a certificate set made afresh for each test. The order of the members matters:
// they are initialised as declared, so the folder exists before the certificates are written into
// it, and their paths are known before the server's options are filled in. Destruction runs the
// other way, so the server goes before the folder with its files.
class HttpsTest : public testing::Test {
protected:
    HttpsTest()
        : m_Certs(backend::MakeDevCertificates(m_CertDir.Path())),
          m_Server([this](backend::ServerOptions& o) {
              o.certFile = m_Certs.certFile;
              o.keyFile = m_Certs.keyFile;
              // Asks for a plain HTTP listener beside the TLS one; the test that uses PlainUrl
              // depends on it.
              o.plainPort = 0;
          }) {}

    backend_test::TempDir m_CertDir;
    backend::DevCertificates m_Certs;
    backend_test::TestServer m_Server;
};

TEST_F(HttpsTest, AClientTrustingTheDevelopmentCaReachesBothNames) {
    ASSERT_EQ(m_Server.Url().rfind("https://127.0.0.1:", 0), 0u);
    ClientOptions options;
    options.caFile = m_Certs.caFile.string();
    const auto byAddress = Post(m_Server.Api("connectionCheck"), "", options);
    ASSERT_EQ(byAddress.code, CURLE_OK) << byAddress.error;
    EXPECT_TRUE(Answer(byAddress)["success"].get<bool>());

    // The last colon of the URL is the one before the port; an earlier one follows "https".
    const std::string port = m_Server.Url().substr(m_Server.Url().rfind(':') + 1);
    options.resolve = {"localhost:" + port + ":127.0.0.1"};
    const auto byName =
        Post("https://localhost:" + port + "/kelmoApi/connectionCheck", "", options);
    ASSERT_EQ(byName.code, CURLE_OK) << byName.error;
    EXPECT_TRUE(Answer(byName)["success"].get<bool>());
}

// The client is given a valid CA file from another set made the same way. The failure is then due
// to trust alone and not to a missing or unreadable file.
TEST_F(HttpsTest, AClientWithoutThatCaFailsTheHandshake) {
    backend_test::TempDir otherDir;
    const auto other = backend::MakeDevCertificates(otherDir.Path());
    ClientOptions options;
    options.caFile = other.caFile.string();
    const auto result = Post(m_Server.Api("connectionCheck"), "", options);
    EXPECT_EQ(result.code, CURLE_PEER_FAILED_VERIFICATION) << result.error;
    // Status 0 and an empty body show that no HTTP answer was received before the connection
    // failed.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.body, "");
}

TEST_F(HttpsTest, PlainHttpOnTheTlsPortGetsNoAnswerButThePlainListenerServes) {
    std::string plainOnTls = m_Server.Url();
    // Only the five characters "https" are replaced, so the host and the TLS port stay as they
    // were.
    plainOnTls.replace(0, 5, "http");
    const auto wrong = Post(plainOnTls + "/kelmoApi/connectionCheck", "");
    EXPECT_NE(wrong.code, CURLE_OK);
    EXPECT_NE(wrong.status, 200);
    EXPECT_TRUE(
        Answer(Post(m_Server.PlainUrl() + "/kelmoApi/connectionCheck", ""))["success"].get<bool>());
}

TEST_F(HttpsTest, AFailedHandshakeIsLoggedWithThePeerAndTheReason) {
    // The message is a warning, so the threshold is lowered for the exchange and put back to Error
    // afterwards. The threshold is shared by the whole process, and later tests would otherwise
    // log more than they expect.
    backend::SetLogThreshold(backend::LogLevel::Warning);
    testing::internal::CaptureStderr();
    // Read until the service closes the connection, which it does after
    // saying why.
    backend_test::Exchange(m_Server.Url(), "GET /json/ HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string log = testing::internal::GetCapturedStderr();
    backend::SetLogThreshold(backend::LogLevel::Error);
    EXPECT_NE(log.find("TLS handshake with 127.0.0.1 failed: "), std::string::npos) << log;
}

TEST_F(HttpsTest, ABodyOverTheLimitGetsItsRefusalNotAReset) {
    // The client sends the whole body before it reads; the refusal must
    // arrive every time, not only when the unread rest happens to be small.
    ClientOptions options;
    options.caFile = m_Certs.caFile.string();
    // The run of x alone is 4,194,304 bytes, which takes the body over the service's limit.
    const std::string body = "type=Default&lang=" + std::string(4 * 1024 * 1024, 'x');
    // Whether a refusal is lost to a reset depends on timing, so one good attempt would prove
    // little.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const auto result = Post(m_Server.Api("dataGetUserUUID"), body, options);
        EXPECT_EQ(result.status, 413) << attempt << ": " << result.error;
    }
}

// A key that cannot serve the certificate must stop the service at start,
// saying why: one that loads anyway leaves it "serving" while every
// handshake fails, and an encrypted one must not wait on a terminal prompt.
TEST(HttpsKeys, AKeyThatCannotServeIsRefusedAtStartWithTheReason) {
    backend_test::TempDir dir;
    const auto served = backend::MakeDevCertificates(dir.Path() / "served");
    const auto other = backend::MakeDevCertificates(dir.Path() / "other");
    // Writes a key as PKCS#8 PEM, unencrypted when passPhrase is null. With no phrase buffer and
    // no callback, OpenSSL takes the last argument as a NUL-terminated pass phrase, so it never
    // prompts. An ASSERT in here leaves only the lambda, not the test.
    const auto writeKey = [](const std::filesystem::path& file, EVP_PKEY* key,
                             const char* passPhrase) {
        BIO* out = BIO_new_file(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(PEM_write_bio_PKCS8PrivateKey(out, key, passPhrase ? EVP_aes_256_cbc() : nullptr,
                                                nullptr, 0, nullptr, const_cast<char*>(passPhrase)),
                  1);
        BIO_free(out);
    };
    const auto rsaKey = dir.Path() / "rsa.key";
    const auto encryptedKey = dir.Path() / "encrypted.key";
    {
        // A key of another type than the certificate's, to reach a different refusal than a key of
        // the same type from another set does.
        EVP_PKEY* rsa = EVP_RSA_gen(2048);
        ASSERT_NE(rsa, nullptr);
        writeKey(rsaKey, rsa, nullptr);
        EVP_PKEY_free(rsa);
        BIO* in = BIO_new_file(served.keyFile.c_str(), "r");
        ASSERT_NE(in, nullptr);
        // Reads the key that does belong to the certificate and writes it again under a pass
        // phrase, so that encryption is the only thing wrong with it.
        EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
        BIO_free(in);
        ASSERT_NE(key, nullptr);
        writeKey(encryptedKey, key, "secret");
        EVP_PKEY_free(key);
    }
    const struct {
        const char* name;
        std::filesystem::path key;
        // A piece of the exception's text. An empty one is found in any text, so for that case
        // only the file name and the absence of "encrypted" are checked.
        const char* reason;
    } cases[] = {
        {"the same type from another set", other.keyFile, "key values mismatch"},
        {"another type (RSA beside an EC certificate)", rsaKey,
         "does not belong to the certificate"},
        {"the right key under a pass phrase", encryptedKey, "it is encrypted"},
        {"a certificate instead of a key", served.certFile, ""},
    };
    for (const auto& c : cases) {
        try {
            // The constructor is expected to throw. The line after it is reached only if the
            // server started, and reports that as a failure.
            backend_test::TestServer server([&](backend::ServerOptions& o) {
                o.certFile = served.certFile;
                o.keyFile = c.key;
            });
            ADD_FAILURE() << c.name << ": started on " << server.Url();
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.key.string()), std::string::npos) << c.name << ": " << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << c.name << ": " << what;
            // Only the key under a pass phrase may be called encrypted; for the other files that
            // word would send the user after the wrong cause.
            if (c.key != encryptedKey) {
                EXPECT_EQ(what.find("encrypted"), std::string::npos) << c.name << ": " << what;
            }
        }
    }
}

TEST(DevCertificates, AreWrittenWithAPrivateKeyFile) {
    backend_test::TempDir dir;
    const auto files =
        backend::MakeDevCertificates(dir.Path() / "nested", {"kitchen.local", "10.0.0.7"});
    for (const auto& file : {files.caFile, files.certFile, files.keyFile}) {
        EXPECT_GT(std::filesystem::file_size(file), 100u) << file;
    }
    const auto perms = std::filesystem::status(files.keyFile).permissions();
    // The mask keeps the group and other bits: mode 0600 leaves nothing, while 0640 would leave
    // 0040 and fail.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
    // A wildcard is accepted as the whole first label, and so is a single label with a hyphen
    // inside. The list below refuses "*" alone and a leading hyphen.
    EXPECT_NO_THROW(backend::MakeDevCertificates(dir.Path() / "wild", {"*.kitchen.local", "k-1"}));
    for (const char* bad : {"bad,name", "a b", "under_score", ".local", "a..b", "-a.b", "*", ""}) {
        try {
            backend::MakeDevCertificates(dir.Path() / "refused", {bad});
            ADD_FAILURE() << "made for \"" << bad << "\"";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("cannot be a certificate name"), std::string::npos)
                << bad << ": " << e.what();
        }
        // The names are refused before a certificate is written. That is also why all of them can
        // share one folder.
        EXPECT_FALSE(std::filesystem::exists(dir.Path() / "refused" / "server.pem")) << bad;
    }
}

// A demo reuses the set of its last run only while it still serves: a set a
// stopped run left half written, or one about to expire, is made again.
TEST(DevCertificates, AKeptSetIsCheckedWhole) {
    namespace fs = std::filesystem;
    using std::chrono::hours;
    backend_test::TempDir dir;
    // A complete, valid set whose files are swapped into others below, so each file is sound by
    // itself and only the combination is wrong.
    const auto other = backend::MakeDevCertificates(dir.Path() / "other");
    struct Case {
        const char* name;
        // Damages a freshly made set before it is checked.
        std::function<void(const backend::DevCertificates&)> spoil;
        // How much longer the set must stay valid to count as usable.
        hours margin;
        const char* problem;  // part of the reason; empty: usable
    };
    // The second and third cases enclose the end of the validity: a margin of 800 days still
    // passes and one of 830 does not. The later cases each spoil one file. An empty key file is
    // reported as missing, just like one that is not there.
    const std::vector<Case> cases = {
        {"fresh", [](const auto&) {}, hours(24 * 30), ""},
        {"valid for most of its 825 days", [](const auto&) {}, hours(24 * 800), ""},
        {"expiring within the margin", [](const auto&) {}, hours(24 * 830), "does not verify"},
        {"CA of another set (stopped after the first file)",
         [&](const auto& f) {
             // Overwriting has to be asked for, since copy_file fails by default when the target
             // exists.
             fs::copy_file(other.caFile, f.caFile, fs::copy_options::overwrite_existing);
         },
         hours(24), "does not verify"},
        {"key of another set",
         [&](const auto& f) {
             fs::copy_file(other.keyFile, f.keyFile, fs::copy_options::overwrite_existing);
         },
         hours(24), "is not the key"},
        {"server certificate missing", [](const auto& f) { fs::remove(f.certFile); }, hours(24),
         "server.pem is missing"},
        {"CA not a certificate", [](const auto& f) { std::ofstream(f.caFile) << "garbage"; },
         hours(24), "ca.pem is missing or not a certificate"},
        {"key empty", [](const auto& f) { std::ofstream(f.keyFile).flush(); }, hours(24),
         "server.key is missing"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A numbered folder for each case keeps the damage of one from reaching the next.
        const fs::path folder = dir.Path() / std::to_string(n++);
        const auto files = backend::MakeDevCertificates(folder);
        c.spoil(files);
        const std::string problem = backend::DevCertificatesProblem(folder, c.margin);
        // Usable means exactly no problem text. Searching for the empty string would succeed
        // whatever the text said, so this case needs its own comparison.
        if (std::string(c.problem).empty()) {
            EXPECT_EQ(problem, "") << c.name;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
        }
    }
}

// A kept set is judged by the clock it will serve under: one made while the
// clock was ahead (a folder written before the clock was set right) is not
// valid yet and is made again, like one that has expired.
TEST(DevCertificates, AKeptSetIsCheckedAtTheTimeItServes) {
    using std::chrono::hours;
    backend_test::TempDir dir;
    // Read once, so that making and checking the sets are measured from the same moment, however
    // long the loop takes.
    const std::time_t now = std::time(nullptr);
    struct Case {
        const char* name;
        std::time_t madeAt;
        const char* problem;  // part of the reason; empty: usable
    };
    // Validity starts an hour before madeAt. Made 30 minutes ahead, a set is valid since 30
    // minutes ago and passes; made 10 days ahead, it starts only in 9 days and 23 hours. At 900
    // days old it is past its end, as the test above finds 830 days too long.
    const std::vector<Case> cases = {
        {"made now", now, ""},
        {"made 30 minutes ahead (valid from an hour before)", now + 1800, ""},
        {"made 10 days ahead", now + 10 * 24 * 3600, "for now: certificate is not yet valid"},
        {"made a year ahead", now + 365 * 24 * 3600, "for now: certificate is not yet valid"},
        {"made 900 days ago", now - 900 * 24 * 3600, "for now: certificate has expired"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto folder = dir.Path() / std::to_string(n++);
        backend::MakeDevCertificates(folder, {}, c.madeAt);
        // The margin of 30 days looks forward from now, but the reasons expected above say "for
        // now": a set must be valid at the present moment too.
        const std::string problem = backend::DevCertificatesProblem(folder, hours(24 * 30), now);
        if (std::string(c.problem).empty()) {
            EXPECT_EQ(problem, "") << c.name;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
        }
    }
}

// Near the year 9999 a validity of ten years has no written form; a set
// made then is refused with the reason instead of being written unreadable.
TEST(DevCertificates, AreRefusedWhenTheirValidityEndsPastTheYear9999) {
    backend_test::TempDir dir;
    std::tm late{};
    // tm_year counts from 1900, so this is 8095. With the month left at zero and the day set to 1,
    // the date is 1 January 9995, and ten years more would end in 10005.
    late.tm_year = 9995 - 1900;
    late.tm_mday = 1;
    try {
        // timegm reads the fields as UTC, so the result does not depend on the machine's time
        // zone.
        backend::MakeDevCertificates(dir.Path(), {}, ::timegm(&late));
        ADD_FAILURE() << "made a set in 9995";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("must end by the year 9999"), std::string::npos)
            << e.what();
    }
    // Neither certificate may exist, so the refusal has to come before the first of them is
    // written.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "ca.pem"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "server.pem"));
}

}  // namespace
