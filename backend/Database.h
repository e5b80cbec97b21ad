#pragma once
// A thin layer over SQLite: one connection, cached prepared statements, and
// values that only ever reach SQL as bound parameters.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace backend {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Text is bound as received. Bytes that are not UTF-8 are bound as a
    // blob, so SQLite keeps them exactly and never interprets them.
    Statement& Bind(int index, std::string_view text);
    Statement& Bind(int index, const std::string* textOrNull);
    Statement& Bind(int index, std::int64_t number);
    Statement& BindNull(int index);

    // Steps once: true when a row is ready.
    bool Step();
    // Steps to the end (a statement without rows).
    void Run();
    void Reset();

    int ColumnCount() const;
    std::string ColumnName(int column) const;
    bool IsNull(int column) const;
    bool IsBlob(int column) const;
    std::string Text(int column) const;
    std::int64_t Int(int column) const;

private:
    [[noreturn]] void Fail(std::string_view what) const;
    sqlite3* m_Db;
    sqlite3_stmt* m_Stmt = nullptr;
    std::string m_Sql;
};

class Database {
public:
    // Opens (creating when missing) with WAL, full sync on commit and a busy
    // timeout, so the running service and the administration commands can
    // share one file.
    explicit Database(const std::filesystem::path& file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // A cached statement for a fixed SQL text, reset and with its bindings
    // cleared. The SQL text never holds a value from outside.
    Statement& Prepared(std::string_view sql);
    // Runs fixed SQL without parameters (schema, transaction control).
    void Exec(std::string_view sql);
    // Exec for one statement that runs again and again (a transaction's
    // BEGIN and COMMIT): prepared once, not parsed on every call.
    void Run(std::string_view sql);
    std::int64_t Changes() const;
    // True while a transaction is open (SQLite may end one itself on some errors).
    bool InTransaction() const;
    const std::filesystem::path& File() const { return m_File; }

    // One write transaction that rolls back unless committed.
    class Transaction {
    public:
        explicit Transaction(Database& db);
        ~Transaction();
        void Commit();

    private:
        Database& m_Db;
        bool m_Done = false;
    };

private:
    sqlite3* m_Db = nullptr;
    std::filesystem::path m_File;
    // Looked up by the SQL text without copying it for every call.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, std::unique_ptr<Statement>, TextHash, std::equal_to<>>
        m_Statements;
};

}  // namespace backend
