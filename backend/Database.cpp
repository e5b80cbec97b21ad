#include "backend/Database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "backend/Log.h"
#include "backend/Text.h"

namespace backend {
namespace {

// SQLite says only "disk I/O error" or "unable to open database file" when
// the system refused a read, a write or an open; the system's reason (a full
// disk, a file size limit, no descriptor left) is what the operator has to
// mend. SQLite keeps it for some failures only; otherwise it is the last one
// the system gave, read right after the failing call.
std::string WithSystemReason(sqlite3* db, std::string why, int lastErrno) {
    const int code = sqlite3_extended_errcode(db) & 0xff;
    const int systemError = sqlite3_system_errno(db) != 0 ? sqlite3_system_errno(db) : lastErrno;
    if ((code == SQLITE_IOERR || code == SQLITE_CANTOPEN) && systemError != 0) {
        why += std::string(" (system error: ") + std::strerror(systemError) + ")";
    }
    return why;
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : m_Db(db), m_Sql(sql) {
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &m_Stmt, nullptr) != SQLITE_OK) {
        Fail("prepare");
    }
}

Statement::~Statement() {
    sqlite3_finalize(m_Stmt);
}

void Statement::Fail(std::string_view what) const {
    const int lastErrno = errno;
    std::string sql = m_Sql.substr(0, 120);
    throw DatabaseError(std::string("SQLite ") + std::string(what) + " failed: " +
                        WithSystemReason(m_Db, sqlite3_errmsg(m_Db), lastErrno) + " [" + sql + "]");
}

Statement& Statement::Bind(int index, std::string_view text) {
    int rc;
    if (IsValidUtf8(text)) {
        rc = sqlite3_bind_text64(m_Stmt, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    } else {
        rc = sqlite3_bind_blob64(m_Stmt, index, text.data(), text.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) Fail("bind");
    return *this;
}

Statement& Statement::Bind(int index, const std::string* textOrNull) {
    if (textOrNull == nullptr) return BindNull(index);
    return Bind(index, std::string_view(*textOrNull));
}

Statement& Statement::Bind(int index, std::int64_t number) {
    if (sqlite3_bind_int64(m_Stmt, index, number) != SQLITE_OK) Fail("bind");
    return *this;
}

Statement& Statement::BindNull(int index) {
    if (sqlite3_bind_null(m_Stmt, index) != SQLITE_OK) Fail("bind");
    return *this;
}

bool Statement::Step() {
    const int rc = sqlite3_step(m_Stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail("step");
}

void Statement::Run() {
    while (Step()) {
    }
}

void Statement::Reset() {
    sqlite3_reset(m_Stmt);
    sqlite3_clear_bindings(m_Stmt);
}

int Statement::ColumnCount() const {
    return sqlite3_column_count(m_Stmt);
}

std::string Statement::ColumnName(int column) const {
    const char* name = sqlite3_column_name(m_Stmt, column);
    return name ? name : "";
}

bool Statement::IsNull(int column) const {
    return sqlite3_column_type(m_Stmt, column) == SQLITE_NULL;
}

bool Statement::IsBlob(int column) const {
    return sqlite3_column_type(m_Stmt, column) == SQLITE_BLOB;
}

std::string Statement::Text(int column) const {
    if (IsBlob(column)) {
        const void* data = sqlite3_column_blob(m_Stmt, column);
        const int size = sqlite3_column_bytes(m_Stmt, column);
        return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                    : std::string();
    }
    const unsigned char* text = sqlite3_column_text(m_Stmt, column);
    const int size = sqlite3_column_bytes(m_Stmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
                : std::string();
}

std::int64_t Statement::Int(int column) const {
    return sqlite3_column_int64(m_Stmt, column);
}

Database::Database(const std::filesystem::path& file) : m_File(file) {
    // The store holds every device's identifiers and whereabouts; SQLite
    // would make it (and its log, which takes the database's mode) readable
    // by every user of the machine. A store that exists keeps its mode.
    if (const int made = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        made >= 0)
        ::close(made);
    const int rc =
        sqlite3_open_v2(file.c_str(), &m_Db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const int lastErrno = errno;
        std::string why =
            m_Db ? WithSystemReason(m_Db, sqlite3_errmsg(m_Db), lastErrno) : sqlite3_errstr(rc);
        sqlite3_close(m_Db);
        m_Db = nullptr;
        throw DatabaseError("cannot open the database " + file.string() + ": " + why);
    }
    try {
        sqlite3_busy_timeout(m_Db, 10000);
        Exec("PRAGMA journal_mode=WAL");
        // FULL: a commit that returned is on disk, which is what an answer of
        // success promises the app before it deletes its own copy.
        Exec("PRAGMA synchronous=FULL");
        Exec("PRAGMA foreign_keys=OFF");
    } catch (const std::exception& e) {
        sqlite3_close(m_Db);
        m_Db = nullptr;
        std::string why = e.what();
        // SQLite names a missing file when it cannot make its log beside the
        // database in a folder that refuses writes.
        const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
        if (::access(folder.c_str(), W_OK) != 0) {
            why += "; the folder " + folder.string() + " refuses writes: " + std::strerror(errno);
        }
        throw DatabaseError("cannot open the database " + file.string() + ": " + why);
    }
}

Database::~Database() {
    m_Statements.clear();
    if (m_Db && sqlite3_close(m_Db) != SQLITE_OK) {
        LogError("closing the database " + m_File.string() + " failed: " + sqlite3_errmsg(m_Db));
    }
}

Statement& Database::Prepared(std::string_view sql) {
    auto it = m_Statements.find(sql);
    if (it == m_Statements.end()) {
        it = m_Statements.emplace(std::string(sql), std::make_unique<Statement>(m_Db, sql)).first;
    } else {
        it->second->Reset();
    }
    return *it->second;
}

void Database::Run(std::string_view sql) {
    Statement& statement = Prepared(sql);
    try {
        statement.Run();
    } catch (...) {
        // Reset at once, so a rollback that follows never meets it unfinished.
        statement.Reset();
        throw;
    }
    statement.Reset();
}

void Database::Exec(std::string_view sql) {
    char* message = nullptr;
    const std::string text(sql);
    if (sqlite3_exec(m_Db, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const int lastErrno = errno;
        std::string why =
            WithSystemReason(m_Db, message ? message : sqlite3_errmsg(m_Db), lastErrno);
        sqlite3_free(message);
        throw DatabaseError("SQLite failed: " + why + " [" + text.substr(0, 120) + "]");
    }
}

std::int64_t Database::Changes() const {
    return sqlite3_changes64(m_Db);
}

bool Database::InTransaction() const {
    return sqlite3_get_autocommit(m_Db) == 0;
}

Database::Transaction::Transaction(Database& db) : m_Db(db) {
    m_Db.Exec("BEGIN IMMEDIATE");
}

Database::Transaction::~Transaction() {
    // A commit that failed for lack of room may have ended the transaction
    // already; rolling back again would only log a false alarm.
    if (m_Done || !m_Db.InTransaction()) return;
    try {
        m_Db.Exec("ROLLBACK");
    } catch (const std::exception& e) {
        LogError(std::string("rolling back a transaction failed: ") + e.what());
    }
}

void Database::Transaction::Commit() {
    m_Db.Exec("COMMIT");
    m_Done = true;
}

}  // namespace backend
