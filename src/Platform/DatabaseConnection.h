#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/DatabaseValue.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pelvaro {

// What the commits since some point changed in one table: rows inserted or
// deleted (or the table made, altered or dropped), and the columns updated,
// with the ids of the updated rows while every update of the table named them
// (`Connection::noteRows`). Observations compare it with the columns they read,
// and a fetch may re-read only the rows named.
struct TableChange {
  // Beyond this many ids the rows are no longer told one by one.
  static constexpr std::size_t kMaxNotedRows = 20000;

  bool rows = false;
  std::set<std::string> columns;
  std::optional<std::set<std::int64_t>> updatedRows = std::set<std::int64_t>{};  // none: not known

  void add(const TableChange& other);
  friend bool operator==(const TableChange&, const TableChange&) = default;
};

// Changes by table.
using DatabaseChanges = std::map<std::string, TableChange>;
void addChanges(DatabaseChanges& into, const DatabaseChanges& more);

// The tables and columns a run of statements read and wrote, for observation.
// A table read without any of its columns (a count of its rows) has the empty
// column name. A statement that inserts, updates or deletes rows
// (`rowsWritten` at its preparation) counts as writing only in a run that
// changed a row: an update that matched nothing wakes no observation.
struct TableAccess {
  std::map<std::string, std::set<std::string>> read;
  DatabaseChanges written;
  DatabaseChanges rowsWritten;
};

// One prepared statement. At preparation it records which tables it reads and
// writes. Binding replaces all arguments; destruction finalises it.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(const Arguments& arguments);
  bool step();  // true while a row is available
  void reset();

  int columnCount() const;
  std::optional<int> columnIndex(std::string_view name) const;
  Value column(int index) const;
  // The column's text in SQLite's own buffer (valid until the next step), or
  // nothing when the column holds no text.
  std::optional<std::string_view> columnText(int index) const;
  // The column's integer, or nothing when the column holds no integer.
  std::optional<std::int64_t> columnInteger(int index) const;

  const TableAccess& access() const { return access_; }
  std::string_view sql() const { return sql_; }

 private:
  friend class Connection;
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
  TableAccess access_;
  mutable std::unordered_map<std::string, int> columnIndexes_;
  bool inUse_ = false;
};

// The current row of a running statement. Columns are read by name or index;
// an optional type reads NULL or a missing column as absent, a required type
// throws DecodingError for either.
class Row {
 public:
  explicit Row(const Statement& statement) : statement_(statement) {}

  template <class T>
  T get(std::string_view column) const {
    auto index = statement_.columnIndex(column);
    if (!index) {
      if constexpr (isOptional<T>)
        return std::nullopt;
      else
        throw DecodingError("missing column: " + std::string(column));
    }
    return get<T>(*index, column);
  }

  template <class T>
  T get(int index) const {
    return get<T>(index, {});
  }

  Value value(int index) const { return statement_.column(index); }
  // The column's text in place (valid until the next row), or nothing when it holds no text.
  std::optional<std::string_view> text(int index) const { return statement_.columnText(index); }
  int columnCount() const { return statement_.columnCount(); }

 private:
  template <class T>
  T get(int index, std::string_view name) const {
    // Integers and texts are read in place: the timeline decodes a date and a state from each
    // of up to a million rows, and copying them cost more than parsing them.
    if constexpr (DecodedFromText<Unwrapped<T>>) {
      if (const auto text = statement_.columnText(index))
        return naming(name, [&] { return ValueDecoder<Unwrapped<T>>::decodeText(*text); });
    } else if constexpr (std::integral<Unwrapped<T>>) {
      if (const auto integer = statement_.columnInteger(index)) return static_cast<Unwrapped<T>>(*integer);
    }
    Value v = statement_.column(index);
    if constexpr (!isOptional<T>) {
      if (v.isNull()) throw DecodingError("NULL in required column " + std::string(name));
    }
    return naming(name, [&] { return ValueDecoder<T>::decode(v); });
  }

  // Runs `decode`, adding the column's name to its error.
  template <class F>
  static auto naming(std::string_view name, F&& decode) {
    try {
      return decode();
    } catch (const DecodingError& e) {
      throw DecodingError(std::string(e.what()) + (name.empty() ? "" : " in column " + std::string(name)));
    }
  }

  const Statement& statement_;
};

// Types read from a row with a static `T fromRow(const Row&)`.
template <class T>
concept RowDecodable = requires(const Row& row) {
  { T::fromRow(row) } -> std::same_as<T>;
};

// One SQLite connection with a statement cache. Not thread-safe: the database
// pool hands a connection to one closure at a time.
class Connection {
 public:
  enum class Mode { readWrite, readOnly, memory };

  Connection(const std::filesystem::path& path, Mode mode);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement to completion.
  void execute(std::string_view sql, const Arguments& arguments = {});
  // Runs several statements separated by semicolons, without arguments.
  void executeScript(std::string_view sql);

  // Calls `onRow` for every result row.
  template <class F>
  void forEachRow(std::string_view sql, const Arguments& arguments, F&& onRow) {
    CachedStatement statement(*this, sql);
    statement->bind(arguments);
    Row row(*statement);
    while (statement->step()) onRow(row);
  }

  // All rows as records (types with fromRow) or as the first column's values.
  template <class T>
  std::vector<T> fetchAll(std::string_view sql, const Arguments& arguments = {}) {
    std::vector<T> result;
    forEachRow(sql, arguments, [&](const Row& row) { result.push_back(decodeRow<T>(row)); });
    return result;
  }

  // The first row, or nothing when there is none.
  template <class T>
  std::optional<T> fetchOne(std::string_view sql, const Arguments& arguments = {}) {
    CachedStatement statement(*this, sql);
    statement->bind(arguments);
    if (!statement->step()) return std::nullopt;
    return decodeRow<T>(Row(*statement));
  }

  // How many distinct statements this connection keeps prepared.
  std::size_t cachedStatementCount() const { return cache_.size(); }

  std::int64_t lastInsertRowID() const;
  int changes() const;
  sqlite3* handle() const { return db_; }

  // While set, every statement this connection runs adds its tables here.
  void setAccessRecorder(TableAccess* recorder) { recorder_ = recorder; }

  // Names the rows of `table` that the next statement updates (its `WHERE`
  // picks them by id), so that an observation can re-read just those. An
  // update of a table without such a note leaves its rows unknown.
  void noteRows(std::string table, std::span<const std::int64_t> ids);

 private:
  struct RowNote {
    std::string table;
    std::vector<std::int64_t> ids;
  };

  // The tables of one run of a statement, for the recorder.
  void record(const TableAccess& access, std::int64_t totalChangesBefore, const std::optional<RowNote>& note);
  std::int64_t totalChanges() const;

  template <class T>
  static T decodeRow(const Row& row) {
    if constexpr (RowDecodable<T>)
      return T::fromRow(row);
    else
      return row.get<T>(0);
  }

  // A statement from the cache, reset and released when it goes out of scope.
  // A statement already running (a query inside a query's callback) gets a fresh copy.
  class CachedStatement {
   public:
    CachedStatement(Connection& connection, std::string_view sql);
    ~CachedStatement();
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
    Statement* operator->() const { return statement_; }
    Statement& operator*() const { return *statement_; }

   private:
    Connection& connection_;
    std::unique_ptr<Statement> owned_;
    Statement* statement_;
    std::int64_t totalChangesBefore_;
    std::optional<RowNote> note_;
  };

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
  TableAccess* recorder_ = nullptr;
  std::optional<RowNote> rowNote_;
};

}  // namespace pelvaro
