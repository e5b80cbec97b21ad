#include "backend/DbWorker.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "backend/Log.h"

namespace backend {
namespace {

// A bound on one transaction keeps the answer delay of the first task in a
// batch small when a crowd arrives at once.
constexpr std::size_t kMaxBatch = 256;
constexpr std::chrono::steady_clock::duration kMaxGather = std::chrono::milliseconds(2);

}  // namespace

DbWorker::DbWorker(const std::filesystem::path& dataDir)
    : m_Store(std::make_unique<Store>(dataDir)), m_ContentDir(m_Store->ContentDir()) {
    m_Thread = std::thread([this] { Loop(); });
}

DbWorker::~DbWorker() {
    Stop();
}

void DbWorker::Submit(DbTask task) {
    {
        std::lock_guard lock(m_Mutex);
        if (!m_Stopping) {
            m_Queue.push_back(std::move(task));
            m_Wake.notify_one();
            return;
        }
    }
    if (task.finish) task.finish(false, "the service is shutting down");
}

void DbWorker::Stop() {
    {
        std::lock_guard lock(m_Mutex);
        m_Stopping = true;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable()) m_Thread.join();
}

void DbWorker::Loop() {
    std::size_t lastBatch = 0;
    std::chrono::steady_clock::duration lastCommit{};
    for (;;) {
        std::deque<DbTask> batch;
        {
            std::unique_lock lock(m_Mutex);
            m_Wake.wait(lock, [this] { return !m_Queue.empty() || m_Stopping; });
            if (m_Queue.empty()) return;
            // The clients answered by the last commit are sending their next
            // requests right now; waiting a fraction of a commit for them lets
            // one disk sync serve them all instead of every other batch.
            if (lastBatch > 1 && m_Queue.size() < lastBatch && !m_Stopping) {
                m_Wake.wait_for(lock, std::min(lastCommit / 4, kMaxGather),
                                [&] { return m_Queue.size() >= lastBatch || m_Stopping; });
            }
            while (!m_Queue.empty() && batch.size() < kMaxBatch) {
                batch.push_back(std::move(m_Queue.front()));
                m_Queue.pop_front();
            }
        }
        const auto started = std::chrono::steady_clock::now();
        RunBatch(batch);
        lastCommit = std::chrono::steady_clock::now() - started;
        lastBatch = batch.size();
    }
}

void DbWorker::RunBatch(std::deque<DbTask>& batch) {
    Database& db = m_Store->Db();
    std::vector<std::string> errors(batch.size());
    std::string batchError;
    try {
        db.Run("BEGIN IMMEDIATE");
    } catch (const std::exception& e) {
        batchError = std::string("the database could not start a transaction: ") + e.what();
    }
    if (batchError.empty()) {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            try {
                db.Run("SAVEPOINT task");
                batch[i].run(*m_Store);
                db.Run("RELEASE task");
            } catch (const std::exception& e) {
                errors[i] = e.what();
                LogError(std::string("storage task failed: ") + e.what());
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
        } catch (const std::exception& e) {
            batchError = std::string("the database could not commit: ") + e.what();
            try {
                db.Exec("ROLLBACK");
            } catch (const std::exception& undo) {
                LogError(std::string("rollback after a failed commit failed: ") + undo.what());
            }
        }
    }
    if (!batchError.empty()) LogError(batchError);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!batch[i].finish) continue;
        const std::string& error = batchError.empty() ? errors[i] : batchError;
        try {
            batch[i].finish(error.empty(), error);
        } catch (const std::exception& e) {
            LogError(std::string("answering after a storage task failed: ") + e.what());
        }
    }
}

}  // namespace backend
