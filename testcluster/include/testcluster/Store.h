// A cluster's store, shared by its nodes: blobs and clip descriptors keyed by
// content address, and the index of clips (ClipIndex). Two back ends: in
// memory (the default, for tests) and a directory that survives a restart:
//   DIR/blobs/<address>, DIR/descriptors/<address>   the objects, one file each
//   DIR/tmp/                                        objects being written
//   DIR/index.sqlite                                the clip index
//   DIR/runs/                                       the runs that have the store open (StoreRun.h)
// An object is written to a temporary file, synced, and renamed into place,
// so a crash leaves either the whole object or none; its commit returns once
// a sync of the directory, which writers renaming meanwhile share, has made
// the rename durable, and a write that finds its object there already waits
// for the same (containsDurably). The directories are synced into their
// parents as they are made, those made on the way to DIR included; as a run
// closes, whatever it left unsynced is synced, and as the store opens after
// a run that ended without closing, the object directories are synced for
// the renames it left so. The system calls that
// make all this durable pass through StoreSystem.h. Addresses come from
// peers: only plain tokens (isPlainAddress) are ever used as names.
// A change to a clip touches both the objects and the index; the steps are
// ordered so that a crash between them leaves the clip in a state the next
// open completes (StoreRecovery.h): a descriptor is renamed into place
// before its clip is indexed, and removed before its clip is marked deleted.
// That open is the only one that reads the whole store (StoreRun.h).
// Thread-safety: Store and ObjectStore are thread-safe; an ObjectWriter
// belongs to one thread (a directory store's writer syncs on a thread of its
// own, which ends before commit or destruction returns).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "testcluster/ClipIndex.h"
#include "testcluster/StoreRun.h"

namespace testcluster {

enum class ObjectKind { kBlob, kDescriptor };

// The points between the steps of a change to the store at which a crash
// leaves something half done; tests end a process at each (Store::setStepHook).
enum class StoreStep {
  kExportDataWritten,     // data of an export is in its temporary object
  kObjectCommitted,       // an exported object is under its address; a descriptor not yet indexed
  kClipIndexed,           // a stored descriptor's clip is indexed, with the export's changeable items
  kDeleteReasonRecorded,  // a delete's reason is in the index; the descriptor not yet removed
  kDescriptorRemoved,     // a delete's or purge's descriptor is gone; the clip not yet marked deleted
  kObjectDataSynced,      // a part of an object being written is on disk; nothing is under its address yet
  kObjectRenamed,         // an object is under its address; the directory sync that makes that durable not yet done
  kDirectorySyncStarted,  // a sync has started that makes the renames made in its directory before durable
  kIndexChangeQueued,     // a change to the clip index waits for a group commit; nothing of it is committed
  kIndexGroupStaged,      // a group of index changes is in its transaction, not yet committed; none has returned
};

// Longest object id: a 27-character content address and a discriminator.
constexpr size_t kMaxAddressLength = 64;
// Most bytes one read hands out; callers read large objects in pieces.
constexpr int64_t kMaxReadLength = 64 * 1024 * 1024;
// A directory store syncs an object being written on a thread of the
// writer's own each time this many more bytes arrived, so that its commit
// finds little left to sync (the commit still syncs the whole object before
// it is visible). A smaller object never starts the thread.
constexpr int64_t kSyncAheadBytes = 8 * 1024 * 1024;

// 1 to kMaxAddressLength ASCII letters and digits: nothing that could name a
// directory, a parent or a hidden file.
bool isPlainAddress(std::string_view address);

// A refused address, a missing object, or a failed file operation.
class StoreError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A StoreError of the request itself, which no state of the store could
// take: an address that is not plain, a read range no object has. Every
// other StoreError may pass when the same is tried again.
class StoreRequestError : public StoreError {
public:
  using StoreError::StoreError;
};

// One object being written. Nothing is visible under its address before
// commit; destroying an uncommitted writer discards what it holds.
class ObjectWriter {
public:
  virtual ~ObjectWriter() = default;
  // Throws StoreError when the bytes, or any written before, cannot be kept.
  virtual void append(std::string_view bytes) = 0;
  virtual int64_t size() const = 0;
  // Makes the object readable under `address`, replacing one already there,
  // once every byte is on disk (for a store that keeps its objects there).
  // Throws StoreRequestError for an address that is not plain, StoreError
  // when any byte cannot be kept; the writer is spent.
  void commit(const std::string& address) { place(address)(); }
  // As commit, but returns once the object is under its address and before
  // the sync of its directory that makes that durable: the function
  // returned waits for that sync, starting it when none covers the rename,
  // and throws StoreError when it fails. Whoever acknowledges the object
  // runs it first, or has it run by the thread that commits its clip's
  // index change for a group (ClipIndex::update), which then syncs the
  // directory once for all.
  virtual std::function<void()> place(const std::string& address) = 0;
};

class ObjectStore {
public:
  virtual ~ObjectStore() = default;
  virtual std::unique_ptr<ObjectWriter> create(ObjectKind kind) = 0;
  virtual bool contains(ObjectKind kind, const std::string& address) = 0;
  // As contains, for a write that finds its object there and acknowledges
  // it: returns once the object is durable (a directory store waits for, or
  // starts, the sync that makes its rename so). False when absent, or when
  // it cannot be made durable.
  virtual bool containsDurably(ObjectKind kind, const std::string& address) { return contains(kind, address); }
  // Size in bytes, -1 when absent.
  virtual int64_t size(ObjectKind kind, const std::string& address) = 0;
  // When the object was last written, in milliseconds since the epoch; -1
  // when absent.
  virtual int64_t storedAt(ObjectKind kind, const std::string& address) = 0;
  // Up to `length` bytes from `offset` (fewer at the end); throws StoreError
  // when absent, StoreRequestError for a negative offset or length, or a
  // length over kMaxReadLength.
  virtual std::string read(ObjectKind kind, const std::string& address, int64_t offset, int64_t length) = 0;
  // False when there was nothing to remove.
  virtual bool remove(ObjectKind kind, const std::string& address) = 0;
  // Addresses of the objects of a kind, sorted.
  virtual std::vector<std::string> list(ObjectKind kind) = 0;
  // The steps the store's writers pass on threads of their own are reported
  // to `report` (Store passes them to its step hook). Set once, before any
  // writer is created.
  virtual void reportStepsTo(std::function<void(StoreStep)> report) { (void)report; }
  // Makes every change so far durable, as the store closes; false when one
  // could not be made so.
  virtual bool settle() { return true; }
};

class Store {
public:
  // Everything in memory; gone with the object.
  static std::unique_ptr<Store> inMemory();
  // Objects and index under `directory`, made (mode 0700) when missing with
  // every missing directory above it; what an earlier run stored there is
  // found again. Waits while another run opens the store. Throws StoreError
  // when a directory or the index cannot be made or opened.
  static std::unique_ptr<Store> inDirectory(const std::string& directory);

  // `run`: the run of a store in a directory, none for one in memory.
  Store(std::unique_ptr<ObjectStore> objects, std::unique_ptr<ClipIndex> clips,
        std::unique_ptr<StoreRun> run = nullptr);
  // Closes the store: cleanly (StoreRun::close) when every change of the
  // run is finished and durable.
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Whether a run before may have left a change half done, or an earlier
  // version used the store since, so that the store must be checked whole
  // (StoreRecovery.h) before it serves; then checked() once it was. Other
  // runs wait to open the store meanwhile.
  bool mustCheck() const;
  void checked();

  ObjectStore& objects() { return *mObjects; }
  ClipIndex& clips() { return *mClips; }

  // Whole objects at once, for small ones and for tests.
  void put(ObjectKind kind, const std::string& address, std::string_view bytes);
  // The whole object; throws StoreError when absent or over kMaxReadLength.
  std::string get(ObjectKind kind, const std::string& address);

  // Test seam: `hook` is called on the changing thread at every StoreStep a
  // change passes (an empty function: none); kObjectDataSynced on the thread
  // that synced, where whatever the hook throws fails the object's write;
  // kIndexGroupStaged on the thread that commits the group, where whatever
  // the hook throws fails every change of the group; kDirectorySyncStarted
  // on the thread that syncs, where whatever the hook throws fails the
  // commit of every object the sync was to make durable.
  void setStepHook(std::function<void(StoreStep)> hook);
  // Called by whoever changes the store, at each of its steps.
  void passed(StoreStep step);

private:
  std::unique_ptr<StoreRun> mRun;  // first: it outlives the objects and the index
  std::unique_ptr<ObjectStore> mObjects;
  std::unique_ptr<ClipIndex> mClips;
  std::mutex mHookMutex;  // guards mStepHook
  std::function<void(StoreStep)> mStepHook;
};

// Back ends, for Store's constructor.
std::unique_ptr<ObjectStore> memoryObjectStore();
std::unique_ptr<ObjectStore> directoryObjectStore(const std::string& directory, const StoreRun& run);

}  // namespace testcluster
