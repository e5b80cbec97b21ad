// Administration commands started twice at once on the same folder, as two
// demos starting together do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "BackendTestKit.h"

namespace {

namespace fs = std::filesystem;
using backend_test::ChildProcess;
using backend_test::RunCommand;
using backend_test::TempDir;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Whether the system lists a process waiting for a whole-file lock on
// `folder` ("1: -> FLOCK  ADVISORY  WRITE <pid> <maj>:<min>:<inode> 0 EOF").
bool SomeoneWaitsToLock(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, arrow, kind, mode, access, pid, file;
        if (fields >> number >> arrow >> kind >> mode >> access >> pid >> file && arrow == "->" &&
            kind == "FLOCK" && file == id)
            return true;
    }
    return false;
}

TEST(TwoInstances, MakeCertsWaitsForAnotherWritingTheSameFolderAndKeepsItsWholeSet) {
    TempDir dir;
    const fs::path other = dir / "other", certs = dir / "certs";
    ASSERT_EQ(RunCommand({"make-certs", "--out", other.string()}).first, 0);
    // Another make-certs is part way through writing its set here: it holds
    // the folder, and only its CA is in place yet.
    fs::create_directories(certs);
    fs::copy_file(other / "ca.pem", certs / "ca.pem");
    const int held = ::open(certs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // Judged now, the half set would be replaced by a third set, file by file,
    // while the other one goes on writing its own: a key of one set beside the
    // certificate of another, and both said they wrote a set.
    ChildProcess second({"make-certs", "--out", certs.string(), "--keep"});
    bool waits = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!waits && std::chrono::steady_clock::now() < deadline) {
        waits = SomeoneWaitsToLock(certs);
        if (waits) break;
        const std::string said = second.ReadLine(20);
        ASSERT_TRUE(said.empty()) << "it went on without waiting: " << said;
    }
    ASSERT_TRUE(waits);

    fs::copy_file(other / "server.pem", certs / "server.pem");
    fs::copy_file(other / "server.key", certs / "server.key");
    ::close(held);
    EXPECT_EQ(second.ReadLine(), "kept the certificates in " + certs.string());
    EXPECT_EQ(second.Wait(), 0);
    for (const char* name : {"ca.pem", "server.pem", "server.key"})
        EXPECT_EQ(ReadFile(certs / name), ReadFile(other / name)) << name;
}

}  // namespace
