#include "testcluster/ClipIndex.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "testcluster/Store.h"
#include "testcluster/TrafficCounts.h"

namespace testcluster {

namespace {

// A commit appends to the write-ahead log and returns once the log is
// synced: one sync, and as durable as the rollback journal's several (the
// journal, the database, the journal's removal). An index written with that
// journal is converted in place as it opens (an index in memory keeps none).
// Settings of the connection, outside any transaction, where they would do
// nothing.
constexpr char kJournal[] =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = FULL;"
    "PRAGMA foreign_keys = ON;";

// Constant text only: no value in it ever comes from a peer.
// A lookup pages by (time, address): the clips not deleted by creation
// time, then address, and the deleted ones by deletion time, then address,
// each read in that order from its own index from where the page starts.
// The indexes of the time alone that earlier versions made serve nothing
// then; an earlier version opening the index makes them again, and takes no
// harm from the others.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS clips ("
    "  address TEXT PRIMARY KEY NOT NULL,"
    "  created INTEGER NOT NULL,"
    "  deleted INTEGER,"
    "  retention INTEGER NOT NULL);"
    "DROP INDEX IF EXISTS clips_by_created;"
    "DROP INDEX IF EXISTS clips_by_deleted;"
    "CREATE INDEX IF NOT EXISTS clips_by_deleted_created ON clips (deleted, created, address);"
    "CREATE INDEX IF NOT EXISTS clips_by_deleted_address ON clips (deleted, address);"
    "CREATE TABLE IF NOT EXISTS holds ("
    "  address TEXT NOT NULL REFERENCES clips (address) ON DELETE CASCADE,"
    "  hold TEXT NOT NULL,"
    "  PRIMARY KEY (address, hold)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS attributes ("
    "  address TEXT NOT NULL REFERENCES clips (address) ON DELETE CASCADE,"
    "  name TEXT NOT NULL,"
    "  value TEXT NOT NULL,"
    "  PRIMARY KEY (address, name)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS items ("
    "  address TEXT NOT NULL REFERENCES clips (address) ON DELETE CASCADE,"
    "  name TEXT NOT NULL,"
    "  value TEXT NOT NULL,"
    "  PRIMARY KEY (address, name)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS links ("
    "  address TEXT NOT NULL REFERENCES clips (address) ON DELETE CASCADE,"
    "  blob TEXT NOT NULL,"
    "  PRIMARY KEY (address, blob)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS links_by_blob ON links (blob);"
    "CREATE TABLE IF NOT EXISTS embedded ("
    "  address TEXT NOT NULL REFERENCES clips (address) ON DELETE CASCADE,"
    "  id TEXT NOT NULL,"
    "  PRIMARY KEY (address, id)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS embedded_by_id ON embedded (id);";

// The index's own version (SQLite's user_version): 0, an index of an
// earlier version, which recorded no embedded data.
constexpr int64_t kEmbeddedDataVersion = 1;
// Constant text too: the number is ours.
const std::string kMarkEmbeddedRecorded = "PRAGMA user_version = " + std::to_string(kEmbeddedDataVersion);
constexpr char kMarkEarlierVersion[] = "PRAGMA user_version = 0";
// An earlier version makes its indexes of the time alone again as it opens
// the index, and this one drops them: finding them says that an earlier
// version used the store since this one did (a rollback), recording neither
// its clips' embedded data nor its runs.
constexpr char kCountEarlierIndexes[] =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ('clips_by_created', 'clips_by_deleted')";

// Waiting for another process's lock on a directory index, then failing.
constexpr int kBusyTimeoutMillis = 5000;

void execute(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message == nullptr ? "unknown error" : message;
    sqlite3_free(message);
    throw StoreError("clip index: " + text);
  }
}

[[noreturn]] void fail(sqlite3* db, const char* what) {
  throw StoreError(std::string("clip index: ") + what + ": " + sqlite3_errmsg(db));
}

// The number the constant query `sql` answers in its first row.
int64_t singleNumber(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) fail(db, "prepare");
  const int rc = sqlite3_step(statement);
  const int64_t value = rc == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
  sqlite3_finalize(statement);
  if (rc != SQLITE_ROW) fail(db, "step");
  return value;
}

int64_t boundedLimit(size_t limit) {
  return static_cast<int64_t>(std::min<size_t>(limit, std::numeric_limits<int64_t>::max()));
}

}  // namespace

// One use of a cached statement: its values bound, stepped, then reset with
// its values cleared, so that the next use starts afresh and no read is left
// open. The index's lock is held throughout.
class ClipIndex::Statement {
public:
  Statement(ClipIndex& index, const char* sql) : mDb(index.mDb), mStatement(index.prepared(sql)) {}
  ~Statement() {
    countIndexSteps(static_cast<uint64_t>(sqlite3_stmt_status(mStatement, SQLITE_STMTSTATUS_VM_STEP, 1)));
    sqlite3_reset(mStatement);
    sqlite3_clear_bindings(mStatement);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, const std::string& text) {
    check(sqlite3_bind_text(mStatement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(int index, int64_t value) {
    check(sqlite3_bind_int64(mStatement, index, value));
    return *this;
  }
  Statement& bindNull(int index) {
    check(sqlite3_bind_null(mStatement, index));
    return *this;
  }
  // True while a row is there.
  bool step() {
    const int rc = sqlite3_step(mStatement);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail(mDb, "step");
    return false;
  }
  void run() {
    while (step()) {
    }
  }
  int64_t integer(int column) { return sqlite3_column_int64(mStatement, column); }
  bool isNull(int column) { return sqlite3_column_type(mStatement, column) == SQLITE_NULL; }
  std::string text(int column) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(mStatement, column));
    return p == nullptr ? std::string() : std::string(p, static_cast<size_t>(sqlite3_column_bytes(mStatement, column)));
  }
  std::vector<std::string> addresses() {
    std::vector<std::string> out;
    while (step()) out.push_back(text(0));
    return out;
  }

private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(mDb, "bind");
  }

  sqlite3* mDb;
  sqlite3_stmt* mStatement;
};

bool ClipRecord::operator==(const ClipRecord& other) const {
  return address == other.address && created == other.created && deleted == other.deleted &&
         retention == other.retention && holds == other.holds && attributes == other.attributes &&
         items == other.items && blobs == other.blobs && embedded == other.embedded;
}

bool ChangedClip::operator==(const ChangedClip& other) const {
  return address == other.address && time == other.time && deleted == other.deleted;
}

ClipIndex::ClipIndex(const std::string& path) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &mDb, flags, countingDatabaseLayer()) != SQLITE_OK) {
    const std::string message = mDb == nullptr ? "out of memory" : sqlite3_errmsg(mDb);
    sqlite3_close(mDb);
    throw StoreError("cannot open the clip index " + path + ": " + message);
  }
  try {
    sqlite3_busy_timeout(mDb, kBusyTimeoutMillis);
    execute(mDb, kJournal);
    // One transaction, so that another process sees either no clips table
    // or the whole schema with its version.
    execute(mDb, "BEGIN IMMEDIATE");
    const bool made = singleNumber(mDb, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'clips'") == 0;
    const int64_t version = singleNumber(mDb, "PRAGMA user_version");
    const bool usedSince = !made && singleNumber(mDb, kCountEarlierIndexes) > 0;
    const bool earlier = !made && (version < kEmbeddedDataVersion || usedSince);
    execute(mDb, kSchema);
    if (made) execute(mDb, kMarkEmbeddedRecorded.c_str());
    // With the earlier indexes gone, only the version remembers, until the
    // store is caught up (markEmbeddedRecorded), however often it opens
    // meanwhile.
    if (usedSince) execute(mDb, kMarkEarlierVersion);
    execute(mDb, "COMMIT");
    mLacksEmbeddedRecords = earlier;
  } catch (...) {
    sqlite3_close(mDb);
    throw;
  }
}

ClipIndex::~ClipIndex() {
  for (const auto& entry : mStatements) sqlite3_finalize(entry.second);
  sqlite3_close(mDb);
}

sqlite3_stmt* ClipIndex::prepared(const char* sql) {
  sqlite3_stmt*& statement = mStatements[sql];
  if (statement == nullptr && sqlite3_prepare_v2(mDb, sql, -1, &statement, nullptr) != SQLITE_OK) {
    mStatements.erase(sql);
    fail(mDb, "prepare");
  }
  return statement;
}

bool ClipIndex::exists(const std::string& address) {
  Statement s(*this, "SELECT 1 FROM clips WHERE address = ?1");
  s.bind(1, address);
  return s.step();
}

struct ClipIndex::Change {
  Change(const std::function<bool()>& a, const std::function<void()>& b) : apply(a), before(b) {}

  const std::function<bool()>& apply;
  const std::function<void()>& before;
  bool done = false;  // its outcome is set
  bool result = false;
  std::exception_ptr error;
};

void ClipIndex::reportStepsTo(std::function<void(StoreStep)> report) { mReport = std::move(report); }

void ClipIndex::report(StoreStep step) {
  if (mReport) mReport(step);
}

ClipIndex::ExpectedChange::ExpectedChange(ExpectedChange&& other) noexcept
    : mIndex(other.mIndex), mTicket(other.mTicket) {
  other.mTicket = 0;
}

ClipIndex::ExpectedChange::~ExpectedChange() {
  if (mTicket != 0) mIndex->withdraw(mTicket);
}

ClipIndex::ExpectedChange ClipIndex::expectChange() {
  std::lock_guard<std::mutex> lock(mQueueMutex);
  mExpected.insert(++mLastTicket);
  return ExpectedChange(*this, mLastTicket);
}

void ClipIndex::withdraw(uint64_t ticket) {
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    mExpected.erase(ticket);
  }
  mGroupDone.notify_all();
}

bool ClipIndex::change(const std::function<bool()>& apply, const std::function<void()>& before,
                       ExpectedChange* expected) {
  Change mine(apply, before);
  bool tookTicket = false;
  {
    std::lock_guard<std::mutex> lock(mQueueMutex);
    mQueue.push_back(&mine);
    if (expected != nullptr && expected->mTicket != 0) {
      mExpected.erase(expected->mTicket);
      expected->mTicket = 0;
      tookTicket = true;
    }
  }
  // Only a group waiting for this expected change is to be woken: a change
  // queued behind others moves no one to the front.
  if (tookTicket) mGroupDone.notify_all();
  // The change is queued: it is committed whatever the report does.
  std::exception_ptr reportFailure;
  try {
    report(StoreStep::kIndexChangeQueued);
  } catch (...) {
    reportFailure = std::current_exception();
  }
  std::unique_lock<std::mutex> lock(mQueueMutex);
  mGroupDone.wait(lock, [&] { return mine.done || mQueue.front() == &mine; });
  if (!mine.done) {
    // First in the queue: this thread commits every change up to the bound,
    // once the changes expected before now are queued (each expected change
    // is only storage away), while the changes arriving after queue for the
    // next group.
    const uint64_t expectedBefore = mLastTicket;
    mGroupDone.wait(lock, [&] { return mExpected.empty() || *mExpected.begin() > expectedBefore; });
    const auto end = mQueue.begin() + static_cast<std::ptrdiff_t>(std::min(mQueue.size(), kMaxGroupedChanges));
    const std::vector<Change*> group(mQueue.begin(), end);
    lock.unlock();
    std::vector<Change*> ready;
    for (Change* change : group) {
      try {
        if (change->before) change->before();
        ready.push_back(change);
      } catch (...) {
        change->error = std::current_exception();
      }
    }
    if (!ready.empty()) commitGroup(ready);
    lock.lock();
    mQueue.erase(mQueue.begin(), mQueue.begin() + static_cast<std::ptrdiff_t>(group.size()));
    for (Change* change : group) change->done = true;
    mGroupDone.notify_all();
  }
  if (reportFailure || mine.error) mChangeFailed = true;
  if (reportFailure) std::rethrow_exception(reportFailure);
  if (mine.error) std::rethrow_exception(mine.error);
  return mine.result;
}

void ClipIndex::commitGroup(const std::vector<Change*>& group) {
  std::lock_guard<std::mutex> lock(mMutex);
  std::string failure;
  try {
    Statement(*this, "BEGIN IMMEDIATE").run();
    const int64_t changedBefore = sqlite3_total_changes64(mDb);
    // A change that fails is undone alone: in a savepoint of its own, or,
    // alone in its group, with the transaction (two statements fewer).
    const bool alone = group.size() == 1;
    for (Change* change : group) {
      if (!alone) Statement(*this, "SAVEPOINT change").run();
      try {
        change->result = change->apply();
      } catch (...) {
        change->error = std::current_exception();
        if (alone) {
          Statement(*this, "ROLLBACK").run();
          return;
        }
        Statement(*this, "ROLLBACK TO change").run();
      }
      if (!alone) Statement(*this, "RELEASE change").run();
    }
    // A group that only read (an update that changed nothing) has nothing
    // to commit.
    if (sqlite3_total_changes64(mDb) == changedBefore) {
      Statement(*this, "ROLLBACK").run();
      return;
    }
    report(StoreStep::kIndexGroupStaged);
    Statement(*this, "COMMIT").run();
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "clip index: a group of changes failed";
  }
  sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
  // An exception of its own for each caller, each on a thread of its own.
  for (Change* change : group) change->error = std::make_exception_ptr(StoreError(failure));
}

void ClipIndex::put(const ClipRecord& record) {
  change([&] {
    replace(record);
    return true;
  });
}

void ClipIndex::replace(const ClipRecord& record) {
  // A new clip, the common case, is inserted at once; one the index holds
  // goes first, its holds, attributes, items and links with it.
  if (!insertClipRow(record)) {
    Statement(*this, "DELETE FROM clips WHERE address = ?1").bind(1, record.address).run();
    if (!insertClipRow(record)) fail(mDb, "replace");
  }
  for (const std::string& hold : record.holds) {
    Statement(*this, "INSERT INTO holds (address, hold) VALUES (?1, ?2)").bind(1, record.address).bind(2, hold).run();
  }
  for (const auto& [name, value] : record.attributes) {
    Statement(*this, "INSERT INTO attributes (address, name, value) VALUES (?1, ?2, ?3)")
        .bind(1, record.address)
        .bind(2, name)
        .bind(3, value)
        .run();
  }
  for (const auto& [name, value] : record.items) {
    Statement(*this, "INSERT INTO items (address, name, value) VALUES (?1, ?2, ?3)")
        .bind(1, record.address)
        .bind(2, name)
        .bind(3, value)
        .run();
  }
  for (const std::string& blob : record.blobs) {
    Statement(*this, "INSERT INTO links (address, blob) VALUES (?1, ?2)").bind(1, record.address).bind(2, blob).run();
  }
  insertEmbedded(record.address, record.embedded);
}

void ClipIndex::insertEmbedded(const std::string& address, const std::set<std::string>& ids) {
  for (const std::string& id : ids) {
    Statement(*this, "INSERT OR IGNORE INTO embedded (address, id) VALUES (?1, ?2)").bind(1, address).bind(2, id).run();
  }
}

bool ClipIndex::insertClipRow(const ClipRecord& record) {
  Statement insert(*this,
                   "INSERT INTO clips (address, created, deleted, retention) VALUES (?1, ?2, ?3, ?4)"
                   " ON CONFLICT (address) DO NOTHING");
  insert.bind(1, record.address).bind(2, record.created).bind(4, record.retention);
  if (record.deleted) {
    insert.bind(3, *record.deleted);
  } else {
    insert.bindNull(3);
  }
  insert.run();
  return sqlite3_changes(mDb) == 1;
}

std::optional<ClipRecord> ClipIndex::update(const std::string& address,
                                            const std::function<bool(std::optional<ClipRecord>& record)>& edit,
                                            const std::function<void()>& before, ExpectedChange* expected) {
  std::optional<ClipRecord> record;
  change(
      [&] {
        record = read(address);
        if (edit(record) && record) replace(*record);
        return true;
      },
      before, expected);
  return record;
}

std::optional<ClipRecord> ClipIndex::find(const std::string& address) {
  std::lock_guard<std::mutex> lock(mMutex);
  return read(address);
}

std::optional<ClipRecord> ClipIndex::read(const std::string& address) {
  Statement clip(*this, "SELECT created, deleted, retention FROM clips WHERE address = ?1");
  clip.bind(1, address);
  if (!clip.step()) return std::nullopt;
  ClipRecord record;
  record.address = address;
  record.created = clip.integer(0);
  if (!clip.isNull(1)) record.deleted = clip.integer(1);
  record.retention = clip.integer(2);
  Statement holds(*this, "SELECT hold FROM holds WHERE address = ?1");
  holds.bind(1, address);
  while (holds.step()) record.holds.insert(holds.text(0));
  Statement attributes(*this, "SELECT name, value FROM attributes WHERE address = ?1");
  attributes.bind(1, address);
  while (attributes.step()) record.attributes[attributes.text(0)] = attributes.text(1);
  Statement items(*this, "SELECT name, value FROM items WHERE address = ?1");
  items.bind(1, address);
  while (items.step()) record.items[items.text(0)] = items.text(1);
  Statement links(*this, "SELECT blob FROM links WHERE address = ?1");
  links.bind(1, address);
  while (links.step()) record.blobs.insert(links.text(0));
  Statement embedded(*this, "SELECT id FROM embedded WHERE address = ?1");
  embedded.bind(1, address);
  while (embedded.step()) record.embedded.insert(embedded.text(0));
  return record;
}

size_t ClipIndex::count() {
  std::lock_guard<std::mutex> lock(mMutex);
  Statement s(*this, "SELECT COUNT(*) FROM clips");
  s.step();
  return static_cast<size_t>(s.integer(0));
}

bool ClipIndex::markDeleted(const std::string& address, int64_t when) {
  return change([&] {
    Statement(*this, "UPDATE clips SET deleted = ?2 WHERE address = ?1").bind(1, address).bind(2, when).run();
    return sqlite3_changes(mDb) > 0;
  });
}

bool ClipIndex::setRetention(const std::string& address, int64_t seconds) {
  return change([&] {
    Statement(*this, "UPDATE clips SET retention = ?2 WHERE address = ?1").bind(1, address).bind(2, seconds).run();
    return sqlite3_changes(mDb) > 0;
  });
}

bool ClipIndex::addHold(const std::string& address, const std::string& hold) {
  return change([&] {
    if (!exists(address)) return false;
    Statement(*this, "INSERT OR IGNORE INTO holds (address, hold) VALUES (?1, ?2)").bind(1, address).bind(2, hold).run();
    return true;
  });
}

bool ClipIndex::removeHold(const std::string& address, const std::string& hold) {
  return change([&] {
    if (!exists(address)) return false;
    Statement(*this, "DELETE FROM holds WHERE address = ?1 AND hold = ?2").bind(1, address).bind(2, hold).run();
    return true;
  });
}

bool ClipIndex::setAttribute(const std::string& address, const std::string& name, const std::string& value) {
  return change([&] {
    if (!exists(address)) return false;
    Statement(*this, "INSERT OR REPLACE INTO attributes (address, name, value) VALUES (?1, ?2, ?3)")
        .bind(1, address)
        .bind(2, name)
        .bind(3, value)
        .run();
    return true;
  });
}

bool ClipIndex::removeAttribute(const std::string& address, const std::string& name) {
  return change([&] {
    if (!exists(address)) return false;
    Statement(*this, "DELETE FROM attributes WHERE address = ?1 AND name = ?2").bind(1, address).bind(2, name).run();
    return true;
  });
}

std::vector<ChangedClip> ClipIndex::changedBetween(int64_t start, int64_t stop, bool existing, bool deleted,
                                                   const std::optional<ChangedClip>& after, size_t limit) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Each side walks its (time, address) index from the cursor on, and the
  // two are merged in that order, so a page reads about `limit` rows
  // wherever it starts. Without a cursor, the one before every clip of the
  // range.
  Statement s(*this,
              "SELECT address, created, 0 FROM clips WHERE ?3 AND deleted IS NULL AND created < ?2 "
              "AND (created, address) > (?6, ?7) "
              "UNION ALL "
              "SELECT address, deleted, 1 FROM clips WHERE ?4 AND deleted < ?2 AND (deleted, address) > (?6, ?7) "
              "ORDER BY 2, 1 LIMIT ?5");
  s.bind(2, stop).bind(3, int64_t{existing}).bind(4, int64_t{deleted}).bind(5, boundedLimit(limit));
  if (after && after->time >= start) {
    s.bind(6, after->time).bind(7, after->address);
  } else {
    s.bind(6, start).bind(7, std::string());
  }
  std::vector<ChangedClip> out;
  while (s.step()) out.push_back(ChangedClip{s.text(0), s.integer(1), s.integer(2) != 0});
  return out;
}

// A lookup of one blob or one id starts from its own rows and looks each
// clip up by its address: CROSS JOIN keeps that order. Left to choose,
// SQLite walks the live clips in address order instead, by `deleted`
// alone, and probes each for the blob or the id, which costs every live
// clip of the store whenever no live clip matches.
std::vector<std::string> ClipIndex::linking(const std::string& blobAddress) {
  std::lock_guard<std::mutex> lock(mMutex);
  // links_by_blob holds a blob's rows in address order: no sort.
  Statement s(*this,
              "SELECT links.address FROM links CROSS JOIN clips ON clips.address = links.address "
              "WHERE links.blob = ?1 AND clips.deleted IS NULL ORDER BY links.address");
  s.bind(1, blobAddress);
  return s.addresses();
}

bool ClipIndex::embeds(const std::string& dataId) {
  std::lock_guard<std::mutex> lock(mMutex);
  Statement s(*this,
              "SELECT 1 FROM embedded CROSS JOIN clips ON clips.address = embedded.address "
              "WHERE embedded.id = ?1 AND clips.deleted IS NULL LIMIT 1");
  s.bind(1, dataId);
  return s.step();
}

std::vector<std::string> ClipIndex::liveAddresses(const std::string& after, size_t limit) {
  std::lock_guard<std::mutex> lock(mMutex);
  Statement s(*this, "SELECT address FROM clips WHERE address > ?1 AND deleted IS NULL ORDER BY address LIMIT ?2");
  s.bind(1, after).bind(2, boundedLimit(limit));
  return s.addresses();
}

std::vector<std::string> ClipIndex::liveAddressesWithoutEmbedded(const std::string& after, size_t limit) {
  std::lock_guard<std::mutex> lock(mMutex);
  Statement s(*this,
              "SELECT address FROM clips WHERE address > ?1 AND deleted IS NULL "
              "AND NOT EXISTS (SELECT 1 FROM embedded WHERE embedded.address = clips.address) "
              "ORDER BY address LIMIT ?2");
  s.bind(1, after).bind(2, boundedLimit(limit));
  return s.addresses();
}

bool ClipIndex::holdsLive(const std::string& address) {
  std::lock_guard<std::mutex> lock(mMutex);
  Statement s(*this, "SELECT 1 FROM clips WHERE address = ?1 AND deleted IS NULL");
  s.bind(1, address);
  return s.step();
}

void ClipIndex::addEmbedded(const std::map<std::string, std::set<std::string>>& idsByClip) {
  change([&] {
    for (const auto& [address, ids] : idsByClip) {
      if (exists(address)) insertEmbedded(address, ids);
    }
    return true;
  });
}

void ClipIndex::markEmbeddedRecorded() {
  std::lock_guard<std::mutex> lock(mMutex);
  execute(mDb, kMarkEmbeddedRecorded.c_str());
  mLacksEmbeddedRecords = false;
}

}  // namespace testcluster
