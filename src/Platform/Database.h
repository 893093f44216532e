#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "Platform/DatabaseConnection.h"

namespace pelvaro {

class DatabaseObservation;

// What changed since an observation's last fetch, limited to the tables and
// columns its fetches read: nothing known (its first fetch, or the one after a
// failure, which must read everything), or the changes of the commits since
// the last fetch began.
using ObservedChanges = std::optional<DatabaseChanges>;

// The change of `table` when the observed changes are updates of that table
// alone and of no column beyond `columns` (nothing at all is an empty change);
// nothing otherwise.
std::optional<TableChange> updatesOnly(const ObservedChanges& changes, std::string_view table,
                                       std::initializer_list<std::string_view> columns);

// A SQLite database shared by the whole application. `read` runs a closure on a
// connection that sees one consistent snapshot of the last committed state;
// `write` runs a closure on the single writer connection as one transaction that
// commits when the closure returns and rolls back when it throws. Both block the
// calling thread until the closure is done. A closure must not call read or write
// of the same database again.
class Database {
 public:
  virtual ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  template <class F>
  auto read(F&& body) -> std::invoke_result_t<F, Connection&> {
    return runReturning(body, [this](const std::function<void(Connection&)>& f) { runRead(f); });
  }

  template <class F>
  auto write(F&& body) -> std::invoke_result_t<F, Connection&> {
    return runReturning(body, [this](const std::function<void(Connection&)>& f) { runWrite(f, true); });
  }

  // The writer connection without an enclosing transaction (migrations manage
  // their own transactions and pragmas).
  template <class F>
  auto writeWithoutTransaction(F&& body) -> std::invoke_result_t<F, Connection&> {
    return runReturning(body, [this](const std::function<void(Connection&)>& f) { runWrite(f, false); });
  }

  // Copies the whole database into a new database file at `destination`
  // (replacing what is there), as of the last committed write. Runs on a reader
  // in one step, so the copy is one consistent state while writes go on.
  void backup(const std::filesystem::path& destination);

  // Runs `fetch` now and again after every commit that touched a column it
  // read, or inserted or deleted rows of a table it read (including tables
  // changed by cascading foreign keys), on a thread of the observation's own;
  // `onChange` gets each result there, `onError` each failure.
  // Several commits in quick succession may be answered by one fetch. With a
  // `spacing`, fetches start at least that far apart, and at least five times
  // the processor time the last fetch took: a stream of commits then costs a
  // few fetches a second, and a fetch that grows with the database at most a
  // fifth of a core, while a commit after a quiet spell is answered at once.
  // Destroying the returned handle ends the observation; no callback runs after
  // that.
  template <class T>
  std::unique_ptr<DatabaseObservation> observe(std::function<T(Connection&)> fetch, std::function<void(T)> onChange,
                                               std::function<void(std::exception_ptr)> onError = {},
                                               std::chrono::milliseconds spacing = {});
  // The same, with a fetch that is told what changed since its last run (see
  // `ObservedChanges`), so that it can re-read only that.
  template <class T>
  std::unique_ptr<DatabaseObservation> observe(std::function<T(Connection&, const ObservedChanges&)> fetch,
                                               std::function<void(T)> onChange,
                                               std::function<void(std::exception_ptr)> onError = {},
                                               std::chrono::milliseconds spacing = {});

  // How many commits through this object changed rows of any of `tables`
  // (directly or by a cascading foreign key). A caller that remembers the
  // count before it reads those tables knows, while the count stays, that a
  // read again would find the same. Counted after each commit.
  std::uint64_t writesTo(std::initializer_list<std::string_view> tables);

  // At the end of the process: copies the write-ahead log into the database
  // file and cuts the log to nothing, so that the next start does not read it
  // again. Waits for the reads and the write under way, up to `kEndWait` each;
  // a longer one leaves the log as it is (nothing is lost). Writes made after
  // it still land, in the log. Never throws; a database without a log does
  // nothing.
  static constexpr std::chrono::milliseconds kEndWait{1000};
  virtual void truncateLog() {}

  // Names the thread that must never wait on this database: the GUI thread,
  // once the application has started. In the builds that check it (the test
  // and sanitizer builds), a read, write or backup begun on that thread from
  // then on is logged, counted and refused with std::logic_error before it
  // waits for anything, so that the tests find every such access; other builds
  // only remember the thread.
  void refuseThread(std::thread::id thread) { refusedThread_ = thread; }
  // Whether this build refuses them, and how many accesses were refused in
  // this process, by any database.
  static bool refusesThreads();
  static std::uint64_t refusedAccesses();

  // While one lives, the thread that made it may use every database, also one
  // that refuses it: for tests, whose own reads and writes run on the thread
  // that plays the GUI thread. The application never makes one.
  class ThreadPermit {
   public:
    ThreadPermit();
    ~ThreadPermit();
    ThreadPermit(const ThreadPermit&) = delete;
    ThreadPermit& operator=(const ThreadPermit&) = delete;
  };

 protected:
  Database() = default;

  // Gives the closure exclusive use of a reader (or, for a single connection, the connection).
  virtual void withReader(const std::function<void(Connection&)>& body) = 0;
  // Gives the closure exclusive use of the writer connection.
  virtual void withWriter(const std::function<void(Connection&)>& body) = 0;

 private:
  friend class DatabaseObservation;

  template <class F, class Runner>
  static auto runReturning(F& body, Runner&& runner) -> std::invoke_result_t<F, Connection&> {
    using R = std::invoke_result_t<F, Connection&>;
    if constexpr (std::is_void_v<R>) {
      runner([&](Connection& c) { body(c); });
    } else {
      std::optional<R> result;
      runner([&](Connection& c) { result.emplace(body(c)); });
      return std::move(*result);
    }
  }

  void refuseOnGuiThread() const;
  void runRead(const std::function<void(Connection&)>& body);
  void runWrite(const std::function<void(Connection&)>& body, bool transaction);
  void committed(const DatabaseChanges& written, Connection& writer);
  DatabaseChanges withCascades(const DatabaseChanges& written, Connection& writer);
  void addObservation(DatabaseObservation* observation);
  void removeObservation(DatabaseObservation* observation);

  std::mutex observationsMutex_;  // guards observations_, tableWrites_ and the cascade map below
  std::vector<DatabaseObservation*> observations_;
  std::map<std::string, std::uint64_t, std::less<>> tableWrites_;
  // The foreign keys with an action, by the table they refer to, per schema version.
  struct Cascade {
    std::string child;
    std::optional<std::string> parentColumn;  // none: the parent's primary key
    bool onDelete = false;
    bool onUpdate = false;
  };
  std::int64_t cascadesSchemaVersion_ = -1;
  std::map<std::string, std::vector<Cascade>> cascades_;
  std::atomic<std::thread::id> writingThread_{};
  std::atomic<std::thread::id> refusedThread_{};
};

// A database file: one writer connection in write-ahead-log mode with
// "synchronous = NORMAL", and up to `readerCount` read-only reader connections
// opened on demand. Foreign keys are enforced on every connection.
//
// The log is checkpointed on a thread of its own once a commit leaves it at
// 1,000 pages or more (SQLite's own threshold). SQLite would run that
// checkpoint inside the commit, and the writer would wait for two syncs of the
// disk, a few hundred milliseconds on a slow one.
class DatabasePool final : public Database {
 public:
  explicit DatabasePool(const std::filesystem::path& path, int readerCount = 4);
  ~DatabasePool() override;

  const std::filesystem::path& path() const { return path_; }

  // The write-ahead log stays bounded: once a commit leaves it `kLogPages`
  // long, a checkpoint copies it into the database file on a thread of the
  // pool's own without waiting for anyone; when reads kept that from reaching
  // the log's end and it has grown to `kTruncatedFromPages`, the checkpoint
  // waits for the reads under way (and holds the writer meanwhile) and cuts it
  // to nothing. A log set back to its start is cut to `kLogBytesKept`.
  static constexpr int kLogPages = 1000;
  static constexpr int kTruncatedFromPages = 4000;
  static constexpr std::int64_t kLogBytesKept = std::int64_t{16} << 20;

  // Checkpoints ended since the pool opened, and a wait until `count` have, at
  // most `timeout`; whether they have.
  std::uint64_t checkpointsEnded();
  bool waitForCheckpoints(std::uint64_t count, std::chrono::milliseconds timeout);

  void truncateLog() override;

 protected:
  void withReader(const std::function<void(Connection&)>& body) override;
  void withWriter(const std::function<void(Connection&)>& body) override;

 private:
  std::filesystem::path path_;
  int readerCount_;
  std::timed_mutex writerMutex_;  // guards writer_: one write at a time
  std::unique_ptr<Connection> writer_;
  std::mutex readersMutex_;  // guards idleReaders_ and openReaders_
  std::condition_variable readerReturned_;
  std::vector<std::unique_ptr<Connection>> idleReaders_;
  int openReaders_ = 0;
  class Checkpointer;
  std::unique_ptr<Checkpointer> checkpointer_;  // last: ends before any connection closes
};

// A database with one connection that serialises reads and writes; used for the
// in-memory database. Same interface and guarantees as the pool.
class DatabaseQueue final : public Database {
 public:
  DatabaseQueue();  // in memory
  explicit DatabaseQueue(const std::filesystem::path& path);
  ~DatabaseQueue() override;

 protected:
  void withReader(const std::function<void(Connection&)>& body) override;
  void withWriter(const std::function<void(Connection&)>& body) override;

 private:
  std::recursive_mutex mutex_;  // guards connection_; an observation may read within a write
  std::unique_ptr<Connection> connection_;
};

// The running observation of one query; see Database::observe.
class DatabaseObservation {
 public:
  using Fetch = std::function<void(Connection&, const ObservedChanges&)>;  // fetches and keeps the result
  using Deliver = std::function<void()>;                                   // hands the kept result on

  DatabaseObservation(Database& database, Fetch fetch, Deliver deliver, std::function<void(std::exception_ptr)> onError,
                      std::chrono::milliseconds spacing = {});
  ~DatabaseObservation();
  DatabaseObservation(const DatabaseObservation&) = delete;
  DatabaseObservation& operator=(const DatabaseObservation&) = delete;

 private:
  friend class Database;
  using Region = std::map<std::string, std::set<std::string>>;  // columns read, by table
  void changed(const DatabaseChanges& changes);
  ObservedChanges takeChanges();
  void run(std::stop_token stop);
  bool fetch(std::stop_token stop, const ObservedChanges& changes);

  Database& database_;
  Fetch fetch_;
  Deliver deliver_;
  std::function<void(std::exception_ptr)> onError_;
  std::chrono::milliseconds spacing_;
  std::mutex mutex_;  // guards dirty_, region_ and changes_, which commits set from the writing thread
  std::condition_variable_any wake_;
  bool dirty_ = true;
  std::optional<Region> region_;  // unknown while a fetch runs
  // What the fetches read since the last one that read everything; known after the first fetch.
  std::optional<Region> lastRegion_;
  ObservedChanges changes_;  // since the running or next fetch began; none: everything
  std::jthread thread_;
};

template <class T>
std::unique_ptr<DatabaseObservation> Database::observe(std::function<T(Connection&)> fetch,
                                                       std::function<void(T)> onChange,
                                                       std::function<void(std::exception_ptr)> onError,
                                                       std::chrono::milliseconds spacing) {
  return observe<T>(std::function<T(Connection&, const ObservedChanges&)>(
                        [fetch = std::move(fetch)](Connection& c, const ObservedChanges&) { return fetch(c); }),
                    std::move(onChange), std::move(onError), spacing);
}

template <class T>
std::unique_ptr<DatabaseObservation> Database::observe(std::function<T(Connection&, const ObservedChanges&)> fetch,
                                                       std::function<void(T)> onChange,
                                                       std::function<void(std::exception_ptr)> onError,
                                                       std::chrono::milliseconds spacing) {
  auto latest = std::make_shared<std::optional<T>>();
  return std::make_unique<DatabaseObservation>(
      *this,
      [fetch = std::move(fetch), latest](Connection& c, const ObservedChanges& changes) {
        latest->emplace(fetch(c, changes));
      },
      [onChange = std::move(onChange), latest] {
        T value = std::move(**latest);
        latest->reset();
        onChange(std::move(value));
      },
      std::move(onError), spacing);
}

}  // namespace pelvaro
