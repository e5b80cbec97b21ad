#pragma once
// All database work of the running service happens on one thread that owns
// the connection. Work that arrives while a commit is under way is gathered
// into the next transaction, so many devices share one disk sync (group
// commit) while every caller still hears back only after its own work is
// durably committed.
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "backend/Store.h"

namespace backend {

struct DbTask {
    // Runs inside the batch's transaction on the worker thread. An exception
    // undoes this task's changes only.
    std::function<void(Store&)> run;
    // Called on the worker thread once the batch is committed (ok true) or
    // has failed (ok false, error says why).
    std::function<void(bool ok, const std::string& error)> finish;
};

class DbWorker {
public:
    explicit DbWorker(const std::filesystem::path& dataDir);
    ~DbWorker();
    DbWorker(const DbWorker&) = delete;
    DbWorker& operator=(const DbWorker&) = delete;

    void Submit(DbTask task);
    // Runs what is queued, then ends the thread. Later submissions fail at once.
    void Stop();

    const std::filesystem::path& ContentDir() const { return m_ContentDir; }

private:
    void Loop();
    void RunBatch(std::deque<DbTask>& batch);

    std::unique_ptr<Store> m_Store;
    std::filesystem::path m_ContentDir;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<DbTask> m_Queue;
    bool m_Stopping = false;
    std::thread m_Thread;
};

}  // namespace backend
