#include "Platform/Database.h"

#include <sqlite3.h>
#include <time.h>

#include <algorithm>

namespace pelvaro {

namespace {

// Ends a transaction the closure left open: commit on success, rollback on failure.
void runInTransaction(Connection& connection, std::string_view begin, const std::function<void(Connection&)>& body) {
  connection.execute(begin);
  try {
    body(connection);
  } catch (...) {
    if (!sqlite3_get_autocommit(connection.handle())) connection.executeScript("ROLLBACK");
    throw;
  }
  connection.execute("COMMIT");
}

}  // namespace

Database::~Database() = default;

void Database::runRead(const std::function<void(Connection&)>& body) {
  withReader([&](Connection& connection) { runInTransaction(connection, "BEGIN DEFERRED", body); });
}

void Database::runWrite(const std::function<void(Connection&)>& body, bool transaction) {
  if (writingThread_ == std::this_thread::get_id())
    throw std::logic_error("a database write must not start another write");
  withWriter([&](Connection& connection) {
    writingThread_ = std::this_thread::get_id();
    TableAccess access;
    connection.setAccessRecorder(&access);
    struct Restore {
      Connection& c;
      std::atomic<std::thread::id>& t;
      ~Restore() {
        c.setAccessRecorder(nullptr);
        t = std::thread::id{};
      }
    } restore{connection, writingThread_};
    if (transaction)
      runInTransaction(connection, "BEGIN IMMEDIATE", body);
    else
      body(connection);
    if (!access.written.empty()) committed(access.written, connection);
  });
}

void Database::committed(const std::set<std::string>& writtenTables, Connection& writer) {
  std::lock_guard lock(observationsMutex_);
  if (observations_.empty()) return;
  const auto tables = withCascades(writtenTables, writer);
  for (auto* observation : observations_) observation->tablesChanged(tables);
}

std::set<std::string> Database::withCascades(const std::set<std::string>& tables, Connection& writer) {
  const auto version = writer.fetchOne<std::int64_t>("PRAGMA schema_version").value_or(0);
  if (version != cascadesSchemaVersion_) {
    cascades_.clear();
    const auto names = writer.fetchAll<std::string>(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    for (const auto& child : names) {
      writer.forEachRow(
          "SELECT \"table\", on_update, on_delete FROM pragma_foreign_key_list(?)", {child}, [&](const Row& row) {
            auto acts = [](const std::string& action) { return action != "NO ACTION" && action != "RESTRICT"; };
            if (acts(row.get<std::string>(1)) || acts(row.get<std::string>(2)))
              cascades_[row.get<std::string>(0)].insert(child);
          });
    }
    cascadesSchemaVersion_ = version;
  }
  std::set<std::string> result = tables;
  std::vector<std::string> pending(tables.begin(), tables.end());
  while (!pending.empty()) {
    const std::string table = std::move(pending.back());
    pending.pop_back();
    if (auto it = cascades_.find(table); it != cascades_.end()) {
      for (const auto& child : it->second)
        if (result.insert(child).second) pending.push_back(child);
    }
  }
  return result;
}

void Database::addObservation(DatabaseObservation* observation) {
  std::lock_guard lock(observationsMutex_);
  observations_.push_back(observation);
}

void Database::removeObservation(DatabaseObservation* observation) {
  std::lock_guard lock(observationsMutex_);
  std::erase(observations_, observation);
}

void Database::backup(const std::filesystem::path& destination) {
  // A reader, so that writers go on while a large index is copied.
  withReader([&](Connection& source) {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    Connection target(destination, Connection::Mode::readWrite);
    sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
    if (!backup)
      throw DatabaseError(sqlite3_errcode(target.handle()), sqlite3_extended_errcode(target.handle()),
                          sqlite3_errmsg(target.handle()));
    const int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) throw DatabaseError(rc & 0xff, rc, std::string("backup failed: ") + sqlite3_errstr(rc));
    // The copy is a standalone file: no write-ahead log beside it.
    target.executeScript("PRAGMA journal_mode = DELETE");
  });
}

// DatabasePool

DatabasePool::DatabasePool(const std::filesystem::path& path, int readerCount)
    : path_(path), readerCount_(std::max(1, readerCount)) {
  writer_ = std::make_unique<Connection>(path_, Connection::Mode::readWrite);
  writer_->executeScript("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL");
  sqlite3_busy_timeout(writer_->handle(), 10000);
}

DatabasePool::~DatabasePool() {
  std::lock_guard lock(readersMutex_);
  idleReaders_.clear();
}

void DatabasePool::withWriter(const std::function<void(Connection&)>& body) {
  std::lock_guard lock(writerMutex_);
  body(*writer_);
}

void DatabasePool::withReader(const std::function<void(Connection&)>& body) {
  std::unique_ptr<Connection> reader;
  {
    std::unique_lock lock(readersMutex_);
    readerReturned_.wait(lock, [&] { return !idleReaders_.empty() || openReaders_ < readerCount_; });
    if (!idleReaders_.empty()) {
      reader = std::move(idleReaders_.back());
      idleReaders_.pop_back();
    } else {
      ++openReaders_;
    }
  }
  if (!reader) {
    try {
      reader = std::make_unique<Connection>(path_, Connection::Mode::readOnly);
      sqlite3_busy_timeout(reader->handle(), 10000);
    } catch (...) {
      std::lock_guard lock(readersMutex_);
      --openReaders_;
      readerReturned_.notify_one();
      throw;
    }
  }
  struct GiveBack {
    DatabasePool& pool;
    std::unique_ptr<Connection>& reader;
    ~GiveBack() {
      std::lock_guard lock(pool.readersMutex_);
      pool.idleReaders_.push_back(std::move(reader));
      pool.readerReturned_.notify_one();
    }
  } giveBack{*this, reader};
  body(*reader);
}

// DatabaseQueue

DatabaseQueue::DatabaseQueue() : connection_(std::make_unique<Connection>("", Connection::Mode::memory)) {}

DatabaseQueue::DatabaseQueue(const std::filesystem::path& path)
    : connection_(std::make_unique<Connection>(path, Connection::Mode::readWrite)) {}

DatabaseQueue::~DatabaseQueue() = default;

void DatabaseQueue::withReader(const std::function<void(Connection&)>& body) {
  std::lock_guard lock(mutex_);
  body(*connection_);
}

void DatabaseQueue::withWriter(const std::function<void(Connection&)>& body) {
  std::lock_guard lock(mutex_);
  body(*connection_);
}

// DatabaseObservation

DatabaseObservation::DatabaseObservation(Database& database, Fetch fetch, Deliver deliver,
                                         std::function<void(std::exception_ptr)> onError,
                                         std::chrono::milliseconds spacing)
    : database_(database),
      fetch_(std::move(fetch)),
      deliver_(std::move(deliver)),
      onError_(std::move(onError)),
      spacing_(spacing) {
  database_.addObservation(this);
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

DatabaseObservation::~DatabaseObservation() {
  database_.removeObservation(this);
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void DatabaseObservation::tablesChanged(const std::set<std::string>& tables) {
  std::lock_guard lock(mutex_);
  if (dirty_) return;
  bool touches = !region_.has_value();
  if (!touches)
    touches = std::any_of(tables.begin(), tables.end(), [&](const std::string& t) { return region_->contains(t); });
  if (touches) {
    dirty_ = true;
    wake_.notify_one();
  }
}

namespace {

// The processor time of the calling thread: a fetch that waits (for a reader,
// or for another read it depends on) costs nothing while it waits.
std::chrono::nanoseconds threadTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

void DatabaseObservation::run(std::stop_token stop) {
  // A slow fetch keeps its thread busy for at most a fifth of the time.
  constexpr int kIdleShare = 5;
  auto nextFetch = std::chrono::steady_clock::time_point{};
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [&] { return dirty_; })) return;
      // The commits that arrive until the next fetch is due are answered by it.
      wake_.wait_until(lock, stop, nextFetch, [] { return false; });
      if (stop.stop_requested()) return;
      dirty_ = false;
      region_.reset();
    }
    const auto started = std::chrono::steady_clock::now();
    const auto cost = threadTime();
    if (!fetch(stop)) return;
    if (spacing_.count() > 0)
      nextFetch = started + std::max<std::chrono::steady_clock::duration>(spacing_, kIdleShare * (threadTime() - cost));
  }
}

// Runs one fetch and hands on its result or failure; false when stopped.
bool DatabaseObservation::fetch(std::stop_token stop) {
  TableAccess access;
  try {
    database_.read([&](Connection& connection) {
      connection.setAccessRecorder(&access);
      struct Restore {
        Connection& c;
        ~Restore() { c.setAccessRecorder(nullptr); }
      } restore{connection};
      fetch_(connection);
    });
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      region_ = access.read;
    }
    if (stop.stop_requested()) return false;
    if (onError_) onError_(std::current_exception());
    return true;
  }
  {
    std::lock_guard lock(mutex_);
    region_ = access.read;
  }
  if (stop.stop_requested()) return false;
  deliver_();
  return true;
}

}  // namespace pelvaro
