#pragma once
// Writes files whole and makes them durable off the frame loop's thread.
// Writing and flushing to the disk can take longer than many frames, and a
// download that did either on the frame thread would hold up every other
// transfer meanwhile (or be held up by another file's flush).
//
//   auto& committer = engine::FileCommitter::Current();
//   auto file = committer.Stage(target);           // nothing on disk yet
//   committer.Append(file, std::move(firstMiBs));  // written in the background
//   auto commit = committer.Commit(file, std::move(rest));
//   auto durable = engine::WaitForCommit(commit);
//   co_await durable;
//   if (!commit->Succeeded()) ...   // already logged
//
// A staged file is a PendingFile (PendingFile.h) on one of the committer's
// threads: its bytes go to a temporary file beside the target, and only the
// commit, after flushing them, puts it in the target's place. A staged file
// dropped without a commit leaves nothing behind. WriteWhole is Stage and
// Commit in one for bytes already in memory.
//
// Work on one path runs in the order it was asked for, one piece at a time.
// Failures are logged on the frame thread, in the committer's frame slot,
// with the path and the system's reason. While a commit is pending the
// committer counts as busy, so a virtual clock keeps to real time meanwhile
// and an unpaced loop waits for it instead of spinning.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Task.h"
#include "engine/platform/PendingFile.h"

namespace engine {

class FileCommit {
public:
    explicit FileCommit(std::filesystem::path path) : m_Path(std::move(path)) {}
    const std::filesystem::path& Path() const { return m_Path; }
    bool IsDone() const { return m_Done.load(std::memory_order_acquire); }
    // Meaningful once done.
    bool Succeeded() const { return IsDone() && m_Error.empty(); }
    const std::string& Error() const { return m_Error; }

private:
    friend class FileCommitter;
    std::filesystem::path m_Path;
    std::string m_Error;    // written before m_Done is set
    std::string m_Warning;  // likewise
    std::atomic<bool> m_Done{false};
};

class StagedFile {
public:
    explicit StagedFile(std::filesystem::path target) : m_Target(std::move(target)) {}
    const std::filesystem::path& Target() const { return m_Target; }
    // True once a piece could not be written; the commit will fail, so the
    // rest need not be sent.
    bool Failed() const { return m_Failed.load(std::memory_order_acquire); }
    // "<step>: <system's reason>", once Failed().
    std::string Error() const { return Failed() ? m_Error : std::string(); }

private:
    friend class FileCommitter;
    std::filesystem::path m_Target;
    std::unique_ptr<PendingFile> m_File;  // made by the first piece written
    std::string m_Error;
    std::atomic<bool> m_Failed{false};
    bool m_Committed = false;  // frame thread: no piece may follow the commit
};

class FileCommitter : public IFrameService {
public:
    explicit FileCommitter(int threads = 4);
    // Finishes every commit asked for (nothing a caller was promised is
    // dropped), then stops its threads.
    ~FileCommitter() override;
    FileCommitter(const FileCommitter&) = delete;
    FileCommitter& operator=(const FileCommitter&) = delete;

    // The committer of the running engine, made on first use and destroyed
    // with it.
    static FileCommitter& Current();

    std::shared_ptr<StagedFile> Stage(std::filesystem::path target);
    // Queues bytes for the file. The call waits only when the bytes queued
    // for all files pass a bound (the disk is slower than the network), so
    // memory stays bounded.
    void Append(const std::shared_ptr<StagedFile>& file, std::string bytes);
    // Queues the last bytes and the commit; nothing may be appended after.
    std::shared_ptr<FileCommit> Commit(const std::shared_ptr<StagedFile>& file,
                                       std::string lastBytes = {});
    std::shared_ptr<FileCommit> WriteWhole(std::filesystem::path path, std::string bytes);
    // An empty string whose memory an earlier piece used, when one is at
    // hand: a caller that fills pieces of the same size again and again
    // neither grows nor faults in fresh memory for each.
    std::string TakeBuffer();

    // Who to wake when a commit ends (the frame loop's waker).
    void SetWaker(std::shared_ptr<FrameWaker> waker);

    void OnFrame() override;
    bool IsBusy() const override;
    void WaitForActivity(double seconds) override;
    void Interrupt() override;

    // CPU time its threads have spent, in seconds (benchmarks add it to the
    // frame thread's).
    double CpuSeconds() const;

private:
    struct Job {
        std::shared_ptr<StagedFile> file;
        std::string bytes;
        std::shared_ptr<FileCommit> commit;  // none for a piece
    };
    void Run();
    void Perform(Job& job);
    // Flushes one folder with commits waiting on it; false when there is
    // none to flush. Called and returns with the lock held.
    bool SyncAFolder(std::unique_lock<std::mutex>& lock);
    void Finish(const std::shared_ptr<FileCommit>& commit, const std::string& error,
                const std::string& warning, bool queued);
    void Enqueue(Job job);

    const int m_ThreadCount;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Work;
    std::condition_variable m_Ended;
    std::condition_variable m_Drained;
    std::deque<std::shared_ptr<Job>> m_Queue;
    // Paths with work running, so work on one path never overlaps.
    std::vector<std::filesystem::path> m_Running;
    // Commits renamed into place whose folder entry is still to be flushed:
    // one flush of a folder serves every commit renamed into it before the
    // flush began.
    struct FolderWait {
        std::filesystem::path folder;
        std::shared_ptr<FileCommit> commit;
    };
    std::vector<FolderWait> m_FolderWaits;
    std::vector<std::filesystem::path> m_SyncingFolders;
    std::vector<std::shared_ptr<FileCommit>> m_Unreported;
    std::vector<std::thread> m_Threads;
    std::vector<std::string> m_Buffers;  // written pieces' memory, for TakeBuffer
    std::shared_ptr<FrameWaker> m_Waker;
    size_t m_Pending = 0;        // commits not yet ended
    uint64_t m_QueuedBytes = 0;  // bytes in jobs not yet written
    uint64_t m_EndedCount = 0;
    bool m_Interrupted = false;
    bool m_Stopping = false;
    std::atomic<int64_t> m_CpuNanoseconds{0};
};

// Resumes the waiting task once the commit has ended, well or not.
UntilAwaiter WaitForCommit(std::shared_ptr<FileCommit> commit);

}  // namespace engine
