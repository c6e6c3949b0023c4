// The store's two back ends and the clip index, through the same API.
#include "testcluster/Store.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "EndedRun.h"
#include "TestFiles.h"
#include "testcluster/Digest.h"
#include "testcluster/TestCluster.h"
#include "testcluster/TrafficCounts.h"

namespace testcluster {
namespace {

using testsupport::TempDir;

const std::string kBlob = contentAddress("blob bytes", kBlobKind);
const std::string kClip = contentAddress("<clip/>", kClipKind);

// The journal mode of the database at path after `pragma` ran on it, as
// SQLite names it ("delete", "wal").
std::string journalMode(const std::string& path, const char* pragma = "PRAGMA journal_mode") {
  sqlite3* db = nullptr;
  std::string mode;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, pragma,
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) = values[0] == nullptr ? "" : values[0];
          return 0;
        },
        &mode, nullptr);
  }
  sqlite3_close(db);
  return mode;
}

struct BackEnd {
  const char* name;
  std::function<std::unique_ptr<Store>(const std::string& directory)> open;
};

class StoreTest : public ::testing::TestWithParam<BackEnd> {
protected:
  std::unique_ptr<Store> open() { return GetParam().open(dir.path()); }
  TempDir dir{"kqstore"};
};

TEST_P(StoreTest, ObjectsAreKeptByKindAndAddress) {
  auto store = open();
  const auto millis = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // File times may lag the clock by a tick.
  const int64_t before = millis() - 1000;
  store->put(ObjectKind::kBlob, kBlob, "blob bytes");
  const int64_t after = millis();
  store->put(ObjectKind::kDescriptor, kClip, "<clip/>");
  ObjectStore& objects = store->objects();

  EXPECT_TRUE(objects.contains(ObjectKind::kBlob, kBlob));
  EXPECT_FALSE(objects.contains(ObjectKind::kDescriptor, kBlob));
  EXPECT_EQ(objects.size(ObjectKind::kBlob, kBlob), 10);
  EXPECT_EQ(objects.size(ObjectKind::kBlob, kClip), -1);
  EXPECT_GE(objects.storedAt(ObjectKind::kBlob, kBlob), before);
  EXPECT_LE(objects.storedAt(ObjectKind::kBlob, kBlob), after);
  EXPECT_EQ(objects.storedAt(ObjectKind::kBlob, kClip), -1);
  EXPECT_EQ(store->get(ObjectKind::kDescriptor, kClip), "<clip/>");
  EXPECT_EQ(objects.read(ObjectKind::kBlob, kBlob, 5, 100), "bytes");
  EXPECT_EQ(objects.read(ObjectKind::kBlob, kBlob, 2, 3), "ob ");
  EXPECT_EQ(objects.read(ObjectKind::kBlob, kBlob, 50, 3), "");
  EXPECT_EQ(objects.list(ObjectKind::kBlob), std::vector<std::string>{kBlob});
  EXPECT_THROW(store->get(ObjectKind::kBlob, kClip), StoreError);
  EXPECT_THROW(objects.read(ObjectKind::kBlob, kBlob, -1, 3), StoreError);
  EXPECT_THROW(objects.read(ObjectKind::kBlob, kBlob, 0, kMaxReadLength + 1), StoreError);

  EXPECT_TRUE(objects.remove(ObjectKind::kBlob, kBlob));
  EXPECT_FALSE(objects.remove(ObjectKind::kBlob, kBlob));
  EXPECT_FALSE(objects.contains(ObjectKind::kBlob, kBlob));
}

// Objects of many pieces written in odd-sized appends read back at every
// kind of boundary.
TEST_P(StoreTest, LargeObjectsReadBackAcrossTheirPieces) {
  auto store = open();
  std::string bytes(200 * 1024 + 7, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 251);
  std::unique_ptr<ObjectWriter> writer = store->objects().create(ObjectKind::kBlob);
  for (size_t at = 0; at < bytes.size(); at += 10000) writer->append(std::string_view(bytes).substr(at, 10000));
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), writer->size());
  writer->commit(kBlob);
  const size_t piece = 64 * 1024;
  for (size_t offset : {size_t(0), piece - 1, piece, 2 * piece + 5, bytes.size() - 3}) {
    for (size_t length : {size_t(1), size_t(2), piece + 2, bytes.size()}) {
      EXPECT_EQ(
          bytes.substr(offset, length),
          store->objects().read(ObjectKind::kBlob, kBlob, static_cast<int64_t>(offset), static_cast<int64_t>(length)))
          << offset << "+" << length;
    }
  }
  EXPECT_EQ(bytes, store->get(ObjectKind::kBlob, kBlob));
}

// The room of removed and abandoned objects serves the next ones, which hold
// their own bytes only.
TEST_P(StoreTest, ObjectsAfterRemovedOnesHoldOnlyTheirOwnBytes) {
  auto store = open();
  ObjectStore& objects = store->objects();
  const std::string first(150 * 1024, 'a');
  store->put(ObjectKind::kBlob, kBlob, first);
  {
    std::unique_ptr<ObjectWriter> abandoned = objects.create(ObjectKind::kBlob);
    abandoned->append(std::string(70 * 1024, 'c'));
  }
  ASSERT_TRUE(objects.remove(ObjectKind::kBlob, kBlob));
  const std::string second = std::string(100 * 1024, 'b') + "end";
  const std::string secondId = contentAddress(second, kBlobKind);
  store->put(ObjectKind::kBlob, secondId, second);
  EXPECT_EQ(second, store->get(ObjectKind::kBlob, secondId));
  EXPECT_EQ(objects.size(ObjectKind::kBlob, secondId), static_cast<int64_t>(second.size()));
  EXPECT_FALSE(objects.contains(ObjectKind::kBlob, kBlob));
}

// Objects of every size about the pieces' sizes, stored one after the
// other, each keep their own bytes: none shares the room the next is
// written into.
TEST_P(StoreTest, ObjectsOfEverySizeKeepTheirBytesWhileOthersAreWritten) {
  auto store = open();
  const size_t piece = 64 * 1024;
  const size_t sizes[] = {1, 1024, piece / 4 - 1, piece / 4, piece / 4 + 1, piece - 1, piece, piece + 1};
  std::vector<std::pair<std::string, std::string>> stored;
  char fill = 'a';
  for (size_t size : sizes) {
    const std::string bytes = std::string(size - 1, fill++) + "|";
    const std::string address = contentAddress(bytes, kBlobKind);
    store->put(ObjectKind::kBlob, address, bytes);
    stored.emplace_back(address, bytes);
  }
  for (const auto& [address, bytes] : stored) {
    SCOPED_TRACE(bytes.size());
    EXPECT_EQ(store->get(ObjectKind::kBlob, address), bytes);
    EXPECT_EQ(store->objects().size(ObjectKind::kBlob, address), static_cast<int64_t>(bytes.size()));
  }
}

TEST_P(StoreTest, AnObjectAppearsOnlyOnCommit) {
  auto store = open();
  {
    auto abandoned = store->objects().create(ObjectKind::kBlob);
    abandoned->append("never committed");
  }
  auto writer = store->objects().create(ObjectKind::kBlob);
  writer->append("part one, ");
  writer->append("part two");
  EXPECT_EQ(writer->size(), 18);
  EXPECT_FALSE(store->objects().contains(ObjectKind::kBlob, kBlob));
  writer->commit(kBlob);
  EXPECT_EQ(store->get(ObjectKind::kBlob, kBlob), "part one, part two");
  EXPECT_EQ(store->objects().list(ObjectKind::kBlob).size(), 1u);
}

TEST_P(StoreTest, RefusesAddressesThatAreNotPlainTokens) {
  auto store = open();
  const std::string bad[] = {
      "", "..", "../escape", "a/b", ".hidden", "with space", "tab\t", "ok\n", std::string("nul\0x", 5)};
  for (const std::string& address : bad) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(isPlainAddress(address));
    EXPECT_THROW(store->put(ObjectKind::kBlob, address, "x"), StoreError);
    EXPECT_THROW(store->objects().read(ObjectKind::kBlob, address, 0, 1), StoreError);
    EXPECT_FALSE(store->objects().contains(ObjectKind::kBlob, address));
    EXPECT_FALSE(store->objects().remove(ObjectKind::kBlob, address));
  }
  EXPECT_THROW(store->put(ObjectKind::kBlob, std::string(kMaxAddressLength + 1, 'A'), "x"), StoreError);
  EXPECT_NO_THROW(store->put(ObjectKind::kBlob, std::string(kMaxAddressLength, 'A'), "x"));
  EXPECT_TRUE(store->objects().list(ObjectKind::kDescriptor).empty());
}

TEST_P(StoreTest, ClipIndexKeepsTimesRetentionHoldsAndAttributes) {
  auto store = open();
  ClipIndex& clips = store->clips();
  ClipRecord record;
  record.address = kClip;
  record.created = 1000;
  record.retention = 3600;
  record.holds = {"legal"};
  record.attributes = {{"owner", "ann"}, {"quote'); DROP TABLE clips;--", "x"}};
  record.items = {{"name", "first"}, {"type", "plain"}};
  record.blobs = {"BLOB1", "BLOB2"};
  clips.put(record);
  ClipRecord other;
  other.address = "OTHER";
  other.created = 2000;
  clips.put(other);

  EXPECT_EQ(clips.find(kClip), record);
  EXPECT_FALSE(clips.find("NONE").has_value());
  EXPECT_EQ(clips.count(), 2u);

  EXPECT_TRUE(clips.setRetention(kClip, -1));
  EXPECT_TRUE(clips.addHold(kClip, "audit"));
  EXPECT_TRUE(clips.removeHold(kClip, "legal"));
  EXPECT_TRUE(clips.setAttribute(kClip, "owner", "bob"));
  EXPECT_TRUE(clips.removeAttribute(kClip, "quote'); DROP TABLE clips;--"));
  EXPECT_FALSE(clips.addHold("NONE", "audit"));
  EXPECT_FALSE(clips.setRetention("NONE", 1));
  EXPECT_FALSE(clips.markDeleted("NONE", 1));
  const ClipRecord changed = *clips.find(kClip);
  EXPECT_EQ(changed.retention, -1);
  EXPECT_EQ(changed.holds, std::set<std::string>{"audit"});
  EXPECT_EQ(changed.attributes, (std::map<std::string, std::string>{{"owner", "bob"}}));

  const ChangedClip first{kClip, 1000, false};
  const ChangedClip second{"OTHER", 2000, false};
  EXPECT_EQ(clips.changedBetween(0, 3000, true, false, std::nullopt, 10), (std::vector<ChangedClip>{first, second}));
  EXPECT_EQ(clips.changedBetween(1001, 3000, true, false, std::nullopt, 10), std::vector<ChangedClip>{second});
  EXPECT_EQ(clips.changedBetween(0, 3000, true, false, std::nullopt, 1), std::vector<ChangedClip>{first});
  EXPECT_EQ(clips.changedBetween(0, 3000, true, false, first, 1), std::vector<ChangedClip>{second});
  EXPECT_TRUE(clips.markDeleted(kClip, 5000));
  EXPECT_EQ(clips.changedBetween(0, 3000, true, false, std::nullopt, 10), std::vector<ChangedClip>{second});
  EXPECT_EQ(clips.changedBetween(5000, 5001, false, true, std::nullopt, 10),
            (std::vector<ChangedClip>{{kClip, 5000, true}}));
  EXPECT_EQ(clips.find(kClip)->deleted, 5000);

  record.holds.clear();
  record.items = {{"name", "second"}};
  record.blobs = {"BLOB3"};
  clips.put(record);  // replaces, holds, attributes, items and links included
  EXPECT_EQ(clips.find(kClip), record);
  EXPECT_TRUE(clips.linking("BLOB1").empty());
  EXPECT_EQ(clips.linking("BLOB3"), std::vector<std::string>{kClip});
}

INSTANTIATE_TEST_SUITE_P(BackEnds, StoreTest,
                         ::testing::Values(BackEnd{"memory", [](const std::string&) { return Store::inMemory(); }},
                                           BackEnd{"directory",
                                                   [](const std::string& d) { return Store::inDirectory(d + "/s"); }}),
                         [](const ::testing::TestParamInfo<BackEnd>& info) { return info.param.name; });

// What a small write costs the disk, as the traffic counts see it: an
// object is its file's sync and its directory's, a clip's record at least
// one sync of the index's database; in memory, nothing.
TEST(StoreSyncs, EachSyncAskedOfTheSystemIsCounted) {
  struct Row {
    const char* backEnd;
    std::function<std::unique_ptr<Store>(const std::string& directory)> open;
    uint64_t objectSyncs;
    bool indexSyncs;
  };
  const std::vector<Row> rows = {
      {"memory", [](const std::string&) { return Store::inMemory(); }, 0, false},
      {"directory", [](const std::string& d) { return Store::inDirectory(d + "/s"); }, 2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.backEnd);
    TempDir dir("kqstore");
    auto store = row.open(dir.path());
    const TrafficCounts start = trafficCounts();
    store->put(ObjectKind::kBlob, kBlob, "blob bytes");
    const TrafficCounts stored = trafficCounts();
    ClipRecord record;
    record.address = kClip;
    store->clips().put(record);
    const TrafficCounts indexed = trafficCounts();
    EXPECT_EQ(row.objectSyncs, (stored - start).syncs);
    EXPECT_EQ(row.indexSyncs, (indexed - stored).syncs > 0);
  }
}

TEST(DirectoryStore, SurvivesARestart) {
  TempDir dir("kqstore");
  const std::string root = dir.path("store");
  ClipRecord record;
  record.address = kClip;
  record.created = 42;
  record.attributes = {{"name", "value"}};
  {
    auto store = Store::inDirectory(root);
    store->put(ObjectKind::kBlob, kBlob, "blob bytes");
    store->put(ObjectKind::kDescriptor, kClip, "<clip/>");
    store->clips().put(record);
  }
  ASSERT_TRUE(endsWithoutClosing([&] {
    Store* crashed = Store::inDirectory(root).release();
    crashed->objects().create(ObjectKind::kBlob).release()->append("what a crashed run was writing");
  }));
  EXPECT_FALSE(std::filesystem::is_empty(root + "/tmp"));
  auto store = Store::inDirectory(root);
  EXPECT_EQ(store->get(ObjectKind::kBlob, kBlob), "blob bytes");
  EXPECT_EQ(store->get(ObjectKind::kDescriptor, kClip), "<clip/>");
  EXPECT_EQ(store->clips().find(kClip), record);
  EXPECT_EQ(store->objects().list(ObjectKind::kBlob), std::vector<std::string>{kBlob});
  EXPECT_TRUE(std::filesystem::is_empty(root + "/tmp")) << "the leftover temporary file is cleaned up";

  struct stat info {};
  ASSERT_EQ(::stat((root + "/blobs/" + kBlob).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u) << "objects are private to the owner";
  ASSERT_EQ(::stat(root.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);
}

// An index written as earlier versions wrote it, with a rollback journal,
// opens with every record and is converted to the write-ahead log in place.
TEST(DirectoryStore, AnIndexWrittenWithARollbackJournalIsConvertedInPlace) {
  TempDir dir("kqstore");
  const std::string root = dir.path("store");
  const std::string index = root + "/index.sqlite";
  ClipRecord record;
  record.address = kClip;
  record.created = 42;
  record.holds = {"legal"};
  record.items = {{"name", "a clip"}};
  Store::inDirectory(root)->clips().put(record);
  ASSERT_EQ(journalMode(index, "PRAGMA journal_mode = DELETE"), "delete");
  ASSERT_FALSE(testsupport::fileExists(index + "-wal"));

  ClipRecord later = record;
  later.address = "LATER";
  {
    auto store = Store::inDirectory(root);
    EXPECT_EQ(store->clips().find(kClip), record);
    store->clips().put(later);
  }
  EXPECT_EQ(journalMode(index), "wal");
  auto store = Store::inDirectory(root);
  EXPECT_EQ(store->clips().find(kClip), record);
  EXPECT_EQ(store->clips().find("LATER"), later);
}

// An index made before its holds, attributes, items and links had tables
// without row ids, in the rollback journal, opens, reads and takes changes
// as it is: the statements are the same for either kind of table.
TEST(DirectoryStore, AnIndexWhoseTablesHaveRowIdsOpensAndChangesAsBefore) {
  TempDir dir("kqstore");
  const std::string root = dir.path("store");
  Store::inDirectory(root);  // the store's directories
  const std::string index = root + "/index.sqlite";
  ASSERT_TRUE(std::filesystem::remove(index));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
  const std::string insert = "INSERT INTO clips VALUES ('" + kClip + "', 42, NULL, 3600);" +
                             "INSERT INTO holds VALUES ('" + kClip + "', 'legal');" +
                             "INSERT INTO attributes VALUES ('" + kClip + "', 'owner', 'ann');" +
                             "INSERT INTO items VALUES ('" + kClip + "', 'name', 'a clip');" +
                             "INSERT INTO links VALUES ('" + kClip + "', 'BLOB1');";
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE clips (address TEXT PRIMARY KEY NOT NULL, created INTEGER NOT NULL,"
                         "  deleted INTEGER, retention INTEGER NOT NULL);"
                         "CREATE INDEX clips_by_created ON clips (created);"
                         "CREATE INDEX clips_by_deleted ON clips (deleted);"
                         "CREATE TABLE holds (address TEXT NOT NULL REFERENCES clips (address) ON DELETE CASCADE,"
                         "  hold TEXT NOT NULL, PRIMARY KEY (address, hold));"
                         "CREATE TABLE attributes (address TEXT NOT NULL REFERENCES clips (address) ON DELETE CASCADE,"
                         "  name TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (address, name));"
                         "CREATE TABLE items (address TEXT NOT NULL REFERENCES clips (address) ON DELETE CASCADE,"
                         "  name TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (address, name));"
                         "CREATE TABLE links (address TEXT NOT NULL REFERENCES clips (address) ON DELETE CASCADE,"
                         "  blob TEXT NOT NULL, PRIMARY KEY (address, blob));"
                         "CREATE INDEX links_by_blob ON links (blob);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  ClipRecord record;
  record.address = kClip;
  record.created = 42;
  record.retention = 3600;
  record.holds = {"legal"};
  record.attributes = {{"owner", "ann"}};
  record.items = {{"name", "a clip"}};
  record.blobs = {"BLOB1"};
  ClipRecord later;
  later.address = "LATER";
  later.created = 43;
  later.items = {{"name", "later"}};
  {
    auto store = Store::inDirectory(root);
    ASSERT_EQ(store->clips().find(kClip), record);
    record.items = {{"name", "renamed"}};
    record.blobs = {"BLOB2"};
    store->clips().put(record);
    store->clips().put(later);
    EXPECT_TRUE(store->clips().addHold(kClip, "audit"));
    record.holds.insert("audit");
  }
  auto store = Store::inDirectory(root);
  EXPECT_EQ(store->clips().find(kClip), record);
  EXPECT_EQ(store->clips().find("LATER"), later);
  EXPECT_TRUE(store->clips().linking("BLOB1").empty());
  EXPECT_EQ(store->clips().linking("BLOB2"), std::vector<std::string>{kClip});
  EXPECT_EQ(journalMode(index), "wal");
}

// Writers that renamed their objects while no sync ran share the next one;
// a writer alone syncs for itself; a sync that fails fails the commit of
// every object it was to make durable.
TEST(DirectoryStore, WritersThatRenamedMeanwhileShareOneDirectorySync) {
  TempDir dir("kqstore");
  auto store = Store::inDirectory(dir.path());
  constexpr int kWriters = 4;
  std::mutex mutex;
  std::condition_variable arrived;
  int renamed = 0;
  int syncs = 0;
  bool syncFails = false;
  store->setStepHook([&](StoreStep step) {
    std::unique_lock<std::mutex> lock(mutex);
    if (step == StoreStep::kDirectorySyncStarted) {
      ++syncs;
      if (syncFails) throw StoreError("the disk is gone");
    }
    if (step != StoreStep::kObjectRenamed) return;
    ++renamed;
    arrived.notify_all();
    arrived.wait(lock, [&] { return renamed % kWriters == 0; });
  });
  const auto writeConcurrently = [&](const std::string& prefix) {
    std::vector<char> failed(kWriters, 0);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] {
        try {
          store->put(ObjectKind::kBlob, prefix + std::to_string(i), "bytes");
        } catch (const StoreError&) {
          failed[i] = 1;
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
    return failed;
  };
  EXPECT_EQ(writeConcurrently("SHARED"), std::vector<char>(kWriters, 0));
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(store->objects().list(ObjectKind::kBlob).size(), static_cast<size_t>(kWriters));

  syncFails = true;
  EXPECT_EQ(writeConcurrently("FAILED"), std::vector<char>(kWriters, 1));
  EXPECT_EQ(syncs, 2);
}

TEST(DirectoryStore, FilesOutsideThePlainNamesAreNotListed) {
  TempDir dir("kqstore");
  auto store = Store::inDirectory(dir.path());
  testsupport::writeFile(dir.path("blobs/.hidden"), "x");
  store->put(ObjectKind::kBlob, kBlob, "b");
  EXPECT_EQ(store->objects().list(ObjectKind::kBlob), std::vector<std::string>{kBlob});
}

// How long a test waits for other threads before it fails instead of
// hanging.
constexpr std::chrono::seconds kMostWaitedForAnother{30};

// Holds every change of the index as it queues until `callers` changes
// wait, so that they commit as one group; counts the groups staged. Set on
// the index for the gate's life.
class GroupGate {
public:
  GroupGate(ClipIndex& index, int callers) {
    index.reportStepsTo([this, callers](StoreStep step) {
      std::unique_lock<std::mutex> lock(mMutex);
      if (step == StoreStep::kIndexGroupStaged) ++mGroups;
      if (step != StoreStep::kIndexChangeQueued) return;
      ++mQueued;
      mArrived.notify_all();
      // Bounded, so that a change that never queues fails the test instead
      // of hanging it.
      mArrived.wait_for(lock, kMostWaitedForAnother, [&] { return mQueued == callers; });
    });
  }
  int groups() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mGroups;
  }

private:
  mutable std::mutex mMutex;
  std::condition_variable mArrived;
  int mQueued = 0;
  int mGroups = 0;
};

// Changes that wait while others are committed commit together, in one
// transaction, each with its own outcome, and each returns only once that
// commit is done: another connection to the index finds the change then.
TEST(ClipIndexGroupCommit, ChangesThatWaitTogetherCommitTogether) {
  TempDir dir("kqindex");
  const std::string path = dir.path("index.sqlite");
  ClipIndex index(path);
  constexpr int kCallers = 4;
  const GroupGate gate(index, kCallers);
  // The last caller's change finds no clip and changes nothing.
  std::vector<char> results(kCallers, 0);
  std::vector<char> seenByAnother(kCallers, 0);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      const std::string address = "CLIP" + std::to_string(i);
      if (i + 1 < kCallers) {
        ClipRecord record;
        record.address = address;
        record.created = i;
        index.put(record);
        results[i] = 1;
      } else {
        results[i] = index.setRetention(address, 1) ? 1 : 0;
      }
      seenByAnother[i] = ClipIndex(path).find(address).has_value() ? 1 : 0;
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(gate.groups(), 1);
  EXPECT_EQ(results, (std::vector<char>{1, 1, 1, 0}));
  EXPECT_EQ(seenByAnother, (std::vector<char>{1, 1, 1, 0}));
}

// A change that fails part way is undone whole, and only it: alone in its
// group with the group's transaction, beside another in a savepoint of its
// own, while the other commits. The index's own tables refuse nothing a
// record holds, so a trigger refuses an item of a chosen name.
TEST(ClipIndexGroupCommit, AChangeThatFailsIsUndoneWholeAndAloneWhereverItsGroup) {
  TempDir dir("kqindex");
  const std::string path = dir.path("index.sqlite");
  { const ClipIndex tables(path); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.name = 'refused' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const auto record = [](const std::string& address, const char* itemName) {
    ClipRecord r;
    r.address = address;
    r.holds = {"legal"};
    r.items = {{"a", "1"}, {itemName, "2"}};
    return r;
  };

  {
    ClipIndex index(path);
    EXPECT_THROW(index.put(record("ALONE", "refused")), StoreError);
    EXPECT_FALSE(index.find("ALONE").has_value());
    index.put(record("AFTER", "kept"));
    EXPECT_EQ(index.find("AFTER"), record("AFTER", "kept")) << "no transaction was left open";
  }

  ClipIndex index(path);
  const GroupGate gate(index, 2);
  bool refused = false;
  std::thread failing([&] {
    try {
      index.put(record("FAILING", "refused"));
    } catch (const StoreError&) {
      refused = true;
    }
  });
  index.put(record("BESIDE", "kept"));
  failing.join();
  EXPECT_EQ(gate.groups(), 1);
  EXPECT_TRUE(refused);
  EXPECT_FALSE(index.find("FAILING").has_value());
  EXPECT_EQ(index.find("BESIDE"), record("BESIDE", "kept"));
  EXPECT_EQ(ClipIndex(path).find("BESIDE"), record("BESIDE", "kept")) << "committed";
}

// A group that cannot commit fails each of its changes and keeps none; the
// index commits the next group.
TEST(ClipIndexGroupCommit, AGroupThatCannotCommitFailsItsChangesAndKeepsNone) {
  ClipIndex index(":memory:");
  bool failing = true;
  index.reportStepsTo([&](StoreStep step) {
    if (step == StoreStep::kIndexGroupStaged && failing) throw StoreError("the disk is gone");
  });
  ClipRecord record;
  record.address = kClip;
  EXPECT_THROW(index.put(record), StoreError);
  EXPECT_FALSE(index.find(kClip).has_value());
  failing = false;
  index.put(record);
  EXPECT_EQ(index.find(kClip), record);
}

// What each change of a group needs first (its descriptor's directory
// synced) is done by the committing thread for the whole group, before the
// transaction: descriptors placed at once share one directory sync and one
// commit; one whose sync fails fails alone.
TEST(ClipIndexGroupCommit, AGroupDoesWhatItsChangesNeedFirstOnceForAll) {
  TempDir dir("kqstore");
  auto store = Store::inDirectory(dir.path());
  constexpr int kWriters = 4;
  std::mutex mutex;
  int directorySyncs = 0;
  store->setStepHook([&](StoreStep step) {
    std::lock_guard<std::mutex> lock(mutex);
    if (step == StoreStep::kDirectorySyncStarted) ++directorySyncs;
  });
  const GroupGate gate(store->clips(), kWriters);
  std::vector<char> failed(kWriters, 0);
  std::vector<std::thread::id> preparedOn(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      const std::string address = "CLIP" + std::to_string(i);
      std::unique_ptr<ObjectWriter> writer = store->objects().create(ObjectKind::kDescriptor);
      writer->append("<clip/>");
      const std::function<void()> durable = writer->place(address);
      const std::function<void()> before = [&, i] {
        preparedOn[i] = std::this_thread::get_id();
        if (i == 0) throw StoreError("the disk is gone");
        durable();
      };
      try {
        store->clips().update(
            address,
            [&](std::optional<ClipRecord>& record) {
              record.emplace();
              record->address = address;
              return true;
            },
            before);
      } catch (const StoreError&) {
        failed[i] = 1;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(gate.groups(), 1);
  EXPECT_EQ(directorySyncs, 1);
  EXPECT_EQ(failed, (std::vector<char>{1, 0, 0, 0}));
  EXPECT_EQ(std::count(preparedOn.begin(), preparedOn.end(), preparedOn[0]), kWriters) << "on one thread";
  EXPECT_FALSE(store->clips().find("CLIP0").has_value());
  EXPECT_EQ(store->clips().count(), static_cast<size_t>(kWriters - 1));
}

// A group that forms while a change is expected waits for it, so that it
// commits with the group instead of after it; a change withdrawn is not
// waited for.
TEST(ClipIndexGroupCommit, AGroupWaitsForTheChangesExpectedBeforeItForms) {
  ClipIndex index(":memory:");
  std::mutex mutex;
  std::condition_variable changed;
  const std::thread::id expecting = std::this_thread::get_id();
  bool othersQueued = false;
  bool expectedQueued = false;
  int groups = 0;
  index.reportStepsTo([&](StoreStep step) {
    std::unique_lock<std::mutex> lock(mutex);
    if (step == StoreStep::kIndexChangeQueued) {
      (std::this_thread::get_id() == expecting ? expectedQueued : othersQueued) = true;
      changed.notify_all();
    }
    if (step == StoreStep::kIndexGroupStaged) {
      ++groups;
      // A group staged before the expected change queued holds here until
      // it does, so that it cannot take the change by chance.
      changed.wait_for(lock, kMostWaitedForAnother, [&] { return expectedQueued; });
    }
  });
  const auto record = [](const std::string& address) {
    ClipRecord r;
    r.address = address;
    return r;
  };
  ClipIndex::ExpectedChange expected = index.expectChange();
  std::thread other([&] { index.put(record("OTHER")); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kMostWaitedForAnother, [&] { return othersQueued; }));
  }
  index.update(
      "EXPECTED",
      [&](std::optional<ClipRecord>& r) {
        r = record("EXPECTED");
        return true;
      },
      {}, &expected);
  other.join();
  EXPECT_EQ(groups, 1);
  EXPECT_EQ(index.count(), 2u);

  // A withdrawn change is not waited for: this put's group, formed after
  // the withdrawal, commits (it would wait for ever for the change).
  { const ClipIndex::ExpectedChange withdrawn = index.expectChange(); }
  expectedQueued = true;
  index.put(record("LATER"));
  EXPECT_EQ(index.count(), 3u);
}

}  // namespace
}  // namespace testcluster

namespace testcluster {
namespace {

TEST(ClusterStore, NodesShareOneStoreThatARestartedClusterFindsAgain) {
  testsupport::TempDir dir("kqstore");
  ClusterConfig config;
  config.nodeCount = 2;
  config.storeDirectory = dir.path("cluster");
  {
    TestCluster cluster(config);
    cluster.engine().store().put(ObjectKind::kBlob, kBlob, "blob bytes");
  }
  TestCluster restarted(config);
  EXPECT_EQ(restarted.engine().store().get(ObjectKind::kBlob, kBlob), "blob bytes");
  EXPECT_TRUE(TestCluster().engine().store().objects().list(ObjectKind::kBlob).empty()) << "the default is in memory";
}

}  // namespace
}  // namespace testcluster
