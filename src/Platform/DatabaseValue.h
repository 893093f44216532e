#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "Platform/Date.h"

namespace pelvaro {

using Blob = std::vector<std::uint8_t>;

// An enumeration stored as the text of its case name provides these two functions,
// found by argument-dependent lookup:
//   std::string_view storedText(E value);
//   std::optional<E> fromStoredText(std::string_view text, std::type_identity<E>);
template <class E>
concept StoredTextEnum = requires(E e, std::string_view text) {
  { storedText(e) } -> std::convertible_to<std::string_view>;
  { fromStoredText(text, std::type_identity<E>{}) } -> std::same_as<std::optional<E>>;
};

// A failure of SQLite itself: the message, the primary and the extended result code.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(int code, int extendedCode, const std::string& message, int systemError = 0)
      : std::runtime_error(message), code_(code), extendedCode_(extendedCode), systemError_(systemError) {}
  int code() const { return code_; }
  int extendedCode() const { return extendedCode_; }
  // The operating system's error number behind an I/O failure, or 0.
  int systemError() const { return systemError_; }
  // SQLite's "database or disk is full", or an I/O failure for want of space.
  bool diskFull() const;

 private:
  int code_;
  int extendedCode_;
  int systemError_;
};

// A stored value that cannot become the requested type: NULL or a missing column
// for a required field, an enumeration text that matches no case, a malformed date.
class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One SQLite value, as bound to a statement or read from a column. Dates become
// their database text, booleans 0 and 1, enumerations their stored text, and an
// absent optional NULL.
class Value {
 public:
  using Storage = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : storage_(std::int64_t{b ? 1 : 0}) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I i) : storage_(static_cast<std::int64_t>(i)) {}
  Value(double d) : storage_(d) {}
  Value(std::string s) : storage_(std::move(s)) {}
  Value(std::string_view s) : storage_(std::string(s)) {}
  Value(const char* s) : storage_(std::string(s)) {}
  Value(Blob b) : storage_(std::move(b)) {}
  Value(Date date) : storage_(formatDatabaseDate(date)) {}
  template <StoredTextEnum E>
  Value(E e) : storage_(std::string(storedText(e))) {}
  template <class T>
  Value(const std::optional<T>& optional) {
    if (optional) *this = Value(*optional);
  }

  bool isNull() const { return std::holds_alternative<std::monostate>(storage_); }
  const Storage& storage() const { return storage_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage storage_;
};

using Arguments = std::vector<Value>;

// How a column value becomes a C++ value. Specialised for the supported types.
template <class T>
struct ValueDecoder;

template <std::integral I>
struct ValueDecoder<I> {
  static I decode(const Value& v) {
    if (auto* i = std::get_if<std::int64_t>(&v.storage())) return static_cast<I>(*i);
    if (auto* d = std::get_if<double>(&v.storage())) return static_cast<I>(*d);
    throw DecodingError("expected an integer");
  }
};

template <>
struct ValueDecoder<double> {
  static double decode(const Value& v) {
    if (auto* d = std::get_if<double>(&v.storage())) return *d;
    if (auto* i = std::get_if<std::int64_t>(&v.storage())) return static_cast<double>(*i);
    throw DecodingError("expected a number");
  }
};

template <>
struct ValueDecoder<std::string> {
  static std::string decode(const Value& v) {
    if (auto* s = std::get_if<std::string>(&v.storage())) return *s;
    if (auto* i = std::get_if<std::int64_t>(&v.storage())) return std::to_string(*i);
    if (auto* b = std::get_if<Blob>(&v.storage())) return std::string(b->begin(), b->end());
    throw DecodingError("expected a text");
  }
};

template <>
struct ValueDecoder<Blob> {
  static Blob decode(const Value& v) {
    if (auto* b = std::get_if<Blob>(&v.storage())) return *b;
    if (auto* s = std::get_if<std::string>(&v.storage())) return Blob(s->begin(), s->end());
    throw DecodingError("expected bytes");
  }
};

// Dates and enumerations are stored as text; `decodeText` reads them from a
// column's text in place, without copying it into a Value first.
template <>
struct ValueDecoder<Date> {
  static Date decode(const Value& v) {
    if (auto* s = std::get_if<std::string>(&v.storage())) return decodeText(*s);
    throw DecodingError("expected a date");
  }
  static Date decodeText(std::string_view text) {
    if (auto date = parseDatabaseDate(text)) return *date;
    throw DecodingError("malformed date: " + std::string(text));
  }
};

template <StoredTextEnum E>
struct ValueDecoder<E> {
  static E decode(const Value& v) {
    auto* s = std::get_if<std::string>(&v.storage());
    if (!s) throw DecodingError("expected an enumeration text");
    return decodeText(*s);
  }
  static E decodeText(std::string_view text) {
    if (auto e = fromStoredText(text, std::type_identity<E>{})) return *e;
    throw DecodingError("unknown case: " + std::string(text));
  }
};

template <class T>
concept DecodedFromText = requires(std::string_view text) {
  { ValueDecoder<T>::decodeText(text) } -> std::same_as<T>;
};

template <class T>
struct ValueDecoder<std::optional<T>> {
  static std::optional<T> decode(const Value& v) {
    if (v.isNull()) return std::nullopt;
    return ValueDecoder<T>::decode(v);
  }
};

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

// The type an optional holds, or the type itself.
template <class T>
struct UnwrappedOptional {
  using type = T;
};
template <class T>
struct UnwrappedOptional<std::optional<T>> {
  using type = T;
};
template <class T>
using Unwrapped = typename UnwrappedOptional<T>::type;

}  // namespace pelvaro
