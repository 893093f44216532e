/*
 * Tests the SQLite wrapper, its observations and its migrations. The DatabaseTests fixture runs
 * each of its tests twice, on a DatabasePool with a file and on a DatabaseQueue without one; the
 * pool and migrator tests further down open their own databases. All access goes through closures
 * that receive a Connection: a write is one transaction, committed on return and undone on a
 * throw, and a read passes on what its closure returns. Observed values go into a BlockingQueue,
 * so a test waits for the next value, and an empty optional means that none came in time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <span>
#include <thread>

#include "BlockingQueue.h"
#include "Platform/Database.h"
#include "Platform/DatabaseMigrator.h"
#include "TemporaryDirectory.h"

namespace pelvaro {
namespace {

using testing::BlockingQueue;
using testing::TemporaryDirectory;

// Deleting a parent deletes its children, which in turn clears childID in the grandchildren, so
// one statement reaches three tables. The table unrelated serves for writes that must not matter
// to the others.
constexpr const char* kSchema = R"sql(
  CREATE TABLE parents (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL);
  CREATE TABLE children (id INTEGER PRIMARY KEY, parentID INTEGER NOT NULL REFERENCES parents(id) ON DELETE CASCADE);
  CREATE TABLE grandchildren (id INTEGER PRIMARY KEY, childID INTEGER REFERENCES children(id) ON DELETE SET NULL);
  CREATE TABLE unrelated (id INTEGER PRIMARY KEY);
  CREATE TABLE photos (id INTEGER PRIMARY KEY, state TEXT, note TEXT);
  INSERT INTO photos (id, state) VALUES (1, 'a'), (2, 'a');
)sql";

class DatabaseTests : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The parameter picks the implementation: true for the pool, false for the queue.
    if (GetParam())
      db_ = std::make_unique<DatabasePool>(dir_ / "test.sqlite");
    else
      db_ = std::make_unique<DatabaseQueue>();
    db_->write([](Connection& c) { c.executeScript(kSchema); });
  }

  // The table name is joined into the text because SQL cannot bind names, so pass literals only.
  // COUNT(*) gives one row even for an empty table, which is why the result can be dereferenced.
  std::int64_t count(const char* table) {
    return db_->read(
        [&](Connection& c) { return *c.fetchOne<std::int64_t>(std::string("SELECT COUNT(*) FROM ") + table); });
  }

  // Declared before the database, so it is destroyed after it: the database closes before its
  // folder goes away.
  TemporaryDirectory dir_;
  std::unique_ptr<Database> db_;
};

TEST_P(DatabaseTests, WriteCommitsOnReturnAndRollsBackOnThrow) {
  const auto id = db_->write([](Connection& c) {
    c.execute("INSERT INTO parents (name) VALUES (?)", {"a"});
    // Read inside the closure, before another write can insert a row of its own.
    return c.lastInsertRowID();
  });
  EXPECT_EQ(id, 1);
  EXPECT_THROW(db_->write([](Connection& c) {
    c.execute("INSERT INTO parents (name) VALUES (?)", {"b"});
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(count("parents"), 1);
  // A failing statement inside the closure rolls back the statements before it.
  EXPECT_THROW(db_->write([](Connection& c) {
    c.execute("INSERT INTO parents (name) VALUES (?)", {"c"});
    // The column is NOT NULL, so this insert fails, and its error leaves the closure and takes the
    // row "c" with it.
    c.execute("INSERT INTO parents (name) VALUES (?)", {nullptr});
  }),
               DatabaseError);
  EXPECT_EQ(count("parents"), 1);
}

TEST_P(DatabaseTests, ForeignKeysAreEnforcedAndCascade) {
  // SQLite checks foreign keys only on connections that switch this on. Without it, a child of the
  // missing parent 99 would be stored without complaint.
  EXPECT_THROW(db_->write([](Connection& c) { c.execute("INSERT INTO children (id, parentID) VALUES (1, 99)"); }),
               DatabaseError);
  db_->write([](Connection& c) {
    c.executeScript(
        "INSERT INTO parents (id, name) VALUES (1, 'p'); INSERT INTO children VALUES (1, 1);"
        "INSERT INTO grandchildren VALUES (1, 1)");
    c.execute("DELETE FROM parents WHERE id = ?", {1});
  });
  EXPECT_EQ(count("children"), 0);
  // Two optionals are nested here: the outer one tells whether a row was found, the inner one
  // whether its column is NULL. value() throws if the grandchild itself is gone, so the test
  // passes only if the row is kept and its reference cleared.
  EXPECT_EQ(db_->read([](Connection& c) {
    return c.fetchOne<std::optional<std::int64_t>>("SELECT childID FROM grandchildren").value();
  }),
            std::nullopt);
}

TEST_P(DatabaseTests, RowsDecodeByNameAndRejectWhatDoesNotFit) {
  db_->write([](Connection& c) { c.execute("INSERT INTO parents (id, name) VALUES (7, 'x')"); });
  db_->read([](Connection& c) {
    c.forEachRow("SELECT id, name, NULL AS empty FROM parents", {}, [](const Row& row) {
      EXPECT_EQ(row.get<std::int64_t>("id"), 7);
      EXPECT_EQ(row.get<std::string>("name"), "x");
      // An optional accepts both a NULL and a column that the result does not have; a plain type
      // throws DecodingError for either.
      EXPECT_EQ(row.get<std::optional<std::string>>("empty"), std::nullopt);
      EXPECT_EQ(row.get<std::optional<std::string>>("missing"), std::nullopt);
      EXPECT_THROW(row.get<std::string>("empty"), DecodingError);
      EXPECT_THROW(row.get<std::string>("missing"), DecodingError);
      EXPECT_THROW(row.get<Date>("name"), DecodingError);
    });
  });
  // Wrong argument counts are refused instead of binding NULLs silently.
  EXPECT_THROW(db_->read([](Connection& c) { c.fetchAll<std::int64_t>("SELECT id FROM parents WHERE id = ?"); }),
               DatabaseError);
}

TEST_P(DatabaseTests, WriteInsideWriteIsRefused) {
  // The inner write would need the writer that the outer closure still occupies. It is refused at
  // once, and the error passes out through the outer write.
  EXPECT_THROW(db_->write([&](Connection&) { db_->write([](Connection&) {}); }), std::logic_error);
}

TEST_P(DatabaseTests, TheRefusedThreadNeitherReadsNorWritesUnlessPermitted) {
  if (!Database::refusesThreads()) GTEST_SKIP() << "this build does not refuse threads";
  db_->refuseThread(std::this_thread::get_id());
  // The counter belongs to the class, not to one database, and keeps what earlier tests added, so
  // only the difference counts.
  const auto refused = Database::refusedAccesses();
  EXPECT_THROW(count("parents"), std::logic_error);
  EXPECT_THROW(db_->write([](Connection& c) { c.execute("INSERT INTO parents (name) VALUES ('a')"); }),
               std::logic_error);
  EXPECT_THROW(db_->backup(dir_ / "copy.sqlite"), std::logic_error);
  // The read, the write and the backup count once each.
  EXPECT_EQ(Database::refusedAccesses(), refused + 3);

  // Any other thread, and the refused one with a permit, go on as before.
  std::async(std::launch::async, [&] {
    db_->write([](Connection& c) { c.execute("INSERT INTO parents (name) VALUES ('b')"); });
  }).get();
  const Database::ThreadPermit permit;
  // The permit lasts until the end of the scope. The single row is "b" from the other thread; the
  // refused insert of "a" left nothing behind.
  EXPECT_EQ(count("parents"), 1);
  EXPECT_EQ(Database::refusedAccesses(), refused + 3);
}

TEST_P(DatabaseTests, ObservationRefetchesAfterCommitsToTablesItReads) {
  BlockingQueue<std::int64_t> counts;
  auto observation = db_->observe<std::int64_t>(
      [](Connection& c) { return *c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM parents"); },
      [&](std::int64_t n) { counts.push(n); });
  // The first value arrives without any write. Waiting for it makes sure that the writes below
  // come after the first fetch.
  EXPECT_EQ(counts.pop(), 0);

  db_->write([](Connection& c) { c.execute("INSERT INTO unrelated (id) VALUES (1)"); });
  // Statements on the table that change no row, in both ways of running them.
  db_->write([](Connection& c) {
    c.execute("UPDATE parents SET name = 'x' WHERE id = 99");
    // The table is still empty here, so copying its rows into itself inserts nothing.
    c.executeScript("DELETE FROM parents WHERE id = 99; INSERT INTO parents (name) SELECT name FROM parents");
  });
  db_->write([](Connection& c) { c.execute("INSERT INTO parents (name) VALUES ('a')"); });
  // Had one of the silent writes woken the observation, its answer of 0 could stand before this
  // one.
  EXPECT_EQ(counts.pop(), 1);
  EXPECT_EQ(counts.size(), 0u) << "neither a write to another table nor one that changed no row may wake it";

  // A rolled-back write changes nothing and is not reported.
  EXPECT_ANY_THROW(db_->write([](Connection& c) {
    c.execute("INSERT INTO parents (name) VALUES ('b')");
    throw std::runtime_error("undo");
  }));
  db_->write([](Connection& c) { c.execute("INSERT INTO parents (name) VALUES ('c')"); });
  // Only "a" and "c" are there; 3 would mean that the undone insert was seen.
  EXPECT_EQ(counts.pop(), 2);
}

// A stream of commits is answered by a few fetches, the last of which sees the
// last commit; without spacing each commit would cost one.
TEST_P(DatabaseTests, SpacedObservationAnswersAStreamOfCommitsWithFewFetches) {
  constexpr auto kSpacing = std::chrono::milliseconds(200);
  std::atomic<int> fetches = 0;
  BlockingQueue<std::int64_t> counts;
  auto observation = db_->observe<std::int64_t>(
      [&](Connection& c) {
        // Atomic, because the fetch may run on another thread while the test reads the counter.
        ++fetches;
        return *c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM parents");
      },
      [&](std::int64_t n) { counts.push(n); }, {}, kSpacing);
  EXPECT_EQ(counts.pop(), 0);

  constexpr int kCommits = 40;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kCommits; ++i)
    db_->write([](Connection& c) { c.execute("INSERT INTO parents (name) VALUES ('a')"); });
  const auto spent = std::chrono::steady_clock::now() - started;
  std::optional<std::int64_t> last;
  // Counts in between may be skipped, so this reads on until the last one. An empty optional
  // differs from 40, which starts the loop.
  while (last != kCommits) {
    last = counts.pop(std::chrono::seconds(10));
    ASSERT_TRUE(last.has_value()) << "the last commit must be answered";
  }
  // One fetch at the start, one after the last commit, and one for each full spacing in between.
  // If the commits take 500 ms, the division gives 2 and at most 4 fetches are allowed, where
  // answering each commit would take 41.
  EXPECT_LE(fetches.load(), 2 + spent / kSpacing);
}

// Each commit is answered by a fetch told what changed, limited to what it
// reads; a commit that changed only columns it does not read is not answered.
TEST_P(DatabaseTests, ObservationIsToldTheColumnsAndNamedRowsThatChanged) {
  std::atomic<int> fetches = 0;
  BlockingQueue<ObservedChanges> told;
  auto observation = db_->observe<ObservedChanges>(
      [&](Connection& c, const ObservedChanges& changes) {
        // The rows are dropped. The query is there so that the fetch reads id and state but not
        // note, which decides what changes it is told of.
        c.fetchAll<std::string>("SELECT state FROM photos WHERE id > 0");
        ++fetches;
        return changes;
      },
      [&](ObservedChanges changes) { told.push(changes); });
  EXPECT_EQ(told.pop().value(), ObservedChanges()) << "the first fetch reads everything";

  // In the expected values, the flag is set where rows were inserted, the names are the updated
  // columns, and the last part holds the ids of updated rows: nullopt if they are unknown, an
  // empty set if there are none.
  const auto photos = [](TableChange change) { return ObservedChanges(DatabaseChanges{{"photos", change}}); };
  // The spans below point at this variable, so it has to outlive the writes.
  const std::int64_t first = 1;
  const struct {
    const char* what;
    std::function<void(Connection&)> write;
    ObservedChanges expected;
  } cases[] = {
      {"named rows; a column not read is left out",
       [&](Connection& c) {
         // Has to come before the statement it describes. That statement also sets note, which is
         // missing from the expected columns because the fetch does not read it.
         c.noteRows("photos", std::span(&first, 1));
         c.execute("UPDATE photos SET state = 'b', note = 'm' WHERE id = ?", {first});
       },
       photos({false, {"state"}, std::set<std::int64_t>{1}})},
      {"an update without a note leaves its rows unknown",
       [](Connection& c) { c.execute("UPDATE photos SET state = 'c'"); }, photos({false, {"state"}, std::nullopt})},
      {"a note names the rows of the next statement only",
       [&](Connection& c) {
         c.noteRows("photos", std::span(&first, 1));
         c.execute("UPDATE photos SET state = 'd' WHERE id = ?", {first});
         // Has no note of its own. One statement with unknown rows makes the rows of the whole
         // commit unknown, although the first one named row 1.
         c.execute("UPDATE photos SET state = 'e' WHERE id = 2");
       },
       photos({false, {"state"}, std::nullopt})},
      {"inserted rows", [](Connection& c) { c.execute("INSERT INTO photos (id, state) VALUES (3, 'a')"); },
       photos({true, {}, std::set<std::int64_t>{}})},
  };
  for (const auto& change : cases) {
    SCOPED_TRACE(change.what);
    // A commit of columns it does not read goes by unanswered.
    db_->write([](Connection& c) { c.execute("UPDATE photos SET note = note || 'x'"); });
    db_->write(change.write);
    // One value for two commits: had the change of note been answered too, this would return that
    // answer and the cases would fall out of step.
    EXPECT_EQ(told.pop().value(), change.expected);
  }
  // The first fetch and one for each of the four cases make 5.
  EXPECT_EQ(fetches.load(), 1 + static_cast<int>(std::size(cases)));
}

TEST_P(DatabaseTests, ObservationOfChildTableFiresAfterCascadingDeleteOfParent) {
  db_->write([](Connection& c) {
    c.executeScript(
        "INSERT INTO parents (id, name) VALUES (1, 'p'); INSERT INTO children VALUES (1, 1), (2, 1);"
        "INSERT INTO grandchildren VALUES (1, 1)");
  });
  BlockingQueue<std::int64_t> linked;
  auto observation = db_->observe<std::int64_t>(
      [](Connection& c) { return *c.fetchOne<std::int64_t>("SELECT COUNT(childID) FROM grandchildren"); },
      [&](std::int64_t n) { linked.push(n); });
  EXPECT_EQ(linked.pop(), 1);
  // The statement names only parents. The observed table is two foreign keys away and changes
  // through the SET NULL that follows the deletion of the children.
  db_->write([](Connection& c) { c.execute("DELETE FROM parents WHERE id = 1"); });
  EXPECT_EQ(linked.pop(), 0);
}

TEST_P(DatabaseTests, WritesToCountsCommitsThatChangedTheTablesOrTheirCascades) {
  db_->write([](Connection& c) { c.executeScript("INSERT INTO parents (id, name) VALUES (1, 'p')"); });
  // The result is a sum over the named tables, and other tests build on other starting values, so
  // it is compared only with later readings.
  const auto before = db_->writesTo({"children", "grandchildren"});
  // Nothing matched, another table, a failed write: no change to the two.
  db_->write([](Connection& c) { c.execute("UPDATE children SET parentID = 1 WHERE id = 99"); });
  db_->write([](Connection& c) { c.execute("INSERT INTO unrelated VALUES (1)"); });
  EXPECT_THROW(db_->write([](Connection& c) {
    c.execute("INSERT INTO children VALUES (1, 1)");
    throw std::runtime_error("rolled back");
  }),
               std::runtime_error);
  EXPECT_EQ(db_->writesTo({"children", "grandchildren"}), before);

  db_->write([](Connection& c) {
    c.executeScript("INSERT INTO children VALUES (1, 1); INSERT INTO grandchildren VALUES (1, 1)");
  });
  // A commit counts once for each named table that it changed, however many rows that were.
  EXPECT_EQ(db_->writesTo({"children", "grandchildren"}), before + 2) << "one commit, two tables";
  const auto grandchildren = db_->writesTo({"grandchildren"});
  db_->write([](Connection& c) { c.execute("DELETE FROM parents WHERE id = 1"); });
  // Clearing childID counts as a change of grandchildren, although no statement named that table.
  EXPECT_EQ(db_->writesTo({"grandchildren"}), grandchildren + 1) << "through the cascade of the parent's delete";
}

TEST_P(DatabaseTests, ObservationReportsFailuresAndStopsWhenDestroyed) {
  BlockingQueue<std::string> errors;
  auto observation = db_->observe<std::int64_t>(
      [](Connection& c) { return *c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM missing_table"); },
      [](std::int64_t) { ADD_FAILURE() << "no value expected"; },
      [&](std::exception_ptr e) {
        // The error arrives as an exception_ptr and has to be thrown again before its type and
        // message can be read.
        try {
          std::rethrow_exception(e);
        } catch (const DatabaseError& error) {
          errors.push(error.what());
        }
      });
  EXPECT_TRUE(errors.pop().has_value());

  BlockingQueue<std::int64_t> counts;
  auto second = db_->observe<std::int64_t>(
      [](Connection& c) { return *c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM parents"); },
      [&](std::int64_t n) { counts.push(n); });
  EXPECT_EQ(counts.pop(), 0);
  // Destroying the observation is what ends it; there is no separate call to stop.
  second.reset();
  db_->write([](Connection& c) { c.execute("INSERT INTO parents (name) VALUES ('a')"); });
  // Shows only that nothing came within 50 ms. A longer wait would be stricter but would slow down
  // each run.
  EXPECT_FALSE(counts.pop(std::chrono::milliseconds(50)).has_value());
}

TEST_P(DatabaseTests, BackupCopiesTheCommittedDatabase) {
  db_->write([](Connection& c) { c.execute("INSERT INTO parents (name) VALUES ('kept')"); });
  const auto copy = dir_ / "copy.sqlite";
  // In a pool, committed rows may still be in the log beside the database file, so a copy of that
  // file alone could miss them. The result is therefore opened as a database of its own and read.
  db_->backup(copy);
  DatabaseQueue restored(copy);
  EXPECT_EQ(restored.read([](Connection& c) { return *c.fetchOne<std::string>("SELECT name FROM parents"); }), "kept");
}

// The last argument makes test names end in Pool or Queue instead of a number.
INSTANTIATE_TEST_SUITE_P(PoolAndQueue, DatabaseTests, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Pool" : "Queue"; });

TEST(DatabasePoolTests, ReadsDuringALongWriteSeeTheLastCommittedState) {
  TemporaryDirectory dir;
  DatabasePool db(dir / "pool.sqlite");
  db.write([](Connection& c) { c.executeScript("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)"); });

  // Holds the readers back until the update has been made but not committed. The promise then
  // keeps the transaction open until all of them are done.
  std::latch written(1);
  std::promise<void> readDone;
  auto writer = std::async(std::launch::async, [&] {
    db.write([&](Connection& c) {
      c.execute("UPDATE t SET v = 2");
      written.count_down();
      readDone.get_future().wait();
    });
  });
  written.wait();
  // Several readers at once, all while the write is open.
  std::vector<std::future<std::int64_t>> readers;
  for (int i = 0; i < 3; ++i)
    readers.push_back(std::async(std::launch::async, [&] {
      return db.read([](Connection& c) { return *c.fetchOne<std::int64_t>("SELECT v FROM t"); });
    }));
  // All results are collected before the writer is released. If a read had to wait for the writer,
  // the two would wait for each other and the test would hang.
  for (auto& r : readers) EXPECT_EQ(r.get(), 1);
  readDone.set_value();
  // Waits for the commit, without which the last read might still see 1.
  writer.get();
  EXPECT_EQ(db.read([](Connection& c) { return *c.fetchOne<std::int64_t>("SELECT v FROM t"); }), 2);
}

// The writer's commit only asks for the checkpoint; another thread copies the
// log into the database file, and closing with one asked for loses nothing.
TEST(DatabasePoolTests, ALongLogIsCheckpointedBesideTheWriter) {
  TemporaryDirectory dir;
  const auto file = dir / "pool.sqlite";
  const std::string row(3000, 'x');
  {
    DatabasePool db(file);
    db.write([&](Connection& c) {
      c.executeScript("CREATE TABLE t (v TEXT)");
      // 1500 rows of 3000 bytes in one transaction make 4.5 MB, enough for the commit to ask for a
      // checkpoint.
      for (int i = 0; i < 1500; ++i) c.execute("INSERT INTO t VALUES (?)", {row});
    });
    ASSERT_TRUE(db.waitForCheckpoints(1, std::chrono::seconds(60)));
    EXPECT_GE(std::filesystem::file_size(file), 1500u * row.size()) << "the rows are in the database file";
    db.write([&](Connection& c) { c.execute("INSERT INTO t VALUES (?)", {row}); });
    // A second long write, and the block ends without waiting for its checkpoint, so the pool
    // closes while one may still be due. All 1500 + 1 + 1500 rows must be there after reopening.
    db.write([&](Connection& c) {
      for (int i = 0; i < 1500; ++i) c.execute("INSERT INTO t VALUES (?)", {row});
    });
  }
  DatabasePool reopened(file);
  EXPECT_EQ(reopened.read([](Connection& c) { return *c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM t"); }), 3001);
}

// One large write leaves the log longer than it is kept: the checkpoint it
// asks for cuts the log back instead of leaving the file that long. At the end
// the log is cut to nothing, and writes after that still land.
TEST(DatabasePoolTests, ALongLogIsCutBackAndToNothingAtTheEnd) {
  TemporaryDirectory dir;
  const auto file = dir / "pool.sqlite";
  const auto log = dir / "pool.sqlite-wal";
  const std::string row(4000, 'x');
  {
    DatabasePool db(file);
    // Taken before the write, so the wait below is for a checkpoint that ends after this point,
    // not for an earlier one.
    const auto before = db.checkpointsEnded();
    db.write([&](Connection& c) {
      c.executeScript("CREATE TABLE t (v TEXT)");
      // With SQLite's default page size of 4096 bytes, a row of 4000 takes about a page, so the
      // log grows well past the length from which it is cut back.
      for (int i = 0; i < DatabasePool::kTruncatedFromPages + 1000; ++i) c.execute("INSERT INTO t VALUES (?)", {row});
    });
    ASSERT_TRUE(db.waitForCheckpoints(before + 1, std::chrono::seconds(60)));
    EXPECT_LE(std::filesystem::file_size(log), static_cast<std::uintmax_t>(DatabasePool::kLogBytesKept));

    // Puts something into the log again, so that truncateLog has work to do.
    db.write([&](Connection& c) { c.execute("INSERT INTO t VALUES (?)", {row}); });
    db.truncateLog();
    EXPECT_EQ(std::filesystem::file_size(log), 0u);
    db.write([&](Connection& c) { c.execute("INSERT INTO t VALUES (?)", {row}); });
  }
  DatabasePool reopened(file);
  // The 1000 extra rows of the large write, plus one row before and one after the log was cut to
  // nothing.
  EXPECT_EQ(reopened.read([](Connection& c) { return *c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM t"); }),
            DatabasePool::kTruncatedFromPages + 1002);
}

TEST(DatabaseMigratorTests, RunsEachMigrationOnceAndRefusesUnknownOnes) {
  TemporaryDirectory dir;
  int runs = 0;
  DatabaseMigrator migrator;
  migrator.registerMigration("one", [&](Connection& c) {
    ++runs;
    c.executeScript("CREATE TABLE a (id INTEGER PRIMARY KEY)");
  });
  {
    DatabasePool db(dir / "m.sqlite");
    migrator.migrate(db);
    // The database records what has been applied, so the second call finds "one" and skips it.
    migrator.migrate(db);
    EXPECT_EQ(runs, 1);
  }
  // The copy takes over "one" and then gains "two", which the first migrator does not know. Once
  // the copy has run on the file, the older one must refuse it instead of working on a schema it
  // cannot judge.
  DatabaseMigrator newer = migrator;
  newer.registerMigration("two", [](Connection& c) { c.executeScript("CREATE TABLE b (id INTEGER PRIMARY KEY)"); });
  {
    DatabasePool db(dir / "m.sqlite");
    newer.migrate(db);
  }
  DatabasePool db(dir / "m.sqlite");
  EXPECT_THROW(migrator.migrate(db), UnknownMigrationError);
}

TEST(DatabaseMigratorTests, FailingMigrationLeavesThePreviousState) {
  DatabaseQueue db;
  DatabaseMigrator migrator;
  migrator.registerMigration("one", [](Connection& c) { c.executeScript("CREATE TABLE a (id INTEGER PRIMARY KEY)"); });
  migrator.registerMigration("two", [](Connection& c) {
    // The second ADD COLUMN fails because x exists by then. The new table and the first column
    // were already made, so the checks below show that the whole migration is undone.
    c.executeScript(
        "CREATE TABLE b (id INTEGER PRIMARY KEY); ALTER TABLE a ADD COLUMN x TEXT; ALTER TABLE a ADD COLUMN x TEXT");
  });
  EXPECT_THROW(migrator.migrate(db), DatabaseError);
  db.read([](Connection& c) {
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(c), std::vector<std::string>{"one"});
    EXPECT_FALSE(c.fetchOne<std::int64_t>("SELECT 1 FROM sqlite_master WHERE name = 'b'").has_value());
    EXPECT_EQ(*c.fetchOne<std::int64_t>("SELECT COUNT(*) FROM pragma_table_info('a')"), 1);
    // Enforcement must be on after a failed migration too, or later writes on this connection
    // would go unchecked.
    EXPECT_EQ(*c.fetchOne<std::int64_t>("PRAGMA foreign_keys"), 1);
  });
}

TEST(DatabaseMigratorTests, ForeignKeyViolationLeftByAMigrationFailsIt) {
  DatabaseQueue db;
  DatabaseMigrator migrator;
  migrator.registerMigration("broken", [](Connection& c) {
    // The row in k points at row 5 of p, which is empty. The migration has to fail and must not be
    // recorded as applied.
    c.executeScript(
        "CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE k (pid INTEGER REFERENCES p(id));"
        "INSERT INTO k VALUES (5)");
  });
  EXPECT_THROW(migrator.migrate(db), DatabaseError);
  db.read([](Connection& c) { EXPECT_TRUE(DatabaseMigrator::appliedMigrations(c).empty()); });
}

}  // namespace
}  // namespace pelvaro
