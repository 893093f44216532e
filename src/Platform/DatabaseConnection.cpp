/*
 * Runs SQL on one SQLite connection and notes which tables and columns each run touched. While a
 * statement is prepared, SQLite's authorizer callback fills its access lists. Calls with arguments
 * take their statement from a cache keyed by SQL text, through CachedStatement, whose destructor
 * resets it and hands its lists to `record`; scripts bypass the cache but end in `record` too.
 * `record` adds to the recorder if one is set, and compares the connection's change count before
 * and after to tell whether rows really changed. A note from `noteRows` serves only the next
 * statement.
 */
#include "Platform/DatabaseConnection.h"

#include <sqlite3.h>

#include <cerrno>
#include <utility>

namespace pelvaro {

namespace {

// Extended result codes carry the primary code in their low byte, so 778 (SQLITE_IOERR_WRITE) &
// 0xff gives 10 (SQLITE_IOERR). The message and error numbers come from the connection's latest
// failure, so no other call that could replace them may come between the failure and this one.
[[noreturn]] void throwError(sqlite3* db, int code, std::string_view context = {}) {
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  if (!context.empty()) message += " (" + std::string(context) + ")";
  int extended = db ? sqlite3_extended_errcode(db) : code;
  throw DatabaseError(code & 0xff, extended, message, db ? sqlite3_system_errno(db) : 0);
}

}  // namespace

// Unknown rows win: once either side has no id set, the sum has none, and later additions can't
// bring it back. An empty set is neutral, so {1, 2} and {2, 3} give {1, 2, 3}, while exactly 20000
// ids are still kept and 20001 are not.
void TableChange::add(const TableChange& other) {
  rows = rows || other.rows;
  columns.insert(other.columns.begin(), other.columns.end());
  if (!updatedRows || !other.updatedRows) {
    updatedRows.reset();
    return;
  }
  updatedRows->insert(other.updatedRows->begin(), other.updatedRows->end());
  if (updatedRows->size() > kMaxNotedRows) updatedRows.reset();
}

void addChanges(DatabaseChanges& into, const DatabaseChanges& more) {
  // A table new to `into` starts as a default TableChange, whose empty id set is known rather than
  // absent, so the first addition arrives unchanged.
  for (const auto& [table, change] : more) into[table].add(change);
}

bool DatabaseError::diskFull() const {
  // Compares primary codes, which is why the throwing code masks them. A full disk or an exhausted
  // quota can also surface as a plain I/O or open failure, and then only the system's error number
  // tells.
  return code_ == SQLITE_FULL ||
         ((code_ == SQLITE_IOERR || code_ == SQLITE_CANTOPEN) && (systemError_ == ENOSPC || systemError_ == EDQUOT));
}

namespace {

bool isInternalTable(const char* name) { return std::string_view(name).starts_with("sqlite_"); }

// Collects at preparation time which tables and columns a statement reads and writes.
int recordAccess(void* context, int action, const char* first, const char* second, const char*, const char*) {
  auto* access = static_cast<TableAccess*>(context);
  // SQLite's own tables, such as its schema table, are left out. The callback answers SQLITE_OK
  // throughout, since any other answer would change or refuse the statement being prepared.
  if (!first || isInternalTable(first)) return SQLITE_OK;
  switch (action) {
    case SQLITE_READ:
      access->read[first].insert(second ? second : "");
      break;
    case SQLITE_INSERT:
    case SQLITE_DELETE:
      access->rowsWritten[first].rows = true;
      break;
    case SQLITE_UPDATE:
      access->rowsWritten[first].columns.insert(second ? second : "");
      break;
    case SQLITE_DROP_TABLE:
    case SQLITE_CREATE_TABLE:
      access->written[first].rows = true;
      break;
    case SQLITE_ALTER_TABLE:
      // For ALTER TABLE SQLite passes the database's name first and the table's second, unlike the
      // other actions here.
      if (second && !isInternalTable(second)) access->written[second].rows = true;
      break;
    default:
      break;
  }
  return SQLITE_OK;
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db), sql_(sql) {
  // The authorizer is set only around this one preparation, because it points into this object and
  // would otherwise add other statements' tables to `access_`.
  sqlite3_set_authorizer(db, recordAccess, &access_);
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db, sql_.data(), static_cast<int>(sql_.size()), SQLITE_PREPARE_PERSISTENT, &stmt_, &tail);
  sqlite3_set_authorizer(db, nullptr, nullptr);
  if (rc != SQLITE_OK) throwError(db, rc, sql_);
  if (!stmt_) throw DatabaseError(SQLITE_MISUSE, SQLITE_MISUSE, "empty statement: " + sql_);
  // Only white space and semicolons may follow the first statement; even a comment after its
  // semicolon is refused. The statement is finalised by hand because a constructor that throws
  // never reaches the destructor.
  for (; tail && *tail; ++tail) {
    if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != ';' && *tail != '\r') {
      sqlite3_finalize(stmt_);
      throw DatabaseError(SQLITE_MISUSE, SQLITE_MISUSE, "more than one statement: " + sql_);
    }
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::bind(const Arguments& arguments) {
  // SQLite refuses to bind to a statement that has been stepped and not reset. Old bindings
  // survive a reset, so they are cleared separately.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  // This is the highest parameter index, not the number of question marks: `a = ?1 OR b = ?1`
  // wants one argument.
  const int expected = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<int>(arguments.size()) != expected)
    throw DatabaseError(SQLITE_RANGE, SQLITE_RANGE,
                        "statement wants " + std::to_string(expected) + " arguments, got " +
                            std::to_string(arguments.size()) + ": " + sql_);
  for (int i = 0; i < expected; ++i) {
    const auto& storage = arguments[static_cast<std::size_t>(i)].storage();
    int rc = SQLITE_OK;
    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy texts and blobs, so the
    // arguments need not outlive the call. An empty vector may have a null data pointer, which
    // SQLite would bind as NULL; the "" keeps it a blob of length zero.
    if (auto* n = std::get_if<std::int64_t>(&storage))
      rc = sqlite3_bind_int64(stmt_, i + 1, *n);
    else if (auto* d = std::get_if<double>(&storage))
      rc = sqlite3_bind_double(stmt_, i + 1, *d);
    else if (auto* s = std::get_if<std::string>(&storage))
      rc = sqlite3_bind_text64(stmt_, i + 1, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    else if (auto* b = std::get_if<Blob>(&storage))
      rc = sqlite3_bind_blob64(stmt_, i + 1, b->empty() ? "" : static_cast<const void*>(b->data()), b->size(),
                               SQLITE_TRANSIENT);
    else
      rc = sqlite3_bind_null(stmt_, i + 1);
    if (rc != SQLITE_OK) throwError(db_, rc, sql_);
  }
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Resetting ends the failed run but keeps its error on the connection, so `throwError` can still
  // read the message.
  sqlite3_reset(stmt_);
  throwError(db_, rc, sql_);
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

std::optional<int> Statement::columnIndex(std::string_view name) const {
  if (columnIndexes_.empty()) {
    // Filled from the last column to the first, so the leftmost of equal names wins: with two
    // columns named `id`, index 1 is written first and then replaced by 0.
    for (int i = columnCount() - 1; i >= 0; --i) columnIndexes_[sqlite3_column_name(stmt_, i)] = i;
  }
  if (auto it = columnIndexes_.find(std::string(name)); it != columnIndexes_.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string_view> Statement::columnText(int index) const {
  // The type is tested before the text is asked for, since SQLite would convert a number to text
  // in place. The length comes from SQLite, so a text with a zero byte inside stays whole.
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return std::nullopt;
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::optional<std::int64_t> Statement::columnInteger(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Value Statement::column(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt_, index));
    case SQLITE_TEXT: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
      return Value(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))));
    }
    case SQLITE_BLOB: {
      auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
      auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
      // SQLite returns a null pointer for a blob of length zero; that becomes an empty Blob, not
      // NULL.
      return Value(bytes ? Blob(bytes, bytes + size) : Blob{});
    }
    default:
      return Value();
  }
}

namespace {

// SQLite counts the memory it holds under one lock of the whole process, taken
// at every allocation and release. Nothing reads that count here, and the lock
// is where the index's threads met most when they read at once. It can be set
// only before SQLite's first use in the process; if that came earlier (another
// library), SQLite keeps counting, which costs only time.
void configureSqliteOnce() {
  [[maybe_unused]] static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

}  // namespace

Connection::Connection(const std::filesystem::path& path, Mode mode) {
  configureSqliteOnce();
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  switch (mode) {
    case Mode::readWrite:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case Mode::readOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
    case Mode::memory:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY;
      break;
  }
  const std::string name = mode == Mode::memory ? ":memory:" : path.string();
  int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed, so
    // both are read before closing.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    const int systemError = db_ ? sqlite3_system_errno(db_) : 0;
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw DatabaseError(rc & 0xff, rc, message + " (" + name + ")", systemError);
  }
  sqlite3_extended_result_codes(db_, 1);
  // SQLite's enforcement of foreign keys is set per connection. If this fails, the destructor
  // won't run, so the handle is closed here.
  try {
    executeScript("PRAGMA foreign_keys = ON");
  } catch (...) {
    sqlite3_close_v2(db_);
    throw;
  }
}

Connection::~Connection() {
  // Finalises the cached statements first; with statements left, sqlite3_close_v2 would put off
  // the real closing.
  cache_.clear();
  sqlite3_close_v2(db_);
}

void Connection::execute(std::string_view sql, const Arguments& arguments) {
  CachedStatement statement(*this, sql);
  statement->bind(arguments);
  while (statement->step()) {
  }
}

void Connection::executeScript(std::string_view sql) {
  // Statements one by one, so that each is prepared (and its tables recorded) on its own.
  rowNote_.reset();
  std::string remaining(sql);
  const char* cursor = remaining.c_str();
  while (*cursor) {
    // The probe only finds where the next statement ends. It is prepared after the earlier ones
    // ran, so it can use a table they created.
    sqlite3_stmt* probe = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, cursor, -1, &probe, &tail);
    if (rc != SQLITE_OK) throwError(db_, rc, cursor);
    std::string single(cursor, static_cast<std::size_t>(tail - cursor));
    sqlite3_finalize(probe);
    // Advances before the `continue`, or a trailing comment would loop forever.
    cursor = tail;
    if (!probe) continue;  // white space or a comment
    Statement statement(db_, single);
    const auto before = totalChanges();
    while (statement.step()) {
    }
    record(statement.access(), before, std::nullopt);
  }
}

std::int64_t Connection::totalChanges() const { return sqlite3_total_changes64(db_); }

void Connection::noteRows(std::string table, std::span<const std::int64_t> ids) {
  // Copies the ids, so the caller's span may end before the statement runs. A second call replaces
  // a note not yet used.
  rowNote_ = RowNote{std::move(table), std::vector<std::int64_t>(ids.begin(), ids.end())};
}

void Connection::record(const TableAccess& access, std::int64_t totalChangesBefore,
                        const std::optional<RowNote>& note) {
  if (!recorder_) return;
  for (const auto& [table, columns] : access.read) recorder_->read[table].insert(columns.begin(), columns.end());
  // Schema changes are added before the count is compared, because creating a table doesn't raise
  // it.
  addChanges(recorder_->written, access.written);
  // A statement that changed no row directly fired no trigger and no foreign-key action either.
  if (totalChanges() == totalChangesBefore) return;
  // After `noteRows("t", {3, 5})`, an update of column `a` in `t` adds columns {a} and rows {3,
  // 5}; without the note the rows are unknown. A plain insert has no columns and keeps its empty,
  // known id set.
  for (const auto& [table, change] : access.rowsWritten) {
    TableChange made = change;
    // The note names the rows of its own table; a trigger's updates of others stay unknown.
    if (!made.columns.empty()) {
      if (note && note->table == table)
        made.updatedRows = std::set<std::int64_t>(note->ids.begin(), note->ids.end());
      else
        made.updatedRows.reset();
    }
    recorder_->written[table].add(made);
  }
}

std::int64_t Connection::lastInsertRowID() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

Connection::CachedStatement::CachedStatement(Connection& connection, std::string_view sql)
    : connection_(connection),
      totalChangesBefore_(connection.totalChanges()),
      note_(std::exchange(connection.rowNote_, std::nullopt)) {
  // If preparing throws, the slot stays empty and the next call with this SQL tries again.
  auto& slot = connection.cache_[std::string(sql)];
  if (!slot) slot = std::make_unique<Statement>(connection.db_, sql);
  if (slot->inUse_) {
    owned_ = std::make_unique<Statement>(connection.db_, sql);
    statement_ = owned_.get();
  } else {
    statement_ = slot.get();
  }
  statement_->inUse_ = true;
}

// Runs also when binding, stepping or a row callback throws, so the statement is free again and
// its reads are still recorded.
Connection::CachedStatement::~CachedStatement() {
  statement_->reset();
  statement_->inUse_ = false;
  connection_.record(statement_->access_, totalChangesBefore_, note_);
}

}  // namespace pelvaro
