#pragma once

#include <string_view>

namespace pelvaro::log {

enum class Level { debug, info, warning, error };

// Messages at or above this level reach stderr; warnings and errors by default,
// lower levels when PELVARO_LOG is "debug" or "info".
Level threshold();

void write(Level level, std::string_view category, std::string_view message);

inline void debug(std::string_view category, std::string_view message) { write(Level::debug, category, message); }
inline void info(std::string_view category, std::string_view message) { write(Level::info, category, message); }
inline void warning(std::string_view category, std::string_view message) { write(Level::warning, category, message); }
inline void error(std::string_view category, std::string_view message) { write(Level::error, category, message); }

}  // namespace pelvaro::log
