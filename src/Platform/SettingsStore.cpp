/*
 * Holds settings in memory and lets one background thread carry them to disk as a whole JSON file.
 * Setting a value raises a change counter and wakes the writer, which takes a snapshot under the
 * mutex, writes it unlocked and then records how far it got. Flushing and closing rely on
 * comparing these two counters. The in-memory variant shares only the interface and counts its
 * writes.
 */
#include "Platform/SettingsStore.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "Platform/Log.h"
#include "Platform/Paths.h"

namespace pelvaro {

namespace fs = std::filesystem;

void writeFileAtomically(const fs::path& file, const std::string& contents) {
  // A rename is atomic only within one file system, hence the same folder; the random part keeps
  // concurrent writers apart.
  const fs::path temporary = file.parent_path() / ("." + file.filename().string() + "-" + paths::randomUUID());
  // O_EXCL refuses a name that exists. Mode 0600 lets only the owner read the file, and the rename
  // carries that mode over to the target.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw fs::filesystem_error("open", temporary, std::error_code(errno, std::generic_category()));
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close and unlink may overwrite errno.
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      throw fs::filesystem_error("write", temporary, std::error_code(error, std::generic_category()));
    }
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents.
  const bool synced = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!synced || ::rename(temporary.c_str(), file.c_str()) != 0) {
    const int renameError = synced ? errno : error;
    ::unlink(temporary.c_str());
    throw fs::filesystem_error("rename", temporary, file, std::error_code(renameError, std::generic_category()));
  }
}

namespace {

void writeSettingsFile(const fs::path& file, const std::string& contents) {
  fs::create_directories(file.parent_path());
  writeFileAtomically(file, contents);
}

}  // namespace

JsonSettingsStore::JsonSettingsStore(fs::path file, WriteFile write)
    : file_(std::move(file)), write_(write ? std::move(write) : WriteFile(writeSettingsFile)) {
  std::ifstream in(file_);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, bad text gives a discarded value, which is no object. Valid JSON of
    // another type is dropped too, since values are stored by key.
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (parsed.is_object())
      values_ = std::move(parsed);
    else
      log::warning("Settings", "unreadable settings file ignored: " + file_.string());
  }
  writer_ = std::thread([this] { writeChanges(); });
}

JsonSettingsStore::~JsonSettingsStore() {
  {
    // Set under the mutex so that the writer cannot miss it between testing its condition and
    // going to sleep.
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  // Once the application has ended: the writer writes what is pending, then ends.
  writer_.join();
}

std::optional<nlohmann::json> JsonSettingsStore::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (auto it = values_.find(key); it != values_.end()) return *it;
  return std::nullopt;
}

void JsonSettingsStore::setValue(const std::string& key, const nlohmann::json& value) {
  {
    std::lock_guard lock(mutex_);
    values_[key] = value;
    ++changes_;
  }
  changed_.notify_all();
}

void JsonSettingsStore::flush() {
  std::unique_lock lock(mutex_);
  // Only changes up to this count matter: with 5 asked for, a later sixth change does not prolong
  // the wait.
  const auto asked = changes_;
  changed_.wait(lock, [&] { return written_ >= asked; });
}

void JsonSettingsStore::writeChanges() {
  ::pthread_setname_np(::pthread_self(), "settings");
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return changes_ > written_ || closing_; });
    if (changes_ == written_) return;  // closing with nothing pending
    // The newest values, however many changes they hold; the one writer keeps
    // an older snapshot from ever landing after a newer one.
    const auto taken = changes_;
    // Made under the same lock as `taken`, so text and count belong together; the slow write then
    // runs without blocking readers or setters.
    const auto contents = values_.dump(2) + "\n";
    lock.unlock();
    try {
      write_(file_, contents);
    } catch (const std::exception& error) {
      log::warning("Settings", std::string("settings not saved: ") + error.what());
    }
    lock.lock();
    // Advances after a failed write too, so flush cannot hang; the next change tries again. If
    // `changes_` went from 5 to 7 meanwhile, this stores 5 and the loop writes once more.
    written_ = taken;
    changed_.notify_all();
  }
}

std::optional<nlohmann::json> MemorySettingsStore::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (auto it = values_.find(key); it != values_.end()) return it->second;
  return std::nullopt;
}

void MemorySettingsStore::setValue(const std::string& key, const nlohmann::json& value) {
  std::lock_guard lock(mutex_);
  values_[key] = value;
  ++writes_;
}

}  // namespace pelvaro
