/*
 * Checks how files are written so that a target changes only at its commit. The first tests drive
 * PendingFile directly: create, append, write back, then commit or drop. The fixture's tests go
 * through FileCommitter, which queues pieces and commits, while the test runs the engine until the
 * returned commit object reports that it is done. The last test destroys the engine straight after
 * queueing and expects the files to be there. Folder listings show whether temporary files were
 * left behind.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/FileCommitter.h"
#include "engine/platform/Files.h"
#include "engine/platform/PendingFile.h"
#include "support/EndedProcess.h"

using engine::FileCommitter;
using engine::TempFolder;
namespace fs = std::filesystem;

namespace {

TEST(PendingFile, TheTargetChangesOnlyAtTheCommitAndADroppedFileLeavesNothing) {
    TempFolder dir;
    const fs::path target = dir / "content/video.mp4";
    ASSERT_TRUE(engine::Files::WriteWhole(target, "old"));
    std::string error;
    {
        auto file = engine::PendingFile::Create(target, error);
        ASSERT_TRUE(file) << error;
        ASSERT_TRUE(file->Append("new "));
        ASSERT_TRUE(file->Append("bytes"));
        // The bytes appended so far are held in a separate temporary file, so a reader of the
        // target still gets the old content.
        EXPECT_EQ(engine::Files::ReadAll(target), "old") << "replaced before the commit";
    }
    EXPECT_EQ(engine::Files::ReadAll(target), "old");
    // The scope above ended without a commit; destroying the pending file has to delete its
    // temporary file.
    EXPECT_EQ(enginetest::FolderNames(dir / "content"), std::vector<std::string>{"video.mp4"})
        << "a dropped file left its temporary file";

    auto file = engine::PendingFile::Create(target, error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->Append("new bytes"));
    // Starting the write-back early must not change the result of the commit that follows.
    ASSERT_TRUE(file->StartWriteBack()) << file->Error();
    ASSERT_TRUE(file->Commit()) << file->Error();
    EXPECT_EQ(engine::Files::ReadAll(target), "new bytes");
    EXPECT_EQ(file->Size(), 9u);
    EXPECT_FALSE(file->Append("more")) << "a committed file takes no more bytes";
    EXPECT_EQ(enginetest::FolderNames(dir / "content"), std::vector<std::string>{"video.mp4"});
}

// Pieces of several MiB are flushed while the file grows; what lands at the
// commit is still every byte in order, and only at the commit.
TEST(PendingFile, AFileFlushedWhileItGrowsLandsWholeAtTheCommit) {
    TempFolder dir;
    const fs::path target = dir / "video.mp4";
    std::string error;
    auto file = engine::PendingFile::Create(target, error);
    ASSERT_TRUE(file) << error;
    std::string expected;
    for (int i = 0; i < 7; ++i) {
        // Each piece is 3 MiB plus 17 bytes, so its end does not fall on a block boundary, and
        // each has its own letter, so a lost or swapped piece changes the content.
        std::string piece((3u << 20) + 17, static_cast<char>('a' + i));
        expected += piece;
        ASSERT_TRUE(file->Append(piece)) << file->Error();
        ASSERT_TRUE(file->StartWriteBack()) << file->Error();
    }
    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(file->Commit()) << file->Error();
    EXPECT_EQ(file->Size(), expected.size());
    // Compared as a bool, because EXPECT_EQ would print about 22 MB of text on a failure.
    EXPECT_TRUE(engine::Files::ReadAll(target) == expected) << "the committed bytes differ";
    EXPECT_EQ(enginetest::FolderNames(dir.Path()), std::vector<std::string>{"video.mp4"});
}

TEST(PendingFile, LeftoversOfEndedRunsAreRemovedAndEverythingElseIsKept) {
    TempFolder dir;
    TempFolder outside;
    // A leftover is recognised by the process id in its name, so the test needs the id of a
    // process that is known to have ended.
    const std::string ended = std::to_string(testsupport::EndedProcess());
    const std::string self = std::to_string(::getpid());
    // The pattern is the target's name, then ".tmp-", a process id, a dash and a number. The rows
    // kept are those whose process still runs, or whose name breaks the pattern by a non-numeric
    // id, a missing number or something after the number.
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {"video.mp4.tmp-" + ended + "-3", true},
        {"image/photo.png.tmp-" + ended + "-0", true},
        {"video.mp4.tmp-" + self + "-1", false},  // this run's, still being written
        {"video.mp4.tmp-1-2", false},             // a running process's
        {"video.mp4", false},
        {"notes.tmp-12x-1", false},
        {"notes.tmp-" + ended + "-", false},
        {"notes.tmp-" + ended + "-4.bak", false},
    };
    for (const auto& c : cases) ASSERT_TRUE(engine::Files::WriteWhole(dir / c.name, "bytes"));
    // A link named like a leftover is not followed, nor removed.
    ASSERT_TRUE(engine::Files::WriteWhole(outside / "kept.bin", "theirs"));
    // The name alone fits the pattern of a leftover, so only the check for a link keeps it.
    fs::create_symlink(outside / "kept.bin", dir / ("link.bin.tmp-" + ended + "-5"));

    engine::ScopedLogCapture log;
    EXPECT_EQ(engine::PendingFile::RemoveLeftovers(dir.Path()), 2);
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
        // The path is searched for with its quotes, so "video.mp4" is not found inside the longer
        // name of a removed leftover.
        EXPECT_EQ(log->Contains("\"" + (dir / c.name).string() + "\""), c.removed) << c.name;
    }
    EXPECT_TRUE(fs::is_symlink(dir / ("link.bin.tmp-" + ended + "-5")));
    EXPECT_EQ(engine::Files::ReadAll(outside / "kept.bin"), "theirs");
    EXPECT_EQ(engine::PendingFile::RemoveLeftovers(dir / "missing"), 0);
    EXPECT_EQ(log->Lines().size(), 2u) << "a missing folder is not worth a log line";
}

// Members are built in this order and destroyed in reverse. The committer is fetched once the
// engine exists, and the folder outlives the engine, so writes that finish during shutdown still
// have a place to go.
class FileCommitterTest : public ::testing::Test {
protected:
    TempFolder dir;
    engine::Engine engine;
    FileCommitter& committer = FileCommitter::Current();

    // Runs the engine until the commit is done or the limit is reached. Callers assert the result,
    // so a commit that never finishes fails the test before its outcome is read.
    bool RunUntilDone(const std::shared_ptr<engine::FileCommit>& commit) {
        return engine.RunUntil([&] { return commit->IsDone(); }, 30);
    }
};

TEST_F(FileCommitterTest, PiecesLandWholeAtTheCommitAndCommitsOfAPathKeepTheirOrder) {
    const fs::path target = dir / "big.bin";
    auto file = committer.Stage(target);
    std::string expected;
    for (int i = 0; i < 5; ++i) {
        std::string piece(300000, static_cast<char>('a' + i));
        // Copied before the piece is moved into the committer, which leaves it unusable here.
        expected += piece;
        committer.Append(file, std::move(piece));
    }
    // The text handed to Commit goes after the pieces already queued, so "end" forms the last
    // three bytes.
    auto commit = committer.Commit(file, "end");
    expected += "end";
    // Asked for later, so it lands after the staged file.
    auto later = committer.WriteWhole(target, "later");
    EXPECT_TRUE(committer.IsBusy());
    ASSERT_TRUE(RunUntilDone(commit));
    ASSERT_TRUE(RunUntilDone(later));
    EXPECT_TRUE(commit->Succeeded()) << commit->Error();
    EXPECT_TRUE(later->Succeeded()) << later->Error();
    // Both commits name the same path and both succeed; the content shows that the second one
    // landed last.
    EXPECT_EQ(engine::Files::ReadAll(target), "later");
    EXPECT_FALSE(committer.IsBusy());
    EXPECT_EQ(enginetest::FolderNames(dir.Path()), std::vector<std::string>{"big.bin"});

    auto again = committer.Commit(file);
    EXPECT_TRUE(again->IsDone()) << "a second commit of one staged file is refused at once";
    EXPECT_FALSE(again->Succeeded());

    auto whole = committer.WriteWhole(dir / "other.bin", expected);
    ASSERT_TRUE(RunUntilDone(whole));
    EXPECT_EQ(engine::Files::ReadAll(dir / "other.bin"), expected);

    // Many small pieces queued at once: idle threads must still leave the
    // pieces of one file to be written one after the other.
    auto pieces = committer.Stage(dir / "pieces.bin");
    std::string inOrder;
    for (int i = 0; i < 400; ++i) {
        // Sizes grow from 4096 to 4495 and the letters change from piece to piece, so two pieces
        // written in the wrong order cannot give the same bytes.
        std::string piece(4096 + i, static_cast<char>('a' + i % 26));
        inOrder += piece;
        committer.Append(pieces, std::move(piece));
    }
    auto piecesCommit = committer.Commit(pieces);
    ASSERT_TRUE(RunUntilDone(piecesCommit));
    EXPECT_TRUE(piecesCommit->Succeeded()) << piecesCommit->Error();
    EXPECT_TRUE(engine::Files::ReadAll(dir / "pieces.bin") == inOrder) << "pieces out of order";
}

TEST_F(FileCommitterTest, AFailureIsLoggedWithPathAndReasonAndTouchesNothing) {
    ASSERT_TRUE(engine::Files::WriteWhole(dir / "plain", "old"));
    engine::ScopedLogCapture log;
    auto file = committer.Stage(dir / "plain/child.bin");  // a file where a folder should be
    // Append reports nothing here; the failure comes out through the commit object and the staged
    // file.
    committer.Append(file, "piece");
    auto commit = committer.Commit(file, "rest");
    ASSERT_TRUE(RunUntilDone(commit));
    EXPECT_FALSE(commit->Succeeded());
    EXPECT_NE(commit->Error().find("Not a directory"), std::string::npos) << commit->Error();
    EXPECT_TRUE(file->Failed());
    engine.RunFrames(1);  // failures reach the log in the committer's frame slot
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "plain/child.bin"));
    EXPECT_TRUE(log->Contains(engine::LogLevel::Error, "Not a directory"));
    EXPECT_EQ(engine::Files::ReadAll(dir / "plain"), "old");
}

TEST_F(FileCommitterTest, AStagedFileDroppedWithoutACommitLeavesNothingBehind) {
    {
        // The handle lives only in this scope, and letting go of it without a commit is what drops
        // the file.
        auto file = committer.Stage(dir / "dropped.bin");
        committer.Append(file, std::string(100000, 'x'));
    }
    // A piece of the dropped file may still be in a committer's hands;
    // its temporary file goes once that piece is done.
    auto marker = committer.WriteWhole(dir / "marker", "m");
    ASSERT_TRUE(RunUntilDone(marker));
    // The marker being done says nothing about the dropped file, so the engine is run until a
    // single name is left in the folder.
    ASSERT_TRUE(
        engine.RunUntil([&] { return enginetest::FolderNames(dir.Path()).size() == 1; }, 30))
        << enginetest::FolderNames(dir.Path()).size() << " files";
    EXPECT_EQ(enginetest::FolderNames(dir.Path()), std::vector<std::string>{"marker"});
}

TEST(FileCommitterShutdown, CommitsAskedForLandEvenWhenTheEngineGoesAtOnce) {
    TempFolder dir;
    {
        // The engine is destroyed at the end of this scope without having run a frame, and the
        // commit objects are not kept. Its shutdown must therefore finish the queued writes before
        // it returns.
        engine::Engine engine;
        auto& committer = FileCommitter::Current();
        for (int i = 0; i < 20; ++i)
            committer.WriteWhole(dir / ("f" + std::to_string(i)), std::string(1000, 'a' + i % 26));
    }
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(engine::Files::ReadAll(dir / ("f" + std::to_string(i))),
                  std::string(1000, 'a' + i % 26));
}

}  // namespace
