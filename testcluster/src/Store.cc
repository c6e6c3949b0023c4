#include "testcluster/Store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "StoreDirectories.h"
#include "testcluster/StoreRun.h"
#include "testcluster/StoreSystem.h"
#include "testcluster/TrafficCounts.h"

namespace testcluster {

namespace {

// Bytes one read or write system call moves at most.
constexpr size_t kIoChunk = 1024 * 1024;
constexpr int64_t kMillisPerSecond = 1000;
constexpr int64_t kNanosPerMilli = 1000 * 1000;

const std::string& checkedAddress(const std::string& address) {
  if (!isPlainAddress(address)) throw StoreRequestError("not a plain object address: '" + address + "'");
  return address;
}

void checkRange(int64_t offset, int64_t length) {
  if (offset < 0 || length < 0 || length > kMaxReadLength) {
    throw StoreRequestError("read of " + std::to_string(length) + " bytes at " + std::to_string(offset) + " refused");
  }
}

const char* kindName(ObjectKind kind) { return kind == ObjectKind::kBlob ? "blob" : "descriptor"; }

// ---- in memory ----

// Pieces of objects that are gone, kept for the next objects of the store.
// The threads of a process allocate from heaps of their own, and the cluster
// answers connections on several workers: pieces freed into one worker's
// heap would not serve an object another worker stores next, which would
// then take fresh pages every time (very slow on some virtual machines).
class SparePieces {
public:
  // 256 MiB of 64 KiB pieces; more than that goes back to the heap.
  static constexpr size_t kMostKept = 4096;

  // An empty piece with room for `capacity` bytes.
  std::string take(size_t capacity) {
    std::string piece;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (!mSpare.empty()) {
        piece = std::move(mSpare.back());
        mSpare.pop_back();
      }
    }
    piece.reserve(capacity);
    return piece;
  }
  void give(std::vector<std::string>& pieces) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (std::string& piece : pieces) {
      if (mSpare.size() >= kMostKept) break;
      piece.clear();
      mSpare.push_back(std::move(piece));
    }
    pieces.clear();
  }

private:
  std::mutex mMutex;
  std::vector<std::string> mSpare;
};

// An object in memory, in pieces of kPieceSize bytes (the last may be
// shorter), taken from and given back to the store's spare pieces.
class MemoryObject {
public:
  static constexpr size_t kPieceSize = 64 * 1024;
  // The size up to which an object is copied out of its piece as it is
  // stored.
  static constexpr size_t kCompactedSize = kPieceSize / 4;

  explicit MemoryObject(std::shared_ptr<SparePieces> spares) : mSpares(std::move(spares)) {}
  MemoryObject(MemoryObject&&) = default;
  MemoryObject& operator=(MemoryObject&&) = delete;
  ~MemoryObject() {
    if (mSpares != nullptr) mSpares->give(mPieces);
  }

  void append(std::string_view bytes) {
    while (!bytes.empty()) {
      if (mPieces.empty() || mPieces.back().size() == kPieceSize) {
        mPieces.push_back(mSpares->take(kPieceSize));
      }
      std::string& last = mPieces.back();
      const size_t take = std::min(bytes.size(), kPieceSize - last.size());
      last.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      mSize += take;
    }
  }
  size_t size() const { return mSize; }
  // A small object keeps its bytes in a string of their size, and its piece
  // goes back to the spares: kept, it would hold 64 KiB for a few, and the
  // next object would take fresh pages.
  void compact() {
    if (mPieces.size() != 1 || mSize > kCompactedSize) return;
    std::string exact(mPieces.front());
    mPieces.front().swap(exact);
    std::vector<std::string> piece;
    piece.push_back(std::move(exact));
    mSpares->give(piece);
  }
  int64_t storedAt() const { return mStoredAt; }
  void setStoredAt(int64_t millis) { mStoredAt = millis; }
  std::string read(size_t offset, size_t length) const {
    std::string out;
    if (offset >= mSize) return out;
    length = std::min(length, mSize - offset);
    out.reserve(length);
    for (size_t piece = offset / kPieceSize; out.size() < length; ++piece) {
      const size_t from = piece == offset / kPieceSize ? offset % kPieceSize : 0;
      out.append(mPieces[piece], from, length - out.size());
    }
    return out;
  }

private:
  std::shared_ptr<SparePieces> mSpares;
  std::vector<std::string> mPieces;
  size_t mSize = 0;
  int64_t mStoredAt = -1;
};

class MemoryObjectStore : public ObjectStore {
public:
  using Objects = std::map<std::string, std::shared_ptr<const MemoryObject>>;

  class Writer : public ObjectWriter {
  public:
    Writer(MemoryObjectStore& store, ObjectKind kind) : mStore(store), mKind(kind), mObject(store.mSpares) {}
    void append(std::string_view bytes) override { mObject.append(bytes); }
    int64_t size() const override { return static_cast<int64_t>(mObject.size()); }
    std::function<void()> place(const std::string& address) override {
      checkedAddress(address);
      mObject.compact();
      mObject.setStoredAt(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count());
      auto object = std::make_shared<const MemoryObject>(std::move(mObject));
      std::lock_guard<std::mutex> lock(mStore.mMutex);
      mStore.objects(mKind)[address] = std::move(object);
      return [] {};
    }

  private:
    MemoryObjectStore& mStore;
    const ObjectKind mKind;
    MemoryObject mObject;
  };

  std::unique_ptr<ObjectWriter> create(ObjectKind kind) override { return std::make_unique<Writer>(*this, kind); }

  bool contains(ObjectKind kind, const std::string& address) override { return find(kind, address) != nullptr; }

  int64_t size(ObjectKind kind, const std::string& address) override {
    const auto object = find(kind, address);
    return object == nullptr ? -1 : static_cast<int64_t>(object->size());
  }

  int64_t storedAt(ObjectKind kind, const std::string& address) override {
    const auto object = find(kind, address);
    return object == nullptr ? -1 : object->storedAt();
  }

  std::string read(ObjectKind kind, const std::string& address, int64_t offset, int64_t length) override {
    checkRange(offset, length);
    const auto object = find(kind, address);
    if (object == nullptr) throw StoreError(std::string("no ") + kindName(kind) + " " + address);
    return object->read(static_cast<size_t>(offset), static_cast<size_t>(length));
  }

  bool remove(ObjectKind kind, const std::string& address) override {
    std::lock_guard<std::mutex> lock(mMutex);
    return objects(kind).erase(address) > 0;
  }

  std::vector<std::string> list(ObjectKind kind) override {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> out;
    for (const auto& entry : objects(kind)) out.push_back(entry.first);
    return out;
  }

private:
  // The object stays valid for the caller after the lock is released: a
  // commit replaces the pointer, never the bytes.
  std::shared_ptr<const MemoryObject> find(ObjectKind kind, const std::string& address) {
    std::lock_guard<std::mutex> lock(mMutex);
    const Objects& all = objects(kind);
    const auto found = all.find(address);
    return found == all.end() ? nullptr : found->second;
  }
  Objects& objects(ObjectKind kind) { return kind == ObjectKind::kBlob ? mBlobs : mDescriptors; }

  std::mutex mMutex;  // guards both maps
  // Shared with the objects, which may outlive the store in a reader's hands.
  const std::shared_ptr<SparePieces> mSpares = std::make_shared<SparePieces>();
  Objects mBlobs;
  Objects mDescriptors;
};

// ---- in a directory ----

// One sync of a directory makes durable every rename made in it before the
// sync started: writers that rename while a sync runs wait for the next
// one, which the first of them starts for all, instead of each syncing.
// The entries renamed in and not yet made durable are kept, so that whoever
// finds one there (a duplicate) waits for the same sync.
class SharedDirectorySync {
public:
  explicit SharedDirectorySync(std::string path) : mPath(std::move(path)) {}

  // Renames `from` to the entry `name` and notes the rename; its number, for
  // waitFor. The rename runs outside the lock, as others rename and sync,
  // but is announced before: whoever finds the entry meanwhile waits until
  // it is noted.
  uint64_t renameInto(const std::string& from, const std::string& name) {
    const std::string to = mPath + "/" + name;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mRenaming[name];
    }
    const int error = storeRename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    std::lock_guard<std::mutex> lock(mMutex);
    if (--mRenaming[name] == 0) mRenaming.erase(name);
    mDone.notify_all();
    if (error != 0) {
      errno = error;
      throw storeError("cannot rename " + from + " to " + to);
    }
    mUnsynced[name] = ++mRenamed;
    return mRenamed;
  }
  // Notes a change to the directory other than a rename (a removal); its
  // number, for waitFor.
  uint64_t changed() {
    std::lock_guard<std::mutex> lock(mMutex);
    return ++mRenamed;
  }
  // Returns once the entry `name`, found in the directory, is durable: at
  // once unless a rename of it waits for a sync, else once a sync that
  // started after that rename succeeded. Throws StoreError as waitFor does.
  void awaitDurable(const std::string& name, const std::function<void(StoreStep)>& report) {
    uint64_t rename = 0;
    {
      std::unique_lock<std::mutex> lock(mMutex);
      mDone.wait(lock, [&] { return mRenaming.count(name) == 0; });
      const auto found = mUnsynced.find(name);
      if (found == mUnsynced.end()) return;
      rename = found->second;
    }
    waitFor(rename, report);
  }
  // Returns once a sync of the directory that started after the rename
  // numbered `rename` succeeded. Throws StoreError when the sync that
  // covered it failed, or what `report` threw at kDirectorySyncStarted.
  void waitFor(uint64_t rename, const std::function<void(StoreStep)>& report) {
    std::unique_lock<std::mutex> lock(mMutex);
    while (mSynced < rename) {
      if (rename <= mFailedUpTo) throw StoreError(mFailure);
      if (mSyncing) {
        mDone.wait(lock);
        continue;
      }
      mSyncing = true;
      const uint64_t covered = mRenamed;
      lock.unlock();
      std::string failure;
      try {
        if (report) report(StoreStep::kDirectorySyncStarted);
        syncDirectory(mPath);
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "syncing " + mPath + " failed";
      }
      lock.lock();
      mSyncing = false;
      if (failure.empty()) {
        mSynced = covered;
        for (auto entry = mUnsynced.begin(); entry != mUnsynced.end();) {
          entry = entry->second <= covered ? mUnsynced.erase(entry) : std::next(entry);
        }
      } else {
        mFailedUpTo = covered;
        mFailure = failure;
      }
      mDone.notify_all();
    }
  }
  // Makes every change noted so far durable; false when one could not be
  // made so, now or by a sync before.
  bool settle() {
    uint64_t last = 0;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (mFailedUpTo > 0) return false;
      last = mRenamed;
    }
    try {
      waitFor(last, {});
    } catch (const StoreError&) {
      return false;
    }
    return true;
  }

private:
  const std::string mPath;
  std::mutex mMutex;              // guards every member below
  std::condition_variable mDone;  // a sync or a rename ended
  uint64_t mRenamed = 0;          // renames noted so far
  uint64_t mSynced = 0;           // every rename up to this one is durable
  uint64_t mFailedUpTo = 0;       // the renames up to this one were covered by a sync that failed...
  std::string mFailure;           // ...for this reason
  bool mSyncing = false;          // a thread runs a sync
  // The entries renamed in and not covered by a sync that succeeded, with
  // the number of their last rename.
  std::map<std::string, uint64_t> mUnsynced;
  std::map<std::string, int> mRenaming;  // the renames to each entry under way
};

// Syncs a file being written, on a thread of its own, up to where it was
// asked, so that the writer's last sync finds little left. The first
// failure, of a sync or of the step report after it, is kept and ends the
// syncing: a sync that failed may not report the same failure again.
class SyncAhead {
public:
  // Throws std::system_error when no thread can be had. `fd` must stay open
  // until finish returned.
  SyncAhead(int fd, const std::string& path, std::function<void(StoreStep)> report)
      : mFd(fd), mPath(path), mReport(std::move(report)), mThread([this] { syncAsAsked(); }) {
    countThread();
  }
  ~SyncAhead() { finish(); }
  SyncAhead(const SyncAhead&) = delete;
  SyncAhead& operator=(const SyncAhead&) = delete;

  // The bytes before `size` are to be synced.
  void ask(int64_t size) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mAsked = std::max(mAsked, size);
    }
    mWake.notify_all();
  }
  // Why the bytes cannot be kept; empty while nothing failed.
  std::string failure() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFailure;
  }
  // Ends the thread once the sync it runs is over; then failure().
  std::string finish() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStopping = true;
    }
    mWake.notify_all();
    if (mThread.joinable()) mThread.join();
    return failure();
  }

private:
  void syncAsAsked() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mWake.wait(lock, [this] { return mStopping || mAsked > mSynced; });
      if (mStopping) return;
      const int64_t target = mAsked;
      lock.unlock();
      std::string failed;
      if (storeFdatasync(mFd) != 0) {
        failed = storeError("cannot sync " + mPath).what();
      } else {
        try {
          if (mReport) mReport(StoreStep::kObjectDataSynced);
        } catch (const std::exception& e) {
          failed = e.what();
        } catch (...) {
          failed = "syncing " + mPath + " failed";
        }
      }
      lock.lock();
      if (!failed.empty()) {
        mFailure = failed;
        return;
      }
      mSynced = target;
    }
  }

  const int mFd;
  const std::string mPath;
  const std::function<void(StoreStep)> mReport;
  std::mutex mMutex;              // guards every member below but mThread
  std::condition_variable mWake;  // asked further, or stopping
  int64_t mAsked = 0;
  int64_t mSynced = 0;
  bool mStopping = false;
  std::string mFailure;
  std::thread mThread;  // last: starts once the members above are made
};

class DirectoryObjectStore : public ObjectStore {
public:
  // `run` is the store's run, which outlives it.
  DirectoryObjectStore(const std::string& directory, const StoreRun& run)
      : mRoot(directory), mTemporaryPattern(temporaryFolder() + "/" + run.name() + "-XXXXXX") {
    bool made = false;
    for (const std::string& inside : {folder(ObjectKind::kBlob), folder(ObjectKind::kDescriptor), temporaryFolder()}) {
      made = makeDirectory(inside) || made;
    }
    if (made) syncDirectory(mRoot);
    if (run.mustCheckStore()) {
      // A run that ended between an object's rename and its directory's
      // sync left an entry that may not be durable, and a write that finds
      // the object there acknowledges it: one sync of each makes them all
      // so. A run that closed made its own so as it closed.
      syncDirectory(folder(ObjectKind::kBlob));
      syncDirectory(folder(ObjectKind::kDescriptor));
      removeLeftovers(run);
    }
  }

  class Writer : public ObjectWriter {
  public:
    Writer(DirectoryObjectStore& store, ObjectKind kind) : mStore(store), mKind(kind) {
      std::string pattern = store.mTemporaryPattern;
      mFd = ::mkostemp(&pattern[0], O_CLOEXEC);  // mode 0600
      if (mFd < 0) throw storeError("cannot make a temporary file in " + store.temporaryFolder());
      mPath = pattern;
    }
    ~Writer() override {
      mSyncAhead.reset();  // it syncs mFd
      if (mFd >= 0) ::close(mFd);
      if (!mPath.empty()) ::unlink(mPath.c_str());
    }

    void append(std::string_view bytes) override {
      if (mFd < 0) throw StoreError("object already committed");
      if (mSyncAhead) {
        const std::string failure = mSyncAhead->failure();
        if (!failure.empty()) throw StoreError(failure);
      }
      size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(mFd, bytes.data() + done, std::min(kIoChunk, bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw storeError("cannot write " + mPath);
        done += static_cast<size_t>(n);
      }
      mSize += static_cast<int64_t>(bytes.size());
      if (mSize - mSyncAsked >= kSyncAheadBytes) syncAhead();
    }

    int64_t size() const override { return mSize; }

    std::function<void()> place(const std::string& address) override {
      checkedAddress(address);
      if (mFd < 0) throw StoreError("object already committed");
      if (mSyncAhead) {
        const std::string failure = mSyncAhead->finish();
        if (!failure.empty()) throw StoreError(failure);
      }
      const int rc = storeFsync(mFd);
      ::close(mFd);
      mFd = -1;
      if (rc != 0) throw storeError("cannot sync " + mPath);
      SharedDirectorySync& directory = mStore.directorySync(mKind);
      const uint64_t rename = directory.renameInto(mPath, address);
      mPath.clear();
      if (mStore.mReport) mStore.mReport(StoreStep::kObjectRenamed);
      const std::function<void(StoreStep)>& report = mStore.mReport;
      return [&directory, rename, &report] { directory.waitFor(rename, report); };
    }

  private:
    // Has what was written so far synced in the background. Without a
    // thread the commit's sync does it all.
    void syncAhead() {
      mSyncAsked = mSize;
      if (!mSyncAhead && !mNoSyncAhead) {
        try {
          mSyncAhead = std::make_unique<SyncAhead>(mFd, mPath, mStore.mReport);
        } catch (const std::system_error&) {
          mNoSyncAhead = true;
        }
      }
      if (mSyncAhead) mSyncAhead->ask(mSize);
    }

    DirectoryObjectStore& mStore;
    const ObjectKind mKind;
    int mFd = -1;
    std::string mPath;  // the temporary file while it exists
    int64_t mSize = 0;
    int64_t mSyncAsked = 0;                 // the size last handed to mSyncAhead
    std::unique_ptr<SyncAhead> mSyncAhead;  // from the first kSyncAheadBytes on
    bool mNoSyncAhead = false;              // its thread could not be had
  };

  std::unique_ptr<ObjectWriter> create(ObjectKind kind) override { return std::make_unique<Writer>(*this, kind); }

  bool contains(ObjectKind kind, const std::string& address) override { return size(kind, address) >= 0; }

  bool containsDurably(ObjectKind kind, const std::string& address) override {
    if (!contains(kind, address)) return false;
    try {
      directorySync(kind).awaitDurable(address, mReport);
    } catch (const StoreError&) {
      return false;
    }
    return true;
  }

  int64_t size(ObjectKind kind, const std::string& address) override {
    struct stat info {};
    return statObject(kind, address, info) ? static_cast<int64_t>(info.st_size) : -1;
  }

  int64_t storedAt(ObjectKind kind, const std::string& address) override {
    struct stat info {};
    if (!statObject(kind, address, info)) return -1;
    return static_cast<int64_t>(info.st_mtim.tv_sec) * kMillisPerSecond + info.st_mtim.tv_nsec / kNanosPerMilli;
  }

  std::string read(ObjectKind kind, const std::string& address, int64_t offset, int64_t length) override {
    checkRange(offset, length);
    const std::string file = path(kind, address);
    const int fd = storeOpen(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) throw StoreError(std::string("no ") + kindName(kind) + " " + address);
      throw storeError("cannot open " + file);
    }
    std::string out;
    try {
      struct stat info {};
      if (::fstat(fd, &info) != 0) throw storeError("cannot stat " + file);
      const int64_t available = std::max<int64_t>(0, static_cast<int64_t>(info.st_size) - offset);
      out.resize(static_cast<size_t>(std::min(length, available)));
      size_t done = 0;
      while (done < out.size()) {
        const ssize_t n = ::pread(fd, &out[done], std::min(kIoChunk, out.size() - done),
                                  static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw storeError("cannot read " + file);
        if (n == 0) break;  // shortened meanwhile
        done += static_cast<size_t>(n);
      }
      out.resize(done);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    return out;
  }

  bool remove(ObjectKind kind, const std::string& address) override {
    if (!isPlainAddress(address)) return false;
    if (::unlink(path(kind, address).c_str()) != 0) {
      if (errno == ENOENT) return false;
      throw storeError("cannot remove " + path(kind, address));
    }
    SharedDirectorySync& directory = directorySync(kind);
    directory.waitFor(directory.changed(), mReport);
    return true;
  }

  void reportStepsTo(std::function<void(StoreStep)> report) override { mReport = std::move(report); }

  bool settle() override { return mBlobFolderSync.settle() && mDescriptorFolderSync.settle(); }

  std::vector<std::string> list(ObjectKind kind) override {
    std::vector<std::string> out;
    for (const std::string& name : directoryEntries(folder(kind))) {
      if (isPlainAddress(name)) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

private:
  std::string folder(ObjectKind kind) const { return mRoot + (kind == ObjectKind::kBlob ? "/blobs" : "/descriptors"); }
  std::string temporaryFolder() const { return mRoot + "/tmp"; }
  SharedDirectorySync& directorySync(ObjectKind kind) {
    return kind == ObjectKind::kBlob ? mBlobFolderSync : mDescriptorFolderSync;
  }
  std::string path(ObjectKind kind, const std::string& address) const {
    return folder(kind) + "/" + checkedAddress(address);
  }
  // False when no object of that kind is stored under the address.
  bool statObject(ObjectKind kind, const std::string& address, struct stat& info) const {
    return isPlainAddress(address) && ::stat(path(kind, address).c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }

  // Objects that runs which ended were writing never reached their
  // address.
  void removeLeftovers(const StoreRun& run) {
    for (const std::string& name : directoryEntries(temporaryFolder())) {
      if (!run.mayBeWritten(name)) ::unlink((temporaryFolder() + "/" + name).c_str());
    }
  }

  const std::string mRoot;
  const std::string mTemporaryPattern;     // where a writer makes its file: tmp/<run>-XXXXXX
  std::function<void(StoreStep)> mReport;  // set before any writer exists
  SharedDirectorySync mBlobFolderSync{folder(ObjectKind::kBlob)};
  SharedDirectorySync mDescriptorFolderSync{folder(ObjectKind::kDescriptor)};
};

}  // namespace

bool isPlainAddress(std::string_view address) {
  if (address.empty() || address.size() > kMaxAddressLength) return false;
  return std::all_of(address.begin(), address.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

std::unique_ptr<ObjectStore> memoryObjectStore() { return std::make_unique<MemoryObjectStore>(); }

std::unique_ptr<ObjectStore> directoryObjectStore(const std::string& directory, const StoreRun& run) {
  return std::make_unique<DirectoryObjectStore>(directory, run);
}

std::unique_ptr<Store> Store::inMemory() {
  return std::make_unique<Store>(memoryObjectStore(), std::make_unique<ClipIndex>(":memory:"));
}

std::unique_ptr<Store> Store::inDirectory(const std::string& directory) {
  makeDirectories(directory);
  auto run = std::make_unique<StoreRun>(directory);
  // Opened while the run holds other opens back, so that a store an
  // earlier version used since is checked and caught up by this open before
  // any other finds it.
  auto clips = std::make_unique<ClipIndex>(directory + "/index.sqlite");
  if (clips->lacksEmbeddedRecords()) run->requireCheck();
  auto objects = directoryObjectStore(directory, *run);
  if (!run->mustCheckStore()) run->checked();
  return std::make_unique<Store>(std::move(objects), std::move(clips), std::move(run));
}

Store::Store(std::unique_ptr<ObjectStore> objects, std::unique_ptr<ClipIndex> clips, std::unique_ptr<StoreRun> run)
    : mRun(std::move(run)), mObjects(std::move(objects)), mClips(std::move(clips)) {
  mObjects->reportStepsTo([this](StoreStep step) { passed(step); });
  mClips->reportStepsTo([this](StoreStep step) { passed(step); });
}

Store::~Store() {
  if (!mRun) return;
  // A run whose changes are all finished and durable ends cleanly; one
  // that is not leaves its record, and the next open checks the store.
  const bool finished = !mClips->changeFailed() && mObjects->settle();
  mClips.reset();
  mObjects.reset();
  if (finished) mRun->close();
}

bool Store::mustCheck() const { return mRun && mRun->mustCheckStore(); }

void Store::checked() {
  if (mRun) mRun->checked();
}

void Store::put(ObjectKind kind, const std::string& address, std::string_view bytes) {
  std::unique_ptr<ObjectWriter> writer = mObjects->create(kind);
  writer->append(bytes);
  writer->commit(address);
}

std::string Store::get(ObjectKind kind, const std::string& address) {
  const int64_t size = mObjects->size(kind, address);
  if (size < 0) throw StoreError(std::string("no ") + kindName(kind) + " " + address);
  return mObjects->read(kind, address, 0, size);
}

void Store::setStepHook(std::function<void(StoreStep)> hook) {
  std::lock_guard<std::mutex> lock(mHookMutex);
  mStepHook = std::move(hook);
}

void Store::passed(StoreStep step) {
  std::function<void(StoreStep)> hook;
  {
    std::lock_guard<std::mutex> lock(mHookMutex);
    hook = mStepHook;
  }
  if (hook) hook(step);
}

}  // namespace testcluster
