/*
 * Checks an index's contents against rules looked up per column and names the first value that
 * breaks one. For each table, the search reads the schema and gives every column one rule: a
 * specific one from the fixed map if its table and name are there, otherwise one chosen by
 * declared type. It then tests the rows value by value, and only when all tables pass does it look
 * for broken references. The rules keep no state; the map is built once, on first use.
 */
#include "PelvaroCore/IndexValues.h"

#include <functional>
#include <map>
#include <utility>
#include <variant>
#include <vector>

#include "PelvaroCore/OrganizingRecords.h"
#include "PelvaroCore/Records.h"

namespace pelvaro {

namespace {

using ValueRule = std::function<bool(const Value&)>;

// A value that is not text fails before any parsing, so a number in such a column is reported too.
template <class E>
ValueRule knownCase() {
  return [](const Value& value) {
    const auto* text = std::get_if<std::string>(&value.storage());
    return text && fromStoredText(*text, std::type_identity<E>{}).has_value();
  };
}

// The columns whose text is one of an enumeration's cases.
const std::map<std::pair<std::string, std::string>, ValueRule>& enumerationColumns() {
  static const std::map<std::pair<std::string, std::string>, ValueRule> columns{
      {{"sources", "kind"}, knownCase<SourceKind>()},
      {{"assets", "state"}, knownCase<AnalysisState>()},
      {{"face_assignments", "origin"}, knownCase<AssignmentOrigin>()},
      {{"albums", "kind"}, knownCase<AlbumKind>()},
      {{"assets", "rotation"},
       [](const Value& value) {
         // This rule replaces the one for the declared type, so it tests for an integer itself: 45
         // fails, and so does the text "90".
         const auto* degrees = std::get_if<std::int64_t>(&value.storage());
         return degrees && (*degrees == 0 || *degrees == 90 || *degrees == 180 || *degrees == 270);
       }},
  };
  return columns;
}

// What a column of the declared type holds when the index wrote it.
ValueRule ruleOfDeclaredType(const std::string& type) {
  // Only the tag's type matters; its value is never looked at.
  const auto holds = [](auto tag) {
    return [](const Value& value) { return std::holds_alternative<decltype(tag)>(value.storage()); };
  };
  if (type == "INTEGER") return holds(std::int64_t{});
  if (type == "TEXT") return holds(std::string{});
  if (type == "BLOB") return holds(Blob{});
  // A whole number may be stored as an integer, so 3 passes as well as 3.0.
  if (type == "DOUBLE")
    return [](const Value& value) {
      return std::holds_alternative<double>(value.storage()) || std::holds_alternative<std::int64_t>(value.storage());
    };
  if (type == "BOOLEAN")
    return [](const Value& value) {
      const auto* flag = std::get_if<std::int64_t>(&value.storage());
      return flag && (*flag == 0 || *flag == 1);
    };
  if (type == "DATETIME")
    return [](const Value& value) {
      // Only the one stored form: dates are compared and sorted as text.
      const auto* text = std::get_if<std::string>(&value.storage());
      if (!text) return false;
      const auto date = parseDatabaseDate(*text);
      // Parsing alone is not enough: "2024-05-01 10:00:00" parses but is written back with ".000",
      // so it differs and fails.
      return date && formatDatabaseDate(*date) == *text;
    };
  // Type names are compared exactly; a column of any other declared type accepts every value.
  return [](const Value&) { return true; };
}

std::string shownValue(const Value& value) {
  constexpr std::size_t kShownCharacters = 40;
  const auto cut = [](std::string text) {
    if (text.size() > kShownCharacters) {
      text.resize(kShownCharacters);
      // Never end inside a UTF-8 sequence.
      while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
      // The loop above removed continuation bytes; this removes the lead byte they belonged to.
      // With 39 ASCII letters before a two-byte "ä", the cut at 40 leaves only its lead byte, and
      // 39 letters remain.
      if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
      text += "…";
    }
    return text;
  };
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return "NULL";
        else if constexpr (std::is_same_v<T, std::string>)
          return cut(v);
        else if constexpr (std::is_same_v<T, Blob>)
          return std::to_string(v.size()) + " Bytes";
        else
          return std::to_string(v);
      },
      value.storage());
}

// A table name cannot be bound as a parameter, so it is quoted for the SQL text, with inner quotes
// doubled: a"b becomes "a""b".
std::string quotedName(const std::string& name) {
  std::string quoted = "\"";
  for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + '"';
}

struct ColumnCheck {
  std::string name;
  bool required = false;
  ValueRule rule;
};

}  // namespace

std::string IndexValueProblem::description() const {
  if (column.empty()) return "Ein Eintrag der Tabelle „" + table + "“ verweist auf einen Eintrag, den es nicht gibt.";
  return "In der Tabelle „" + table + "“ steht in der Spalte „" + column + "“ der Wert „" + value +
         "“, den Pelvaro nicht kennt.";
}

std::optional<IndexValueProblem> findUnreadableValue(Connection& connection) {
  // The fixed order makes the reported problem the same on each run over unchanged data.
  const auto tables = connection.fetchAll<std::string>(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
      "AND name <> 'schema_migrations' ORDER BY name");
  for (const auto& table : tables) {
    std::vector<ColumnCheck> columns;
    connection.forEachRow("SELECT name, type, \"notnull\" FROM pragma_table_info(?)", {table}, [&](const Row& row) {
      const auto name = row.get<std::string>(0);
      const auto special = enumerationColumns().find({table, name});
      columns.push_back(
          {name, row.get<std::int64_t>(2) != 0,
           special != enumerationColumns().end() ? special->second : ruleOfDeclaredType(row.get<std::string>(1))});
    });
    std::optional<IndexValueProblem> problem;
    connection.forEachRow("SELECT * FROM " + quotedName(table), {}, [&](const Row& row) {
      // The callback cannot end the walk, so later rows are passed over and the first problem
      // stays.
      if (problem) return;
      // Values and rules are paired by position, both in the table's column order.
      for (int i = 0; i < row.columnCount() && i < static_cast<int>(columns.size()); ++i) {
        const auto value = row.value(i);
        // NULL is decided by the column's NOT NULL flag alone and never reaches the rule.
        if (value.isNull() ? !columns[i].required : columns[i].rule(value)) continue;
        problem = IndexValueProblem{table, columns[i].name, shownValue(value)};
        return;
      }
    });
    if (problem) return problem;
  }
  std::optional<IndexValueProblem> dangling;
  connection.forEachRow("PRAGMA foreign_key_check", {}, [&](const Row& row) {
    // The check's first result column is the table holding the reference; the empty column name
    // selects the other sentence in the description.
    if (!dangling) dangling = IndexValueProblem{row.get<std::string>(0), {}, {}};
  });
  return dangling;
}

}  // namespace pelvaro
