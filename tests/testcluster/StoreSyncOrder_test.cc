// What a directory store asks of the disk, in order, against what it
// acknowledges: through the store's seam (StoreSystem.h) every file sync,
// rename, directory sync, directory made and sync of the index is recorded
// with when it began and ended, and each acknowledgement as the writer
// receives it. An acknowledgement that a power cut could undo is a lapse:
// one that comes before its object's file was synced and renamed into place
// and its directory synced by a sync that began after the rename; a stored
// clip's before its index change was synced; any before the directories the
// store made, those on the way to it included, were synced into their
// parents, or before the record of the store's run was durable.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EndedRun.h"
#include "TestFiles.h"
#include "ZadPackets.h"
#include "testcluster/Answers.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Digest.h"
#include "testcluster/ServerConnection.h"
#include "testcluster/Store.h"
#include "testcluster/StoreSystem.h"

namespace testcluster {
namespace {

// How long a writer waits for another before the test fails instead of
// hanging.
constexpr std::chrono::seconds kMostWaited{30};
constexpr int kConcurrentWriters = 8;

enum class Call { kFileSync, kDirectorySync, kRename, kMakeDirectory, kIndexSync, kStoreOpened, kAcknowledged };

struct Event {
  Call call;
  std::string path;  // the file or directory; a rename's target; what was acknowledged
  std::string from;  // a rename's source
  uint64_t began = 0;
  uint64_t ended = 0;
  bool indexed = false;  // an acknowledgement of a clip the write indexed
  bool failed = false;   // the call failed (a directory that was there)
};

std::string parentOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

std::string pathOf(int fd) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

bool isDirectory(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

// Records what the store asks of the system while it lives, in the order
// the calls began and ended, with the events the test notes among them.
class SyncOrder {
public:
  SyncOrder() {
    mHooks.fsync = [this](int fd) {
      return timed(isDirectory(fd) ? Call::kDirectorySync : Call::kFileSync, pathOf(fd), "",
                   [fd] { return ::fsync(fd); });
    };
    mHooks.fdatasync = [this](int fd) {
      return timed(Call::kFileSync, pathOf(fd), "", [fd] { return ::fdatasync(fd); });
    };
    mHooks.rename = [this](const char* from, const char* to) {
      return timed(Call::kRename, to, from, [from, to] { return std::rename(from, to); });
    };
    mHooks.mkdir = [this](const char* path, mode_t mode) {
      return timed(Call::kMakeDirectory, path, "", [path, mode] { return ::mkdir(path, mode); });
    };
    mHooks.syncIndexFile = [this](const char* path, const std::function<int()>& sync) {
      return timed(Call::kIndexSync, path, "", sync);
    };
    setStoreSystemHooks(&mHooks);
  }
  ~SyncOrder() { setStoreSystemHooks(nullptr); }
  SyncOrder(const SyncOrder&) = delete;
  SyncOrder& operator=(const SyncOrder&) = delete;

  void note(Call call, const std::string& path, bool indexed = false) {
    std::lock_guard<std::mutex> lock(mMutex);
    const uint64_t now = ++mClock;
    mEvents.push_back(Event{call, path, "", now, now, indexed});
    mChanged.notify_all();
  }
  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  uint64_t now() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mClock;
  }
  // Waits until `seen` holds of the events; false when it did not within
  // kMostWaited.
  bool waitUntil(const std::function<bool(const std::vector<Event>&)>& seen) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, kMostWaited, [&] { return seen(mEvents); });
  }

private:
  int timed(Call call, const std::string& path, const std::string& from, const std::function<int()>& real) {
    uint64_t began = 0;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      began = ++mClock;
    }
    const int result = real();
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back(Event{call, path, from, began, ++mClock, false, result != 0});
    mChanged.notify_all();
    return result;
  }

  StoreSystemHooks mHooks;
  mutable std::mutex mMutex;  // guards every member below
  std::condition_variable mChanged;
  std::vector<Event> mEvents;
  uint64_t mClock = 0;
};

bool any(const std::vector<Event>& events, const std::function<bool(const Event&)>& matches) {
  for (const Event& event : events) {
    if (matches(event)) return true;
  }
  return false;
}

// Every acknowledgement or directory made that a power cut could undo.
std::vector<std::string> lapses(const std::vector<Event>& events) {
  std::vector<std::string> found;
  uint64_t opened = 0;
  for (const Event& e : events) {
    if (e.call == Call::kStoreOpened) opened = e.ended;
  }
  for (const Event& made : events) {
    if (made.call != Call::kMakeDirectory || made.failed) continue;
    if (!any(events, [&](const Event& sync) {
          return sync.call == Call::kDirectorySync && sync.path == parentOf(made.path) && sync.began > made.ended &&
                 sync.ended < opened;
        })) {
      found.push_back(made.path + " made and its parent not synced before the store served");
    }
  }
  // The record of the run, by which the next open learns whether the run
  // closed: its file synced, then its directory.
  if (!any(events, [&](const Event& record) {
        return record.call == Call::kFileSync && std::filesystem::path(parentOf(record.path)).filename() == "runs" &&
               any(events, [&](const Event& sync) {
                 return sync.call == Call::kDirectorySync && sync.path == parentOf(record.path) &&
                        sync.began > record.ended && sync.ended < opened;
               });
      })) {
    found.push_back("the run not recorded durably before the store served");
  }
  for (const Event& ack : events) {
    if (ack.call != Call::kAcknowledged) continue;
    // The last rename of the object before it; none for an object stored
    // before the recording began.
    const Event* rename = nullptr;
    for (const Event& e : events) {
      if (e.call == Call::kRename && e.path == ack.path && e.ended < ack.began) rename = &e;
    }
    const uint64_t since = rename == nullptr ? 0 : rename->ended;
    if (rename != nullptr && !any(events, [&](const Event& sync) {
          return sync.call == Call::kFileSync && sync.path == rename->from && sync.ended < rename->began;
        })) {
      found.push_back(ack.path + " renamed into place before its file was synced");
    }
    if (!any(events, [&](const Event& sync) {
          return sync.call == Call::kDirectorySync && sync.path == parentOf(ack.path) && sync.began > since &&
                 sync.ended < ack.began;
        })) {
      found.push_back(ack.path + " acknowledged before a sync of its directory that began after its rename");
    }
    if (ack.indexed && !any(events, [&](const Event& sync) {
          return sync.call == Call::kIndexSync && sync.began > since && sync.ended < ack.began;
        })) {
      found.push_back(ack.path + " acknowledged before its index change was synced");
    }
  }
  return found;
}

struct Write {
  ObjectKind kind;
  std::string bytes;
  bool detectDuplicate = false;
  bool unchanged = false;  // a descriptor named as held, sent without its bytes

  std::string address() const { return contentAddress(bytes, kind == ObjectKind::kBlob ? kBlobKind : kClipKind); }
};

// A cluster on a directory store made while its calls are recorded.
class Recorded {
public:
  explicit Recorded(const std::string& root) : mRoot(root) {
    ClusterConfig config;
    config.storeDirectory = root;
    mEngine = std::make_unique<ClusterEngine>(config);
    installAnswers(*mEngine);
    order.note(Call::kStoreOpened, root);
  }

  std::string pathOf(const Write& write) const {
    return mRoot + (write.kind == ObjectKind::kBlob ? "/blobs/" : "/descriptors/") + write.address();
  }
  // The write on a connection of its own; the status it is acknowledged
  // with, noted as the writer receives it.
  int32_t store(const Write& write) {
    WirePacket request = exportRequest();
    if (write.kind == ObjectKind::kDescriptor) request.add(intField(kFieldExportIsClip, 1));
    if (write.detectDuplicate) request.add(intField(kFieldExportDuplicateDetection, 1));
    std::vector<WirePacket> packets{request};
    if (write.unchanged) {
      packets.front().add(intField(kFieldExportUnchanged, 1)).add(textField(kFieldZadBlobId, write.address()));
    } else {
      packets.push_back(dataPacket(0, write.bytes));
      packets.push_back(closingPacket(static_cast<int64_t>(write.bytes.size())));
    }
    std::unique_ptr<LocalConnection> connection = mEngine->connectLocal(0);
    for (const WirePacket& packet : packets) connection->send(packet.framed());
    const std::vector<WirePacket> answers = packetsIn(connection->read());
    if (answers.size() != 2) return -1;
    const int32_t status = answers.back().getInt(kFieldControl);
    const bool indexed = write.kind == ObjectKind::kDescriptor && !write.unchanged && status == kExportStoredStatus;
    order.note(Call::kAcknowledged, pathOf(write), indexed);
    return status;
  }
  // The first write, held once its object is renamed into place until the
  // second is acknowledged or a sync of that directory has ended; the second
  // is sent meanwhile. Their statuses.
  std::vector<int32_t> storeWhileTheFirstWaits(const Write& first, const Write& second) {
    std::atomic<bool> held{false};
    mEngine->store().setStepHook([&](StoreStep step) {
      if (step != StoreStep::kObjectRenamed || held.exchange(true)) return;
      const uint64_t renamed = order.now();
      const std::string object = pathOf(first);
      const std::string directory = parentOf(object);
      order.waitUntil([&](const std::vector<Event>& events) {
        return any(events, [&](const Event& e) {
          return e.ended > renamed && ((e.call == Call::kAcknowledged && e.path == object) ||
                                       (e.call == Call::kDirectorySync && e.path == directory));
        });
      });
    });
    int32_t firstStatus = 0;
    std::thread firstWriter([&] { firstStatus = store(first); });
    const std::string renamedPath = pathOf(first);
    const bool renamed = order.waitUntil([&](const std::vector<Event>& events) {
      return any(events, [&](const Event& e) { return e.call == Call::kRename && e.path == renamedPath; });
    });
    const int32_t secondStatus = renamed ? store(second) : -1;
    firstWriter.join();
    mEngine->store().setStepHook(nullptr);
    return {firstStatus, secondStatus};
  }

  SyncOrder order;  // first: it outlives the cluster

private:
  std::string mRoot;
  std::unique_ptr<ClusterEngine> mEngine;
};

Write blob(const std::string& bytes) { return Write{ObjectKind::kBlob, bytes}; }
Write descriptor(const std::string& bytes) { return Write{ObjectKind::kDescriptor, bytes}; }
Write duplicate(Write write) {
  write.detectDuplicate = true;
  return write;
}
Write unchanged(Write write) {
  write.unchanged = true;
  return write;
}

struct Case {
  const char* name;
  // Stores what the case writes; the statuses the writes are acknowledged with.
  std::function<std::vector<int32_t>(Recorded&)> write;
  std::vector<int32_t> statuses;
  // Left by an earlier run that ended without closing the store: a blob
  // under its address, as a run that ended before its directory's sync
  // leaves it.
  std::string leftBlob;
};

TEST(StoreSyncOrder, EveryAcknowledgementFollowsTheSyncsThatMakeItsObjectDurable) {
  const Write aBlob = blob("the bytes of a blob");
  const Write aClip = descriptor("<clip>the bytes of a descriptor</clip>");
  std::vector<int32_t> allStored(kConcurrentWriters, kExportStoredStatus);
  const Case cases[] = {
      {"a blob", [&](Recorded& r) { return std::vector<int32_t>{r.store(aBlob)}; }, {kExportStoredStatus}, ""},
      {"a clip", [&](Recorded& r) { return std::vector<int32_t>{r.store(aClip)}; }, {kExportStoredStatus}, ""},
      {"blobs and clips at once",
       [&](Recorded& r) {
         std::vector<int32_t> statuses(kConcurrentWriters, 0);
         std::vector<std::thread> writers;
         for (int i = 0; i < kConcurrentWriters; ++i) {
           const std::string bytes = "object " + std::to_string(i);
           writers.emplace_back(
               [&r, &statuses, i, bytes] { statuses[i] = r.store(i % 2 ? blob(bytes) : descriptor(bytes)); });
         }
         for (std::thread& writer : writers) writer.join();
         return statuses;
       },
       allStored, ""},
      {"a duplicate blob while its first writer waits for its directory's sync",
       [&](Recorded& r) { return r.storeWhileTheFirstWaits(aBlob, duplicate(aBlob)); },
       {kExportStoredStatus, kExportDuplicateStatus},
       ""},
      {"an unchanged descriptor while its first writer waits for its directory's sync",
       [&](Recorded& r) { return r.storeWhileTheFirstWaits(aClip, unchanged(aClip)); },
       {kExportStoredStatus, kExportStoredStatus},
       ""},
      {"a duplicate of a blob an earlier run left",
       [&](Recorded& r) { return std::vector<int32_t>{r.store(duplicate(aBlob))}; },
       {kExportDuplicateStatus},
       aBlob.bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir("kqsyncorder");
    // Two levels below a directory that is there: the store makes them too.
    const std::string root = std::filesystem::canonical(dir.path()).string() + "/made/on-the-way/store";
    if (!c.leftBlob.empty()) {
      ASSERT_TRUE(endsWithoutClosing([&] {
        Store::inDirectory(root).release();
        testsupport::writeFile(root + "/blobs/" + blob(c.leftBlob).address(), c.leftBlob);
      }));
    }
    Recorded recorded(root);
    EXPECT_EQ(c.write(recorded), c.statuses);
    const std::vector<Event> events = recorded.order.events();
    EXPECT_EQ(lapses(events), std::vector<std::string>());
    EXPECT_TRUE(any(events, [](const Event& e) { return e.call == Call::kAcknowledged; }));
  }
}

}  // namespace
}  // namespace testcluster
