/*
 * Writes messages to stderr, dropping those below a threshold that is read from the environment on
 * first use and then fixed for the process.
 */
#include "Platform/Log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace pelvaro::log {

Level threshold() {
  static const Level level = [] {
    const char* configured = std::getenv("PELVARO_LOG");
    const std::string text = configured ? configured : "";
    if (text == "debug") return Level::debug;
    if (text == "info") return Level::info;
    if (text == "error") return Level::error;
    return Level::warning;
  }();
  return level;
}

void write(Level level, std::string_view category, std::string_view message) {
  // Relies on the enumerators being declared in rising severity; the name table below is indexed
  // by the same order.
  if (level < threshold()) return;
  static std::mutex mutex;
  static constexpr const char* names[] = {"debug", "info", "warning", "error"};
  std::lock_guard lock(mutex);
  // The views need not end in a null character, so their lengths are passed as precisions.
  std::fprintf(stderr, "pelvaro [%.*s] %s: %.*s\n", static_cast<int>(category.size()), category.data(),
               names[static_cast<int>(level)], static_cast<int>(message.size()), message.data());
}

}  // namespace pelvaro::log
