#pragma once
// All database work of the running service happens on one thread that owns
// the connection; a second thread makes the commits durable and two more
// answer. While one commit is being flushed to disk, the work that arrives
// runs in the next transaction, which is committed as soon as the flush
// ends, so many devices share one disk sync (group commit) and the
// statements of one group overlap the flush of the last. Every caller still
// hears back only after its own work is durably committed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/Store.h"

namespace backend {

struct DbTask {
    // Runs inside the batch's transaction on the worker thread. An exception
    // undoes this task's changes only. When another task of its batch fails,
    // the batch is undone and every task runs again on its own, so `run` may
    // be called twice and must keep its effects inside the database.
    std::function<void(Store&)> run;
    // Called once the batch is durably committed (ok true) or has failed (ok
    // false, error says why), on an answering thread of the worker.
    std::function<void(bool ok, const std::string& error)> finish;
};

class DbWorker {
public:
    explicit DbWorker(const std::filesystem::path& dataDir);
    ~DbWorker();
    DbWorker(const DbWorker&) = delete;
    DbWorker& operator=(const DbWorker&) = delete;

    void Submit(DbTask task);
    // Runs and answers what is queued, then ends the threads. Later
    // submissions fail at once.
    void Stop();

    const std::filesystem::path& ContentDir() const { return m_ContentDir; }

private:
    // A committed transaction waiting for its flush.
    struct Committed {
        std::deque<DbTask> tasks;
        std::vector<std::string> errors;  // per task; empty: stored
        std::string batchError;           // set: every task failed with it
        bool needsFlush = false;
    };

    // A task whose outcome is known, waiting to hear it.
    struct Outcome {
        DbTask task;
        std::string error;  // empty: durably stored
    };

    void Loop();
    void FlushLoop();
    void AnswerLoop();
    // Flushes the write-ahead log; the reason when that failed.
    std::string FlushLog();
    // Runs tasks in the open transaction; false when one of them failed.
    bool RunOpen(std::deque<DbTask>& arrived, std::deque<DbTask>& open);
    Committed CommitOpen(std::deque<DbTask> open, bool failed);
    // Every task in its own savepoint, in a transaction of their own.
    Committed RunIsolated(std::deque<DbTask> tasks);
    // Releases the lock until `signals` moves (or `until` passes), spinning a
    // short while before sleeping on `wake`.
    void Pause(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
               const std::atomic<unsigned>& signals,
               std::optional<std::chrono::steady_clock::time_point> until);
    // Called with the lock held.
    void Signal(std::condition_variable& wake, std::atomic<unsigned>& signals);

    std::unique_ptr<Store> m_Store;
    std::filesystem::path m_ContentDir;
    int m_LogFd = -1;  // the write-ahead log, flushed before answers

    std::mutex m_Mutex;
    std::deque<DbTask> m_Queue;        // submitted, not yet run
    std::vector<Committed> m_ToFlush;  // committed, not yet flushed
    std::deque<Outcome> m_ToAnswer;    // flushed (or failed), not yet answered
    std::condition_variable m_Wake;    // the database thread
    std::condition_variable m_FlushWake;
    std::condition_variable m_AnswerWake;
    std::atomic<unsigned> m_WorkerSignals{0};
    std::atomic<unsigned> m_FlushSignals{0};
    std::atomic<unsigned> m_AnswerSignals{0};
    bool m_Flushing = false;
    bool m_Stopping = false;
    bool m_WorkerDone = false;
    bool m_FlushDone = false;
    std::chrono::steady_clock::time_point m_FlusherFreeSince{};
    std::chrono::steady_clock::duration m_LastFlush{};

    std::thread m_Thread;
    std::thread m_FlushThread;
    std::vector<std::thread> m_AnswerThreads;
};

}  // namespace backend
