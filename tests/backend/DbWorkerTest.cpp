// The database thread of the service: what it answers, what it keeps, and
// that one bad task in a shared transaction costs no other task its write.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "BackendTestKit.h"
#include "backend/Database.h"
#include "backend/DbWorker.h"
#include "backend/Store.h"

namespace {

using backend::DbTask;
using backend::DbWorker;
using backend::Store;

// What was reported under one task name. An entry that nobody answered keeps ok at false and calls
// at 0, so a check for calls == 1 catches a missing answer as well as a repeated one.
struct Outcome {
    bool ok = false;
    std::string error;
    int calls = 0;
};

// Collects the answers of tasks by name.
class Answers {
public:
    // The callback holds a plain pointer to this object, so an Answers must outlive the worker it
    // reports for; declaring it before the worker ensures that. A second call under one name
    // overwrites ok and error but still raises calls.
    std::function<void(bool, const std::string&)> For(const std::string& name) {
        return [this, name](bool ok, const std::string& error) {
            std::lock_guard lock(m_Mutex);
            auto& outcome = m_Outcomes[name];
            outcome.ok = ok;
            outcome.error = error;
            ++outcome.calls;
        };
    }
    // Returns a copy, to be read without the lock. Asking for a name that was never answered
    // inserts an empty Outcome and so raises Count(): take the count first, then look up names.
    Outcome Of(const std::string& name) {
        std::lock_guard lock(m_Mutex);
        return m_Outcomes[name];
    }
    std::size_t Count() {
        std::lock_guard lock(m_Mutex);
        return m_Outcomes.size();
    }

private:
    std::mutex m_Mutex;
    std::map<std::string, Outcome> m_Outcomes;
};

void CreateRows(Store& store) {
    // The name column has no UNIQUE constraint, so a row stored twice shows as a count of 2 in
    // Rows() instead of failing the insert.
    store.Db().Exec("CREATE TABLE IF NOT EXISTS test_rows (name TEXT NOT NULL)");
}

void AddRow(Store& store, const std::string& name) {
    store.Db().Prepared("INSERT INTO test_rows (name) VALUES (?1)").Bind(1, name).Run();
}

// Queued first, so every task behind it finds the table.
void SubmitCreateRows(DbWorker& worker) {
    // No finish is set, so this task adds nothing to an Answers count.
    DbTask setup;
    setup.run = CreateRows;
    worker.Submit(std::move(setup));
}

DbTask Insert(Answers& answers, const std::string& name) {
    DbTask task;
    // The name is captured by value because the task runs after this function has returned.
    task.run = [name](Store& store) { AddRow(store, name); };
    task.finish = answers.For(name);
    return task;
}

// Rows per name, read after the worker is gone.
std::map<std::string, int> Rows(const std::filesystem::path& dir) {
    Store store(dir);
    std::map<std::string, int> rows;
    auto& st = store.Db().Prepared("SELECT name, count(*) FROM test_rows GROUP BY name");
    while (st.Step()) rows[st.Text(0)] = static_cast<int>(st.Int(1));
    st.Reset();
    return rows;
}

TEST(DbWorker, AFailingTaskIsUndoneAloneAndTheOthersAreStoredOnce) {
    backend_test::TempDir dir;
    Answers answers;
    std::promise<void> release;
    // A shared_future can be copied into the task's lambda; a plain future can only be moved.
    std::shared_future<void> released = release.get_future().share();
    {
        DbWorker worker(dir.Path());
        SubmitCreateRows(worker);
        // The first task holds the database thread, so the ones behind it
        // are taken together into one transaction.
        DbTask first;
        first.run = [released](Store& store) {
            released.wait();
            AddRow(store, "first");
        };
        first.finish = answers.For("first");
        worker.Submit(std::move(first));
        worker.Submit(Insert(answers, "before"));
        DbTask bad;
        // Writes its row before it throws, so there is something to undo inside the shared
        // transaction.
        bad.run = [](Store& store) {
            AddRow(store, "bad");
            throw std::runtime_error("the record is refused");
        };
        bad.finish = answers.For("bad");
        worker.Submit(std::move(bad));
        worker.Submit(Insert(answers, "after"));
        // Opened only once all the tasks are queued. Stop() then answers them before it returns,
        // so the outcomes below need no waiting.
        release.set_value();
        worker.Stop();
    }
    for (const char* name : {"first", "before", "after"}) {
        const Outcome outcome = answers.Of(name);
        EXPECT_TRUE(outcome.ok) << name << ": " << outcome.error;
        EXPECT_EQ(outcome.calls, 1) << name;
    }
    const Outcome bad = answers.Of("bad");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.calls, 1);
    EXPECT_NE(bad.error.find("the record is refused"), std::string::npos) << bad.error;

    // A count of 2 would mean that a task run again had also kept its first write; a "bad" key,
    // that the failed insert survived.
    const std::map<std::string, int> expected = {{"after", 1}, {"before", 1}, {"first", 1}};
    EXPECT_EQ(Rows(dir.Path()), expected);
}

TEST(DbWorker, EveryTaskFromManyThreadsIsAnsweredOnceAndKept) {
    backend_test::TempDir dir;
    Answers answers;
    constexpr int kThreads = 8;
    constexpr int kEach = 150;
    {
        DbWorker worker(dir.Path());
        std::promise<void> ready;
        DbTask setup;
        setup.run = CreateRows;
        setup.finish = [&ready](bool, const std::string&) { ready.set_value(); };
        worker.Submit(std::move(setup));
        ready.get_future().wait();
        std::vector<std::thread> senders;
        for (int t = 0; t < kThreads; ++t) {
            // t is copied because the loop goes on changing it while the thread starts; the worker
            // and the answers are shared by reference and outlive the threads through the join.
            senders.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    worker.Submit(Insert(answers, std::to_string(t) + "-" + std::to_string(i)));
                }
            });
        }
        // Joined before the worker leaves its scope, so no thread submits to a destroyed one.
        // Stop() is not called here: the destructor has to answer what is still queued.
        for (auto& sender : senders) sender.join();
    }
    // Names run from "0-0" to "7-149", 8 * 150 = 1200 different ones, so a lost answer lowers the
    // count.
    ASSERT_EQ(answers.Count(), static_cast<std::size_t>(kThreads * kEach));
    const auto rows = Rows(dir.Path());
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(kThreads * kEach));
    for (const auto& [name, count] : rows) {
        EXPECT_EQ(count, 1) << name;
        const Outcome outcome = answers.Of(name);
        EXPECT_TRUE(outcome.ok) << name << ": " << outcome.error;
        EXPECT_EQ(outcome.calls, 1) << name;
    }
}

TEST(DbWorker, StopAnswersWhatIsQueuedAndRefusesWhatComesLater) {
    backend_test::TempDir dir;
    Answers answers;
    DbWorker worker(dir.Path());
    SubmitCreateRows(worker);
    for (int i = 0; i < 40; ++i) worker.Submit(Insert(answers, "queued-" + std::to_string(i)));
    worker.Stop();
    EXPECT_EQ(answers.Count(), 40u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(answers.Of("queued-" + std::to_string(i)).ok) << i;
    }
    // The refusal has to arrive before Submit returns, since the next line reads it without
    // waiting.
    worker.Submit(Insert(answers, "late"));
    const Outcome late = answers.Of("late");
    EXPECT_FALSE(late.ok);
    EXPECT_NE(late.error.find("shutting down"), std::string::npos) << late.error;
    EXPECT_EQ(Rows(dir.Path()).count("late"), 0u);
}

TEST(DbWorker, AnAnswerNeverClaimsALogThatIsGoneFromDisk) {
    backend_test::TempDir dir;
    Answers answers;
    DbWorker worker(dir.Path());
    SubmitCreateRows(worker);
    std::promise<void> answered;
    DbTask kept = Insert(answers, "kept");
    // The capture copies the old finish into record before the member is replaced. record runs
    // before set_value because the test reads the answer as soon as the future is ready.
    kept.finish = [&answered, record = kept.finish](bool ok, const std::string& error) {
        record(ok, error);
        answered.set_value();
    };
    worker.Submit(std::move(kept));
    answered.get_future().wait();
    ASSERT_TRUE(answers.Of("kept").ok) << answers.Of("kept").error;

    std::filesystem::path log;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        // SQLite in WAL mode keeps its log beside the database under the same name plus "-wal",
        // and it is there while the worker has the database open.
        if (entry.path().string().ends_with("-wal")) log = entry.path();
    }
    ASSERT_FALSE(log.empty());
    // Removing an open file takes away only its name: writes through the worker's descriptor can
    // still succeed, yet nobody who opens the folder later would find them. Success must therefore
    // not be reported for the next insert.
    std::filesystem::remove(log);
    worker.Submit(Insert(answers, "lost"));
    worker.Stop();
    const Outcome lost = answers.Of("lost");
    EXPECT_FALSE(lost.ok);
    EXPECT_NE(lost.error.find("log"), std::string::npos) << lost.error;
}

}  // namespace
