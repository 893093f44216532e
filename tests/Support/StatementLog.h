#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Database.h"

namespace pelvaro::testing {

// Records the SQL of every statement that runs on the database's connections
// while it lives; for a one-connection (in-memory) database that is all of them.
class StatementLog {
 public:
  explicit StatementLog(Database& db) : db_(db) {
    db_.write([this](Connection& c) { sqlite3_trace_v2(c.handle(), SQLITE_TRACE_PROFILE, &record, this); });
    clear();  // the commit of the write above
  }
  ~StatementLog() {
    db_.write([](Connection& c) { sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr); });
  }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  // How many statements ran whose text begins with `prefix`.
  int count(std::string_view prefix) const {
    int n = 0;
    for (const auto& sql : statements_) n += sql.starts_with(prefix) ? 1 : 0;
    return n;
  }
  const std::vector<std::string>& statements() const { return statements_; }
  void clear() { statements_.clear(); }

 private:
  // The profile event comes once per finished run of a statement; the start event
  // would come again for every trigger and foreign-key action inside it.
  static int record(unsigned, void* context, void* statement, void*) {
    if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement)))
      static_cast<StatementLog*>(context)->statements_.emplace_back(sql);
    return 0;
  }

  Database& db_;
  std::vector<std::string> statements_;
};

}  // namespace pelvaro::testing
