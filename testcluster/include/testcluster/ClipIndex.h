// The index of a cluster's clips in SQLite: when each was created and
// deleted, its retention, its holds, its changeable attributes, the
// description items of its descriptor that a query returns, the blobs its
// descriptor links and the ids of the data embedded in it. Times are
// milliseconds since the epoch, as the cluster stamps them; retention is in
// seconds (-1: for ever). Every statement is constant text prepared once per
// index and kept for its life, with the values bound, never assembled from
// text a peer sent.
// Changes commit in groups: the changes of callers that arrive while one
// group commits wait, and the first of them commits them all at once in one
// transaction, with one sync; each change returns only after its group is
// committed, and a change that fails leaves the others of its group standing.
// A change may bring what must be done before it commits (its descriptor's
// directory synced), which the committing thread does for the group before
// the transaction, so that one sync serves them all; and a caller that
// will change the index soon (its descriptor being synced) may say so, and
// the next group waits for its change rather than leave it to the group
// after.
// Thread-safety: thread-safe (one lock around the database connection, one
// around the queue of waiting changes; never one while holding the other).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace testcluster {

enum class StoreStep;  // Store.h

// Most changes one group commit takes; those after it wait for the next.
constexpr size_t kMaxGroupedChanges = 256;

struct ClipRecord {
  std::string address;
  int64_t created = 0;
  std::optional<int64_t> deleted;  // set once the clip is deleted; the record stays
  int64_t retention = 0;
  std::set<std::string> holds;
  std::map<std::string, std::string> attributes;
  // The descriptor's description items by name, as a query result returns
  // them: the standard items, then the custom items of names no standard
  // item has (see ClipRetention.h).
  std::map<std::string, std::string> items;
  // The content addresses (the first kContentAddressLength characters of
  // the ids) of the blobs the descriptor links.
  std::set<std::string> blobs;
  // The ids of the data embedded in the descriptor, as written there: a
  // client names them among the blobs a clip had before it was re-written.
  std::set<std::string> embedded;

  bool operator==(const ClipRecord& other) const;
};

// One clip as a time-range lookup lists it: created (and not deleted), or
// deleted, at `time`. Also where the next page of a lookup starts: after
// the clip of that time and address.
struct ChangedClip {
  std::string address;
  int64_t time = 0;
  bool deleted = false;

  bool operator==(const ChangedClip& other) const;
};

class ClipIndex {
public:
  // ":memory:" keeps the index in memory. Throws StoreError when the file
  // cannot be opened or made.
  explicit ClipIndex(const std::string& path);
  ~ClipIndex();
  ClipIndex(const ClipIndex&) = delete;
  ClipIndex& operator=(const ClipIndex&) = delete;

  // The steps of a change are reported to `report` (Store passes them to
  // its step hook): kIndexChangeQueued on the changing thread, once its
  // change waits for a group commit (whatever `report` throws there is
  // thrown once the change has its outcome); kIndexGroupStaged on the
  // thread that commits a group, before the commit, where whatever `report`
  // throws fails every change of the group. Set once, before any change.
  void reportStepsTo(std::function<void(StoreStep)> report);

  // A change on its way (ClipIndex::expectChange): withdrawn when it is
  // destroyed before update took it. Movable; one thread's.
  class ExpectedChange {
  public:
    ExpectedChange(ExpectedChange&& other) noexcept;
    ExpectedChange& operator=(ExpectedChange&&) = delete;
    ~ExpectedChange();

  private:
    friend class ClipIndex;
    ExpectedChange(ClipIndex& index, uint64_t ticket) : mIndex(&index), mTicket(ticket) {}
    ClipIndex* mIndex;
    uint64_t mTicket;  // 0 once taken or moved
  };

  // Inserts the record, or replaces the one with its address (holds,
  // attributes and items included), all or nothing.
  void put(const ClipRecord& record);
  // Says that this thread will soon make a change (update): a group that
  // forms meanwhile waits until it is queued or withdrawn. Only for a
  // change that nothing but the caller's own storage stands before.
  ExpectedChange expectChange();
  // Reads the record of `address` (none: the index has no clip of it) and
  // hands it to `edit`, which may change it or make one and returns true
  // when the record it leaves is to be stored: one change of a group
  // commit, so that no other change of the clip comes between the read and
  // the write. `before`, when given, runs on the committing thread before
  // the group's transaction; what it throws fails this change alone.
  // `expected` is the change announced for it. The record as it stands
  // then.
  std::optional<ClipRecord> update(const std::string& address,
                                   const std::function<bool(std::optional<ClipRecord>& record)>& edit,
                                   const std::function<void()>& before = {}, ExpectedChange* expected = nullptr);
  std::optional<ClipRecord> find(const std::string& address);
  size_t count();
  // Whether a change failed, or its report did: what it was part of may be
  // half done.
  bool changeFailed() const { return mChangeFailed; }

  // Each returns false when no clip has the address.
  bool markDeleted(const std::string& address, int64_t when);
  bool setRetention(const std::string& address, int64_t seconds);
  bool addHold(const std::string& address, const std::string& hold);
  bool removeHold(const std::string& address, const std::string& hold);
  bool setAttribute(const std::string& address, const std::string& name, const std::string& value);
  bool removeAttribute(const std::string& address, const std::string& name);

  // One page of the clips changed in [start, stop), by time, then address:
  // clips not deleted created then when `existing`, clips deleted then when
  // `deleted`; the first `limit` after `after` (none: from the start). The
  // next page starts after the last clip of this one; a page shorter than
  // `limit` is the last. No clip is in both lists, so each comes once.
  std::vector<ChangedClip> changedBetween(int64_t start, int64_t stop, bool existing, bool deleted,
                                          const std::optional<ChangedClip>& after, size_t limit);
  // Addresses of the clips not deleted that link a blob of that content
  // address, sorted, however many.
  std::vector<std::string> linking(const std::string& blobAddress);
  // Whether a clip not deleted has data of that id embedded in its
  // descriptor.
  bool embeds(const std::string& dataId);
  // One page of the addresses of the clips not deleted, sorted: the first
  // `limit` after `after` (empty: from the start).
  std::vector<std::string> liveAddresses(const std::string& after, size_t limit);
  // The same of the clips not deleted that have no embedded data recorded.
  std::vector<std::string> liveAddressesWithoutEmbedded(const std::string& after, size_t limit);
  // Whether the index holds a clip of the address that is not deleted.
  bool holdsLive(const std::string& address);

  // An index written before it recorded the data embedded in each
  // descriptor, or one that an earlier version used since (its clips have
  // none recorded, and its runs none either): until its clips have theirs
  // (addEmbedded) and markEmbeddedRecorded was called, embeds misses their
  // data, and the index says so at every open.
  bool lacksEmbeddedRecords() const { return mLacksEmbeddedRecords; }
  // Adds to the embedded data each clip is recorded with the ids given for
  // its address, in one change; a clip the index does not hold is passed
  // over.
  void addEmbedded(const std::map<std::string, std::set<std::string>>& idsByClip);
  void markEmbeddedRecorded();

private:
  class Statement;  // a cached statement in use: reset and its values cleared when done
  struct Change;    // one caller's change, queued for a group commit

  // Queues `apply`, to run inside a group's transaction with mMutex held
  // after `before` (when given) ran outside it, and returns what it returned
  // once that group is committed. Throws what `before` or `apply` threw (its
  // own statements undone), or StoreError when the group could not commit.
  // Takes the ticket of `expected`.
  bool change(const std::function<bool()>& apply, const std::function<void()>& before = {},
              ExpectedChange* expected = nullptr);
  void withdraw(uint64_t ticket);
  // Runs the group's changes in one transaction and commits it; sets each
  // change's outcome, never throws.
  void commitGroup(const std::vector<Change*>& group);
  void report(StoreStep step);
  // The prepared statement of `sql`, prepared on first use; throws
  // StoreError when it cannot be. The caller holds mMutex.
  sqlite3_stmt* prepared(const char* sql);
  bool exists(const std::string& address);
  // find's statements; the caller holds mMutex.
  std::optional<ClipRecord> read(const std::string& address);
  // put's statements, inside a transaction.
  void replace(const ClipRecord& record);
  // Records the ids as embedded in the clip's descriptor, inside a change.
  void insertEmbedded(const std::string& address, const std::set<std::string>& ids);
  // Inserts the record's own row unless one has its address; true when it
  // did.
  bool insertClipRow(const ClipRecord& record);

  std::function<void(StoreStep)> mReport;  // set before any change
  std::atomic<bool> mLacksEmbeddedRecords{false};
  std::atomic<bool> mChangeFailed{false};

  std::mutex mQueueMutex;  // guards mQueue and the outcome of every change in it
  // A group's changes have their outcome, or a change was queued or withdrawn.
  std::condition_variable mGroupDone;
  // The changes waiting, in arrival order; the group being committed, if
  // any, at the front, and whoever is first commits.
  std::deque<Change*> mQueue;
  std::set<uint64_t> mExpected;  // the tickets of the changes on their way
  uint64_t mLastTicket = 0;

  std::mutex mMutex;  // guards mDb and every statement on it
  sqlite3* mDb = nullptr;
  // Keyed by the text's address: every statement is a constant of
  // ClipIndex.cc. Finalized before mDb closes.
  std::unordered_map<const char*, sqlite3_stmt*> mStatements;
};

}  // namespace testcluster
