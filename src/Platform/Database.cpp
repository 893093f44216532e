#include "Platform/Database.h"

#include <pthread.h>
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <utility>

#include "Platform/Log.h"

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

thread_local int threadPermits = 0;
std::atomic<std::uint64_t> refusedCount{0};

}  // namespace

Database::ThreadPermit::ThreadPermit() { ++threadPermits; }

Database::ThreadPermit::~ThreadPermit() { --threadPermits; }

bool Database::refusesThreads() {
#ifdef PELVARO_REFUSE_GUI_THREAD
  return true;
#else
  return false;
#endif
}

std::uint64_t Database::refusedAccesses() { return refusedCount; }

void Database::refuseOnGuiThread() const {
#ifdef PELVARO_REFUSE_GUI_THREAD
  if (threadPermits > 0 || refusedThread_.load() != std::this_thread::get_id()) return;
  ++refusedCount;
  log::error("Database", "the index was used on the GUI thread");
  throw std::logic_error("the index must not be used on the GUI thread");
#endif
}

std::optional<TableChange> updatesOnly(const ObservedChanges& changes, std::string_view table,
                                       std::initializer_list<std::string_view> columns) {
  if (!changes) return std::nullopt;
  TableChange found;
  for (const auto& [name, change] : *changes) {
    if (name != table || change.rows) return std::nullopt;
    for (const auto& column : change.columns)
      if (std::find(columns.begin(), columns.end(), column) == columns.end()) return std::nullopt;
    found = change;
  }
  return found;
}

Database::~Database() = default;

void Database::runRead(const std::function<void(Connection&)>& body) {
  refuseOnGuiThread();
  withReader([&](Connection& connection) { runInTransaction(connection, "BEGIN DEFERRED", body); });
}

void Database::runWrite(const std::function<void(Connection&)>& body, bool transaction) {
  refuseOnGuiThread();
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

void Database::committed(const DatabaseChanges& written, Connection& writer) {
  std::lock_guard lock(observationsMutex_);
  const auto changes = withCascades(written, writer);
  for (const auto& [table, change] : changes) ++tableWrites_[table];
  for (auto* observation : observations_) observation->changed(changes);
}

std::uint64_t Database::writesTo(std::initializer_list<std::string_view> tables) {
  std::lock_guard lock(observationsMutex_);
  std::uint64_t count = 0;
  for (const auto table : tables)
    if (const auto found = tableWrites_.find(table); found != tableWrites_.end()) count += found->second;
  return count;
}

DatabaseChanges Database::withCascades(const DatabaseChanges& written, Connection& writer) {
  const auto version = writer.fetchOne<std::int64_t>("PRAGMA schema_version").value_or(0);
  if (version != cascadesSchemaVersion_) {
    cascades_.clear();
    const auto names = writer.fetchAll<std::string>(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    for (const auto& child : names) {
      writer.forEachRow("SELECT \"table\", \"to\", on_update, on_delete FROM pragma_foreign_key_list(?)", {child},
                        [&](const Row& row) {
                          auto acts = [](const std::string& action) {
                            return action != "NO ACTION" && action != "RESTRICT";
                          };
                          const bool onUpdate = acts(row.get<std::string>(2));
                          const bool onDelete = acts(row.get<std::string>(3));
                          if (onUpdate || onDelete)
                            cascades_[row.get<std::string>(0)].push_back(
                                {child, row.get<std::optional<std::string>>(1), onDelete, onUpdate});
                        });
    }
    cascadesSchemaVersion_ = version;
  }
  // A child changed by an action counts as changed throughout: its rows are
  // deleted, or its key columns set.
  DatabaseChanges result = written;
  std::vector<std::string> pending;
  for (const auto& [table, change] : written) pending.push_back(table);
  while (!pending.empty()) {
    const std::string table = std::move(pending.back());
    pending.pop_back();
    const auto found = cascades_.find(table);
    if (found == cascades_.end()) continue;
    const TableChange change = result[table];
    for (const auto& cascade : found->second) {
      const bool keyUpdated = cascade.onUpdate && !change.columns.empty() &&
                              (!cascade.parentColumn || change.columns.contains(*cascade.parentColumn));
      if (!(cascade.onDelete && change.rows) && !keyUpdated) continue;
      auto& child = result[cascade.child];
      if (child.rows) continue;
      child.rows = true;
      pending.push_back(cascade.child);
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
  refuseOnGuiThread();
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

// Runs the checkpoints the writer's commits ask for, one at a time, on its own
// connection; requests made meanwhile make one more. Passive, copying what no
// reader still needs without waiting for a reader or the writer, unless the
// log has grown to `kTruncatedFromPages`.
class DatabasePool::Checkpointer {
 public:
  explicit Checkpointer(std::filesystem::path path) : path_(std::move(path)) {}
  ~Checkpointer() { stop(); }
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Ends the thread once its checkpoint under way has ended; later requests
  // are refused.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // From the writer's commit, with the log `pages` long; returns at once. False
  // when checkpoints cannot run here, and the writer is to run its own.
  bool request(int pages) noexcept {
    std::lock_guard lock(mutex_);
    if (failed_ || stopping_) return false;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& error) {
        log::warning("Database", std::string("checkpoints run in the commits: ") + error.what());
        failed_ = true;
        return false;
      }
    }
    requested_ = true;
    longestLog_ = std::max(longestLog_, pages);
    wake_.notify_all();
    return true;
  }

  std::uint64_t finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  bool waitFor(std::uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, timeout, [&] { return finished_ >= count; });
  }

 private:
  void run() {
    std::unique_ptr<Connection> connection;
    while (true) {
      int mode = SQLITE_CHECKPOINT_PASSIVE;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return requested_ || stopping_; });
        if (stopping_) return;
        requested_ = false;
        if (longestLog_ >= kTruncatedFromPages) mode = SQLITE_CHECKPOINT_TRUNCATE;
        longestLog_ = 0;
      }
      try {
        if (!connection) {
          connection = std::make_unique<Connection>(path_, Connection::Mode::readWrite);
          // How long a cutting checkpoint waits for reads (a backup's is long)
          // while it holds the writer.
          sqlite3_busy_timeout(connection->handle(), 1000);
          // A new connection finds the log only once it reads the file.
          connection->fetchOne<std::string>("PRAGMA journal_mode");
          connection->fetchOne<std::int64_t>("PRAGMA journal_size_limit = " + std::to_string(kLogBytesKept));
        }
        const int rc = sqlite3_wal_checkpoint_v2(connection->handle(), nullptr, mode, nullptr, nullptr);
        // Busy: another connection's checkpoint ran meanwhile, or a read went
        // on longer than the wait; the next commit asks again.
        if (rc != SQLITE_OK && rc != SQLITE_BUSY)
          log::warning("Database", std::string("checkpoint failed: ") + sqlite3_errmsg(connection->handle()));
      } catch (const std::exception& error) {
        log::warning("Database", std::string("checkpoints run in the commits: ") + error.what());
        std::lock_guard lock(mutex_);
        failed_ = true;
        return;
      }
      std::lock_guard lock(mutex_);
      ++finished_;
      wake_.notify_all();
    }
  }

  const std::filesystem::path path_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  bool requested_ = false;
  int longestLog_ = 0;  // pages of the log at the requests since the last checkpoint began
  bool stopping_ = false;
  bool failed_ = false;
  std::uint64_t finished_ = 0;
  std::thread thread_;
};

DatabasePool::DatabasePool(const std::filesystem::path& path, int readerCount)
    : path_(path), readerCount_(std::max(1, readerCount)), checkpointer_(std::make_unique<Checkpointer>(path)) {
  writer_ = std::make_unique<Connection>(path_, Connection::Mode::readWrite);
  writer_->executeScript("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = " +
                         std::to_string(kLogBytesKept));
  sqlite3_busy_timeout(writer_->handle(), 10000);
  // In place of SQLite's own checkpoint after a commit.
  sqlite3_wal_hook(
      writer_->handle(),
      [](void* checkpointer, sqlite3* db, const char* name, int pages) {
        if (pages >= kLogPages && !static_cast<Checkpointer*>(checkpointer)->request(pages))
          sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
      },
      checkpointer_.get());
}

void DatabasePool::truncateLog() {
  // The thread's checkpoint under way would make this one fail as busy.
  checkpointer_->stop();
  std::unique_lock lock(writerMutex_, kEndWait);
  if (!lock.owns_lock()) {
    log::warning("Database", "log not cut at the end: a write went on");
    return;
  }
  sqlite3_busy_timeout(writer_->handle(), static_cast<int>(kEndWait.count()));
  if (sqlite3_wal_checkpoint_v2(writer_->handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK)
    log::warning("Database", std::string("log not cut at the end: ") + sqlite3_errmsg(writer_->handle()));
  sqlite3_busy_timeout(writer_->handle(), 10000);
}

std::uint64_t DatabasePool::checkpointsEnded() { return checkpointer_->finished(); }

DatabasePool::~DatabasePool() {
  sqlite3_wal_hook(writer_->handle(), nullptr, nullptr);
  checkpointer_.reset();
  std::lock_guard lock(readersMutex_);
  idleReaders_.clear();
}

bool DatabasePool::waitForCheckpoints(std::uint64_t count, std::chrono::milliseconds timeout) {
  return checkpointer_->waitFor(count, timeout);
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

namespace {

// The changes of the tables and columns in `region`.
DatabaseChanges seenBy(const std::map<std::string, std::set<std::string>>& region, const DatabaseChanges& changes) {
  DatabaseChanges seen;
  for (const auto& [table, change] : changes) {
    const auto read = region.find(table);
    if (read == region.end()) continue;
    TableChange kept = change;
    std::erase_if(kept.columns, [&](const std::string& column) { return !read->second.contains(column); });
    if (kept.columns.empty()) kept.updatedRows = std::set<std::int64_t>{};
    if (kept.rows || !kept.columns.empty()) seen.emplace(table, std::move(kept));
  }
  return seen;
}

}  // namespace

void DatabaseObservation::changed(const DatabaseChanges& changes) {
  std::lock_guard lock(mutex_);
  if (!dirty_ && region_) {
    const auto touches = [&](const auto& entry) {
      const auto& [table, change] = entry;
      const auto read = region_->find(table);
      if (read == region_->end()) return false;
      if (change.rows) return true;
      // The empty name: rows counted without a column, which an update leaves as they are.
      return std::any_of(change.columns.begin(), change.columns.end(),
                         [&](const std::string& column) { return !column.empty() && read->second.contains(column); });
    };
    if (!std::any_of(changes.begin(), changes.end(), touches)) return;
  }
  // While a fetch runs, its region is unknown: every change it may have missed
  // is kept for the next one, but of what the fetches read alone (an update of
  // unknown rows of a column they do not read must not hide which rows of the
  // others changed). Before the first fetch has ended, nothing is known.
  if (changes_) {
    if (lastRegion_)
      addChanges(*changes_, seenBy(*lastRegion_, changes));
    else
      changes_.reset();
  }
  if (!dirty_) {
    dirty_ = true;
    wake_.notify_one();
  }
}

// What changed since the last fetch began.
ObservedChanges DatabaseObservation::takeChanges() {
  auto taken = std::exchange(changes_, DatabaseChanges{});
  if (!lastRegion_) return std::nullopt;
  return taken;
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
  // Named, so that a profile or a benchmark can tell what the observations cost.
  ::pthread_setname_np(::pthread_self(), "observation");
  // A slow fetch keeps its thread busy for at most a fifth of the time.
  constexpr int kIdleShare = 5;
  auto nextFetch = std::chrono::steady_clock::time_point{};
  ObservedChanges changes;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [&] { return dirty_; })) return;
      // The commits that arrive until the next fetch is due are answered by it.
      wake_.wait_until(lock, stop, nextFetch, [] { return false; });
      if (stop.stop_requested()) return;
      dirty_ = false;
      region_.reset();
      changes = takeChanges();
    }
    const auto started = std::chrono::steady_clock::now();
    const auto cost = threadTime();
    if (!fetch(stop, changes)) return;
    if (spacing_.count() > 0)
      nextFetch = started + std::max<std::chrono::steady_clock::duration>(spacing_, kIdleShare * (threadTime() - cost));
  }
}

// Runs one fetch and hands on its result or failure; false when stopped.
bool DatabaseObservation::fetch(std::stop_token stop, const ObservedChanges& changes) {
  TableAccess access;
  // A fetch that reads only what changed still depends on all that the last
  // whole read read.
  const auto settle = [&](bool failed) {
    std::lock_guard lock(mutex_);
    Region region = std::move(access.read);
    if (changes && lastRegion_)
      for (const auto& [table, columns] : *lastRegion_) region[table].insert(columns.begin(), columns.end());
    region_ = region;
    lastRegion_ = std::move(region);
    // What a failed fetch kept may be half made: the next one reads everything.
    if (failed) changes_.reset();
  };
  try {
    database_.read([&](Connection& connection) {
      connection.setAccessRecorder(&access);
      struct Restore {
        Connection& c;
        ~Restore() { c.setAccessRecorder(nullptr); }
      } restore{connection};
      fetch_(connection, changes);
    });
  } catch (...) {
    settle(true);
    if (stop.stop_requested()) return false;
    if (onError_) onError_(std::current_exception());
    return true;
  }
  settle(false);
  if (stop.stop_requested()) return false;
  deliver_();
  return true;
}

}  // namespace pelvaro
