/*
 * Writes files on background workers, so callers queue bytes and wait only when too many are
 * outstanding. A StagedFile takes pieces through Append and is closed by Commit, whose FileCommit
 * can be polled or awaited. Jobs for one target path run one at a time in queue order; different
 * paths may run in parallel. A successful write counts as done only after a flush of its folder
 * has been tried, and commits waiting on the same folder share one flush. m_Mutex guards the
 * queue, folder waits and spare buffers, and is released during disk work. Failed commits are
 * logged from OnFrame.
 */
#include "engine/platform/FileCommitter.h"

#include <time.h>

#include <algorithm>
#include <chrono>

#include "engine/core/Log.h"
#include "engine/platform/Files.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

// Bytes handed over and not yet written, over all files, before Append
// makes its caller wait.
constexpr uint64_t kMaxQueuedBytes = 64u << 20;
// Written pieces kept for TakeBuffer, and the largest one kept.
constexpr size_t kMaxBuffers = 16;
// Compared with a string's capacity, not its length. With 16 buffers kept, the spare memory can
// reach 256 MiB.
constexpr size_t kMaxBufferBytes = 16u << 20;

// CPU time of the calling thread only, so time spent blocked on the disk is not counted.
int64_t ThreadCpuNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

FileCommitter::FileCommitter(int threads) : m_ThreadCount(std::max(1, threads)) {}

// Workers leave only when the queue and the folder waits are both empty, so join blocks until
// everything already queued has been handled.
FileCommitter::~FileCommitter() {
    {
        std::lock_guard lock(m_Mutex);
        m_Stopping = true;
    }
    m_Work.notify_all();
    for (auto& t : m_Threads) t.join();
    // Reported now: no later frame will.
    OnFrame();
}

FileCommitter& FileCommitter::Current() {
    Engine& engine = Engine::Get();
    if (auto* committer = engine.FindOwnedService<FileCommitter>()) return *committer;
    auto committer = std::make_unique<FileCommitter>();
    committer->SetWaker(engine.Waker());
    // Taken before the move below empties the unique_ptr; the engine owns the committer from then
    // on.
    FileCommitter* raw = committer.get();
    engine.AdoptService(ServiceSlot::AfterUpdate, std::move(committer));
    return *raw;
}

void FileCommitter::SetWaker(std::shared_ptr<FrameWaker> waker) {
    std::lock_guard lock(m_Mutex);
    m_Waker = std::move(waker);
}

std::shared_ptr<StagedFile> FileCommitter::Stage(fs::path target) {
    return std::make_shared<StagedFile>(std::move(target));
}

void FileCommitter::Append(const std::shared_ptr<StagedFile>& file, std::string bytes) {
    if (!file || file->m_Committed || bytes.empty()) return;
    {
        std::unique_lock lock(m_Mutex);
        // The limit is tested before this piece is added, so the total can pass it: with 63 MiB
        // queued, a 10 MiB piece still goes in. Commit does not wait here at all.
        m_Drained.wait(lock, [&] { return m_QueuedBytes < kMaxQueuedBytes || m_Stopping; });
    }
    Job job;
    job.file = file;
    job.bytes = std::move(bytes);
    Enqueue(std::move(job));
}

std::shared_ptr<FileCommit> FileCommitter::Commit(const std::shared_ptr<StagedFile>& file,
                                                  std::string lastBytes) {
    auto commit = std::make_shared<FileCommit>(file ? file->Target() : fs::path());
    if (!file || file->m_Committed) {
        // This commit was never counted in m_Pending, hence queued is false. A second Commit gets
        // its own failed result and leaves the first one untouched.
        Finish(commit, file ? "committed already" : "no file to commit", {}, false);
        return commit;
    }
    // Tested and set without the lock, so two threads must not commit the same file at once. From
    // here on, Append ignores the file.
    file->m_Committed = true;
    Job job;
    job.file = file;
    job.bytes = std::move(lastBytes);
    job.commit = commit;
    Enqueue(std::move(job));
    return commit;
}

std::string FileCommitter::TakeBuffer() {
    std::lock_guard lock(m_Mutex);
    if (m_Buffers.empty()) return {};
    std::string buffer = std::move(m_Buffers.back());
    m_Buffers.pop_back();
    return buffer;
}

std::shared_ptr<FileCommit> FileCommitter::WriteWhole(fs::path path, std::string bytes) {
    return Commit(Stage(std::move(path)), std::move(bytes));
}

void FileCommitter::Enqueue(Job job) {
    {
        std::lock_guard lock(m_Mutex);
        if (job.commit) ++m_Pending;
        m_QueuedBytes += job.bytes.size();
        m_Queue.push_back(std::make_shared<Job>(std::move(job)));
        // Workers start on demand, and only while fewer exist than jobs are queued. With one
        // worker running and one job waiting, no second is started; a second waiting job starts
        // it.
        if (m_Threads.size() < static_cast<size_t>(m_ThreadCount) &&
            m_Threads.size() < m_Queue.size())
            m_Threads.emplace_back([this] { Run(); });
    }
    m_Work.notify_one();
}

void FileCommitter::Run() {
    std::unique_lock lock(m_Mutex);
    for (;;) {
        if (SyncAFolder(lock)) continue;
        // Takes the oldest job whose target no worker is busy with. Skipping busy paths keeps the
        // pieces of a file in order without holding up other files.
        auto ready = std::find_if(m_Queue.begin(), m_Queue.end(), [&](const auto& j) {
            return std::find(m_Running.begin(), m_Running.end(), j->file->Target()) ==
                   m_Running.end();
        });
        if (ready == m_Queue.end()) {
            if (m_Stopping && m_Queue.empty() && m_FolderWaits.empty()) return;
            m_Work.wait(lock);
            continue;
        }
        std::shared_ptr<Job> job = *ready;
        m_Queue.erase(ready);
        // Copied because the job is released before the path is removed from m_Running.
        const fs::path path = job->file->Target();
        m_Running.push_back(path);
        const size_t bytes = job->bytes.size();
        lock.unlock();

        const int64_t cpu0 = ThreadCpuNanoseconds();
        Perform(*job);
        std::string memory = std::move(job->bytes);
        job.reset();  // a dropped file's temporary goes here, outside the lock
        m_CpuNanoseconds += ThreadCpuNanoseconds() - cpu0;

        lock.lock();
        if (memory.capacity() > 0 && memory.capacity() <= kMaxBufferBytes &&
            m_Buffers.size() < kMaxBuffers) {
            memory.clear();
            m_Buffers.push_back(std::move(memory));
        }
        // Subtracted only after the write, so the limit in Append also covers pieces being
        // written.
        m_QueuedBytes -= bytes;
        m_Drained.notify_all();
        // Work on a path that waited for this one may go now.
        m_Running.erase(std::find(m_Running.begin(), m_Running.end(), path));
        m_Work.notify_all();
    }
}

// Called with the lock held and returns with it held. False means no folder could be taken; true
// means the lock was released meanwhile, so the caller must look at the queue afresh.
bool FileCommitter::SyncAFolder(std::unique_lock<std::mutex>& lock) {
    auto first = std::find_if(m_FolderWaits.begin(), m_FolderWaits.end(), [&](const auto& w) {
        return std::find(m_SyncingFolders.begin(), m_SyncingFolders.end(), w.folder) ==
               m_SyncingFolders.end();
    });
    if (first == m_FolderWaits.end()) return false;
    const fs::path folder = first->folder;
    std::vector<std::shared_ptr<FileCommit>> served;
    // Collects every commit waiting on this folder before the flush starts. Three files renamed
    // into one folder thus cost one flush, while a later arrival needs another, as its rename may
    // have missed this one.
    auto kept = std::remove_if(m_FolderWaits.begin(), m_FolderWaits.end(), [&](auto& w) {
        if (w.folder != folder) return false;
        served.push_back(std::move(w.commit));
        return true;
    });
    m_FolderWaits.erase(kept, m_FolderWaits.end());
    m_SyncingFolders.push_back(folder);
    lock.unlock();

    const int64_t cpu0 = ThreadCpuNanoseconds();
    std::string warning;
    // A failed flush is only a warning: the commit still ends without an error, because the file
    // itself was already written and renamed.
    if (const int error = PendingFile::SyncFolder(folder))
        warning = "could not flush folder \"" + folder.string() + "\": " + Files::ErrorText(error);
    for (const auto& commit : served) Finish(commit, {}, warning, true);
    m_CpuNanoseconds += ThreadCpuNanoseconds() - cpu0;

    lock.lock();
    m_SyncingFolders.erase(std::find(m_SyncingFolders.begin(), m_SyncingFolders.end(), folder));
    // Commits renamed into this folder meanwhile wait for another worker.
    m_Work.notify_all();
    return true;
}

void FileCommitter::Perform(Job& job) {
    StagedFile& staged = *job.file;
    // A piece of a file nobody holds any more (its download failed) would
    // only be thrown away.
    const bool dropped = !job.commit && job.file.use_count() == 1;
    // The first failure sticks. If piece 2 of 5 fails, pieces 3 to 5 are skipped and the commit
    // ends with piece 2's error.
    if (!staged.Failed() && !dropped) {
        if (!staged.m_File) {
            std::string error;
            staged.m_File = PendingFile::Create(staged.m_Target, error);
            if (!staged.m_File) {
                staged.m_Error = error;
                staged.m_Failed.store(true, std::memory_order_release);
            }
        }
        if (staged.m_File) {
            PendingFile& file = *staged.m_File;
            const bool ok =
                file.Append(job.bytes) &&
                (job.commit ? file.Commit(/*syncFolder=*/false) : file.StartWriteBack());
            if (!ok) {
                staged.m_Error = file.Error();
                staged.m_Failed.store(true, std::memory_order_release);
            }
        }
    }
    if (!job.commit) return;
    staged.m_File.reset();
    if (staged.Failed()) {
        Finish(job.commit, staged.m_Error, {}, true);
        return;
    }
    fs::path folder = staged.m_Target.parent_path();
    // A bare file name such as "save.json" has no parent path, so the current folder is flushed.
    if (folder.empty()) folder = ".";
    {
        std::lock_guard lock(m_Mutex);
        m_FolderWaits.push_back({std::move(folder), job.commit});
    }
    m_Work.notify_one();
}

// Must be called without m_Mutex, which it locks itself. The texts are stored before m_Done is
// released, so a reader that sees the commit done through an acquiring load also sees them.
void FileCommitter::Finish(const std::shared_ptr<FileCommit>& commit, const std::string& error,
                           const std::string& warning, bool queued) {
    commit->m_Error = error;
    commit->m_Warning = warning;
    commit->m_Done.store(true, std::memory_order_release);
    std::shared_ptr<FrameWaker> waker;
    {
        std::lock_guard lock(m_Mutex);
        if (!error.empty() || !warning.empty()) m_Unreported.push_back(commit);
        if (queued) --m_Pending;
        ++m_EndedCount;
        waker = m_Waker;
    }
    m_Ended.notify_all();
    if (waker) waker->Wake();
}

void FileCommitter::OnFrame() {
    std::vector<std::shared_ptr<FileCommit>> ended;
    {
        std::lock_guard lock(m_Mutex);
        // Swapped out so that logging happens without blocking the workers.
        ended.swap(m_Unreported);
    }
    for (const auto& commit : ended) {
        if (!commit->m_Error.empty())
            Log::Error("Files: could not write \"" + commit->Path().string() +
                       "\": " + commit->m_Error);
        else
            Log::Warning("Files: " + commit->m_Warning);
    }
}

// Counts commits only; pieces queued by Append without a Commit do not make it busy.
bool FileCommitter::IsBusy() const {
    std::lock_guard lock(m_Mutex);
    return m_Pending > 0;
}

// Returns at once when no commit is pending. An Interrupt made before the call is remembered and
// ends this wait immediately, after which the flag is cleared.
void FileCommitter::WaitForActivity(double seconds) {
    std::unique_lock lock(m_Mutex);
    const uint64_t ended = m_EndedCount;
    m_Ended.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)),
                     [&] { return m_EndedCount != ended || m_Interrupted || m_Pending == 0; });
    m_Interrupted = false;
}

void FileCommitter::Interrupt() {
    {
        std::lock_guard lock(m_Mutex);
        m_Interrupted = true;
    }
    m_Ended.notify_all();
}

double FileCommitter::CpuSeconds() const {
    return static_cast<double>(m_CpuNanoseconds.load()) / 1e9;
}

// The lambda holds its own reference, keeping the commit alive while awaited; a null commit counts
// as done.
UntilAwaiter WaitForCommit(std::shared_ptr<FileCommit> commit) {
    return UntilAwaiter{[commit = std::move(commit)] { return !commit || commit->IsDone(); }};
}

}  // namespace engine
