#include "backend/DbWorker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "backend/Log.h"

namespace backend {
namespace {

// A bound on one transaction keeps the answer delay of the first task in a
// batch small when a crowd arrives at once.
constexpr std::size_t kMaxBatch = 256;
constexpr std::chrono::steady_clock::duration kMaxGather = std::chrono::milliseconds(2);
// Every answer wakes a network thread, which costs about as much as the
// statements of a task; this many threads share that work.
constexpr int kAnswerers = 2;
// Waking a sleeping thread costs about as much as a flush on an idle
// machine, so a thread expecting work soon spins this long first.
constexpr std::chrono::steady_clock::duration kSpin = std::chrono::microseconds(250);

std::string Describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown error";
    }
}

}  // namespace

DbWorker::DbWorker(const std::filesystem::path& dataDir)
    : m_Store(std::make_unique<Store>(dataDir)), m_ContentDir(m_Store->ContentDir()) {
    Database& db = m_Store->Db();
    // SQLite no longer waits for the disk inside COMMIT on this connection:
    // the flushing thread syncs the write-ahead log before any task of a
    // commit hears back, so an answer still means "on disk" while the next
    // transaction runs during the flush. The log stays in place as long as
    // this connection is open; checkpoints still sync the database file.
    db.Exec("PRAGMA synchronous=NORMAL");
    const std::string log = db.File().string() + "-wal";
    m_LogFd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_LogFd < 0) {
        throw DatabaseError("cannot open the database log " + log +
                            " to flush it: " + std::strerror(errno));
    }
    try {
        m_Thread = std::thread([this] { Loop(); });
        m_FlushThread = std::thread([this] { FlushLoop(); });
        for (int i = 0; i < kAnswerers; ++i) m_AnswerThreads.emplace_back([this] { AnswerLoop(); });
    } catch (const std::system_error& e) {
        // A thread left running would end the process when its member is
        // destroyed, before the caller could say why the service did not start.
        Stop();
        ::close(m_LogFd);
        throw DatabaseError(std::string("cannot start the database threads: ") + e.what());
    }
}

DbWorker::~DbWorker() {
    Stop();
    if (m_LogFd >= 0) ::close(m_LogFd);
}

void DbWorker::Submit(DbTask task) {
    {
        std::lock_guard lock(m_Mutex);
        if (!m_Stopping) {
            m_Queue.push_back(std::move(task));
            Signal(m_Wake, m_WorkerSignals);
            return;
        }
    }
    if (task.finish) task.finish(false, "the service is shutting down");
}

void DbWorker::Stop() {
    {
        std::lock_guard lock(m_Mutex);
        m_Stopping = true;
        Signal(m_Wake, m_WorkerSignals);
    }
    if (m_Thread.joinable()) m_Thread.join();
    if (m_FlushThread.joinable()) m_FlushThread.join();
    for (auto& thread : m_AnswerThreads) {
        if (thread.joinable()) thread.join();
    }
}

void DbWorker::Loop() {
    std::deque<DbTask> open;
    bool failed = false;
    std::size_t lastCommitted = 0;
    std::unique_lock lock(m_Mutex);
    for (;;) {
        if (!m_Queue.empty() && !failed && open.size() < kMaxBatch) {
            std::deque<DbTask> arrived;
            while (!m_Queue.empty() && open.size() + arrived.size() < kMaxBatch) {
                arrived.push_back(std::move(m_Queue.front()));
                m_Queue.pop_front();
            }
            lock.unlock();
            failed = !RunOpen(arrived, open);
            lock.lock();
            continue;
        }
        if (open.empty()) {
            if (m_Stopping) break;
            Pause(lock, m_Wake, m_WorkerSignals, std::nullopt);
            continue;
        }
        // Committing while the last commit is still being flushed would only
        // write the same pages again: the flush under way cannot take it.
        if (m_Flushing || !m_ToFlush.empty()) {
            Pause(lock, m_Wake, m_WorkerSignals, std::nullopt);
            continue;
        }
        // The devices answered by the last flush are sending their next
        // requests right now; waiting a fraction of a flush for them lets one
        // sync serve them all instead of every other commit.
        const bool ready =
            failed || m_Stopping || open.size() >= kMaxBatch || open.size() >= lastCommitted;
        const auto gatherEnd = m_FlusherFreeSince + std::min(m_LastFlush / 4, kMaxGather);
        if (!ready && std::chrono::steady_clock::now() < gatherEnd) {
            Pause(lock, m_Wake, m_WorkerSignals, gatherEnd);
            continue;
        }
        lastCommitted = open.size();
        lock.unlock();
        Committed done = CommitOpen(std::move(open), failed);
        open.clear();
        failed = false;
        lock.lock();
        m_ToFlush.push_back(std::move(done));
        Signal(m_FlushWake, m_FlushSignals);
    }
    m_WorkerDone = true;
    Signal(m_FlushWake, m_FlushSignals);
}

bool DbWorker::RunOpen(std::deque<DbTask>& arrived, std::deque<DbTask>& open) {
    Database& db = m_Store->Db();
    bool ok = true;
    for (auto& task : arrived) {
        if (ok && !db.InTransaction()) {
            try {
                db.Run("BEGIN IMMEDIATE");
            } catch (const std::exception& e) {
                LogWarning(std::string("the database could not start a transaction, trying "
                                       "again task by task: ") +
                           e.what());
                ok = false;
            }
        }
        if (ok) {
            try {
                task.run(*m_Store);
            } catch (...) {
                // Its error is logged when it runs again on its own.
                ok = false;
            }
        }
        open.push_back(std::move(task));
    }
    return ok;
}

DbWorker::Committed DbWorker::CommitOpen(std::deque<DbTask> open, bool failed) {
    Database& db = m_Store->Db();
    if (!failed) {
        try {
            db.Run("COMMIT");
            Committed done;
            done.errors.resize(open.size());
            done.tasks = std::move(open);
            done.needsFlush = true;
            return done;
        } catch (const std::exception& e) {
            LogWarning(std::string("the database could not commit, trying again task by task: ") +
                       e.what());
        }
    }
    if (db.InTransaction()) {
        try {
            db.Exec("ROLLBACK");
        } catch (const std::exception& e) {
            LogError(std::string("undoing a failed transaction failed: ") + e.what());
        }
    }
    return RunIsolated(std::move(open));
}

DbWorker::Committed DbWorker::RunIsolated(std::deque<DbTask> tasks) {
    Database& db = m_Store->Db();
    Committed done;
    done.errors.resize(tasks.size());
    done.tasks = std::move(tasks);
    try {
        db.Run("BEGIN IMMEDIATE");
    } catch (const std::exception& e) {
        done.batchError = std::string("the database could not start a transaction: ") + e.what();
        LogError(done.batchError);
        return done;
    }
    for (std::size_t i = 0; i < done.tasks.size(); ++i) {
        try {
            db.Run("SAVEPOINT task");
            done.tasks[i].run(*m_Store);
            db.Run("RELEASE task");
        } catch (...) {
            done.errors[i] = Describe(std::current_exception());
            LogError("storage task failed: " + done.errors[i]);
            try {
                db.Exec("ROLLBACK TO task");
                db.Run("RELEASE task");
            } catch (const std::exception& undo) {
                LogError(std::string("undoing a failed storage task failed: ") + undo.what());
            }
        }
    }
    try {
        db.Run("COMMIT");
        done.needsFlush = true;
    } catch (const std::exception& e) {
        done.batchError = std::string("the database could not commit: ") + e.what();
        LogError(done.batchError);
        if (db.InTransaction()) {
            try {
                db.Exec("ROLLBACK");
            } catch (const std::exception& undo) {
                LogError(std::string("rollback after a failed commit failed: ") + undo.what());
            }
        }
    }
    return done;
}

void DbWorker::FlushLoop() {
    std::unique_lock lock(m_Mutex);
    for (;;) {
        if (m_ToFlush.empty() && !m_WorkerDone) {
            Pause(lock, m_FlushWake, m_FlushSignals, std::nullopt);
            continue;
        }
        if (m_ToFlush.empty()) {
            m_FlushDone = true;
            Signal(m_AnswerWake, m_AnswerSignals);
            return;
        }
        std::vector<Committed> flushed;
        flushed.swap(m_ToFlush);
        m_Flushing = true;
        lock.unlock();

        const bool needsFlush = std::any_of(flushed.begin(), flushed.end(),
                                            [](const Committed& c) { return c.needsFlush; });
        std::string flushError;
        const auto started = std::chrono::steady_clock::now();
        if (needsFlush) {
            flushError = FlushLog();
            if (!flushError.empty()) LogError(flushError);
        }
        const auto ended = std::chrono::steady_clock::now();

        lock.lock();
        m_Flushing = false;
        if (needsFlush) m_LastFlush = ended - started;
        m_FlusherFreeSince = ended;
        // The next commit may go ahead while these tasks are answered.
        Signal(m_Wake, m_WorkerSignals);
        for (auto& done : flushed) {
            for (std::size_t i = 0; i < done.tasks.size(); ++i) {
                Outcome outcome;
                outcome.error = !done.batchError.empty()                 ? done.batchError
                                : done.needsFlush && !flushError.empty() ? flushError
                                                                         : done.errors[i];
                outcome.task = std::move(done.tasks[i]);
                m_ToAnswer.push_back(std::move(outcome));
            }
        }
        Signal(m_AnswerWake, m_AnswerSignals);
    }
}

std::string DbWorker::FlushLog() {
    int rc = 0;
    do {
        rc = ::fdatasync(m_LogFd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        return std::string("the database could not flush its log to disk: ") + std::strerror(errno);
    }
    // SQLite keeps its log while this connection is open; should the file
    // ever be replaced all the same, flushing the old one would promise what
    // is not on disk. Only the link count is asked for: a file whose times
    // have been read gets fresh ones at its next write, and every flush
    // would then write the file's inode too, which costs a disk write ahead
    // of the flush.
    struct statx status {};
    if (::statx(m_LogFd, "", AT_EMPTY_PATH, STATX_NLINK, &status) == 0 &&
        (status.stx_mask & STATX_NLINK) != 0 && status.stx_nlink > 0)
        return {};
    const std::string log = m_Store->Db().File().string() + "-wal";
    LogWarning("the database log " + log + " was replaced; flushing the new one");
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "the database could not open its log " + log +
               " to flush it: " + std::strerror(errno);
    }
    ::close(m_LogFd);
    m_LogFd = fd;
    return FlushLog();
}

void DbWorker::AnswerLoop() {
    std::unique_lock lock(m_Mutex);
    for (;;) {
        if (m_ToAnswer.empty()) {
            if (m_FlushDone) {
                // The others end too.
                Signal(m_AnswerWake, m_AnswerSignals);
                break;
            }
            Pause(lock, m_AnswerWake, m_AnswerSignals, std::nullopt);
            continue;
        }
        // A share of what waits, so the other answering threads take the rest.
        const std::size_t share =
            (m_ToAnswer.size() + static_cast<std::size_t>(kAnswerers) - 1) / kAnswerers;
        std::vector<Outcome> mine;
        for (std::size_t i = 0; i < share; ++i) {
            mine.push_back(std::move(m_ToAnswer.front()));
            m_ToAnswer.pop_front();
        }
        if (!m_ToAnswer.empty()) Signal(m_AnswerWake, m_AnswerSignals);
        lock.unlock();
        for (auto& outcome : mine) {
            if (!outcome.task.finish) continue;
            try {
                outcome.task.finish(outcome.error.empty(), outcome.error);
            } catch (const std::exception& e) {
                LogError(std::string("answering after a storage task failed: ") + e.what());
            }
        }
        // The tasks are freed here too, not on the database thread.
        mine.clear();
        lock.lock();
    }
}

void DbWorker::Signal(std::condition_variable& wake, std::atomic<unsigned>& signals) {
    signals.fetch_add(1, std::memory_order_release);
    wake.notify_one();
}

void DbWorker::Pause(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                     const std::atomic<unsigned>& signals,
                     std::optional<std::chrono::steady_clock::time_point> until) {
    const unsigned seen = signals.load(std::memory_order_relaxed);
    lock.unlock();
    auto spinEnd = std::chrono::steady_clock::now() + kSpin;
    if (until && *until < spinEnd) spinEnd = *until;
    while (signals.load(std::memory_order_acquire) == seen &&
           std::chrono::steady_clock::now() < spinEnd) {
        std::this_thread::yield();
    }
    lock.lock();
    if (signals.load(std::memory_order_relaxed) != seen) return;
    if (until) {
        wake.wait_until(lock, *until);
    } else {
        wake.wait(lock);
    }
}

}  // namespace backend
