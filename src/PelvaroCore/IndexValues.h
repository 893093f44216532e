#pragma once

#include <optional>
#include <string>

#include "Platform/DatabaseConnection.h"

namespace pelvaro {

// A value in an index at the current schema that this program cannot read as
// it reads its own: a case of an enumeration it does not know, a date not in
// the stored form ("yyyy-MM-dd HH:mm:ss.SSS"), a boolean other than 0 and 1, a
// value of the wrong type, a NULL where a value is required, a rotation other
// than a quarter turn, or a reference to a row that does not exist.
struct IndexValueProblem {
  std::string table;
  std::string column;  // empty for a reference to no row
  std::string value;   // the value as text, cut to a few dozen characters

  // German, for the user: what is wrong and where.
  std::string description() const;
  friend bool operator==(const IndexValueProblem&, const IndexValueProblem&) = default;
};

// Reads every row of every table of the index and returns the first value it
// cannot read, or nothing when all are readable. Foreign keys are checked with
// SQLite's own check.
std::optional<IndexValueProblem> findUnreadableValue(Connection& connection);

}  // namespace pelvaro
