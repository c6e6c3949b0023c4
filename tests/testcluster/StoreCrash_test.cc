// A process that ends at any step of a change to a directory store leaves a
// store the next cluster opens consistent: every stored descriptor has its
// clip indexed with the retention it asks for, and no clip the index holds
// as live lacks its descriptor. A child process makes the change through the
// cluster's own answers and ends at the named step; the parent then opens
// the directory again.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "EndedRun.h"
#include "TestFiles.h"
#include "ZadPackets.h"
#include "testcluster/Answers.h"
#include "testcluster/BlobAnswers.h"
#include "testcluster/ClipRetention.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Digest.h"
#include "testcluster/ServerConnection.h"

namespace testcluster {
namespace {

// How the child ends: at the step it was to end at, after the whole change,
// or with a failure of its own.
constexpr int kEndedAtStep = 86;
// The child's exit code tells the parent how it ended: 0 for a finished change, 1 for its own
// failure, and kEndedAtStep when the step hook ended it. All three are distinct values.
constexpr int kChangeDone = 0;
constexpr int kChildFailed = 1;

// Wall-clock milliseconds. The same scale is used for the index's created and deleted stamps
// compared below.
int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Wraps the meta items in a fixed vcml envelope. Descriptors that differ only in their item get
// different content addresses.
std::string writtenDescriptorWith(const std::string& items) {
  return "<?xml version='1.0' encoding='UTF-8' standalone='no'?>\n<vcml version=\"3.0\">\n<vclipdescription>\n" +
         items + "</vclipdescription>\n<vclipcontents/>\n</vcml>\n";
}

// A retention period of -1 is expected back as kRetainedForEver. The "Standard" descriptor asks
// for no retention and is expected at 0.
const std::string kRetainedClip = writtenDescriptorWith("<meta name=\"retention.period\" value=\"-1\"/>\n");
const std::string kFreeClip = writtenDescriptorWith("<meta name=\"type\" value=\"Standard\"/>\n");
const std::string kBlobBytes = "the bytes of a blob";
// One byte longer than twice kSyncAheadBytes. It is sent in kLargeBlobPiece pieces, so the last
// piece is short.
const std::string kLargeBlobBytes(static_cast<size_t>(2 * kSyncAheadBytes + 1), 'b');
constexpr size_t kLargeBlobPiece = 1024 * 1024;
// Sent with every privileged delete, and expected back as the deleted clip's delete-reason
// attribute.
constexpr char kReason[] = "court order 7";

enum class Before { kNothing, kLiveClip, kDeletedClip };
// kExportLargeBlob: a blob the store syncs while it arrives.
enum class Change { kExportDescriptor, kExportBlob, kExportLargeBlob, kDelete, kPrivilegedDelete, kPurgeDescriptor };
// What the reopened index holds for the address. The test compares rows as ints 0, 1 and 2, as its
// message says.
enum class Row { kNone, kLive, kDeleted };

// One crash case. objectKept says whether the reopened store still holds the object of the case's
// kind, and row is the index state expected for the address.
struct CrashCase {
  const char* name;
  Before before;
  Change change;
  bool retained;                     // the clip asks to be kept for ever
  std::optional<StoreStep> endedAt;  // none: the change completes
  bool objectKept;
  Row row;
};

// Builds a kZadPurge of the clip itself at `address`. A purge value of 1 removes the descriptor. A
// privileged request adds the reason text and the kPrivilegedDelete option.
WirePacket purgeRequest(const std::string& address, int32_t purge, bool privileged) {
  WirePacket packet{intField(kFieldMessageId, kMsgZad),   textField(kFieldTransactionId, "tx"),
                    intField(kFieldZadOpcode, kZadPurge), intField(kFieldClipItself, 1),
                    textField(kFieldZadBlobId, address),  intField(kFieldPurge, purge)};
  if (privileged) packet.add(textField(kFieldReason, kReason)).add(longField(kFieldOptions, kPrivilegedDelete));
  return packet;
}

// The packets the child feeds, in order. An export is an opening request, data packets at their
// byte offsets, then a closing packet with the total size. A descriptor export also sets
// kFieldExportIsClip to 1.
std::vector<WirePacket> changeRequests(const CrashCase& c, const std::string& bytes, const std::string& address) {
  const int64_t size = static_cast<int64_t>(bytes.size());
  switch (c.change) {
    case Change::kExportDescriptor:
      return {exportRequest().add(intField(kFieldExportIsClip, 1)), dataPacket(0, bytes), closingPacket(size)};
    case Change::kExportBlob:
      return {exportRequest(), dataPacket(0, bytes), closingPacket(size)};
    case Change::kExportLargeBlob: {
      std::vector<WirePacket> requests{exportRequest()};
      // Large blob: pieces start at 0, 1 MiB, 2 MiB and so on, each up to kLargeBlobPiece bytes.
      // The last piece holds whatever remains.
      for (size_t at = 0; at < bytes.size(); at += kLargeBlobPiece) {
        requests.push_back(dataPacket(static_cast<int64_t>(at), bytes.substr(at, kLargeBlobPiece)));
      }
      requests.push_back(closingPacket(size));
      return requests;
    }
    case Change::kDelete:
      return {purgeRequest(address, 0, false)};
    case Change::kPrivilegedDelete:
      return {purgeRequest(address, 0, true)};
    case Change::kPurgeDescriptor:
      return {purgeRequest(address, 1, false)};
  }
  // Reached only for a value outside the enum, and gives no requests.
  return {};
}

// In a child process: the change through a connection's answers, the
// process ending at `endedAt`. Only the exit status reports.
[[noreturn]] void changeInChild(const ClusterConfig& config, const CrashCase& c, const std::string& bytes,
                                const std::string& address) {
  // Starts as the failure status, so an exception anywhere, even while building the engine, exits
  // with 1. ::_exit skips destructors and atexit handlers, so the store is left exactly as the
  // process had it.
  int status = kChildFailed;
  try {
    ClusterEngine engine(config);
    installAnswers(engine);
    if (c.endedAt) {
      const StoreStep endAt = *c.endedAt;
      // The hook sees every step and ends the process only at the chosen one. Earlier steps pass,
      // so everything before the step has already happened.
      engine.store().setStepHook([endAt](StoreStep step) {
        if (step == endAt) ::_exit(kEndedAtStep);
      });
    }
    std::unique_ptr<ServerConnection> connection = engine.accept(0, Transport::kTcp, "crash test");
    for (const WirePacket& request : changeRequests(c, bytes, address)) {
      connection->feed(request.framed());
      // Each request's answers are driven until next() returns false, and only then is the
      // following request fed.
      while (connection->next()) {
      }
    }
    status = kChangeDone;
  } catch (...) {
  }
  ::_exit(status);
}

// Stores what the case starts from, in a cluster that is gone again before
// the change.
void prepare(const ClusterConfig& config, const CrashCase& c, const std::string& bytes, const std::string& address) {
  // Nothing is stored for kNothing. Otherwise the engine here is destroyed at the end of this
  // function, so the child opens a store that was closed normally.
  if (c.before == Before::kNothing) return;
  ClusterEngine engine(config);
  storeClip(engine, address, bytes);
  // Imitates a finished delete: the descriptor is removed from the objects and the index row is
  // marked deleted at the current time.
  if (c.before == Before::kDeletedClip) {
    ASSERT_TRUE(engine.store().objects().remove(ObjectKind::kDescriptor, address));
    ASSERT_TRUE(engine.store().clips().markDeleted(address, nowMillis()));
  }
}

// Per case: prepare the starting store, fork a child that makes the change and may end at a step,
// then reopen the directory in the parent and check the object, the tmp directory, the index row,
// its retention and any delete reason.
TEST(StoreCrash, EveryStepLeavesAStoreTheNextClusterFindsConsistent) {
  const CrashCase cases[] = {
      {"descriptor export, data in its temporary object", Before::kNothing, Change::kExportDescriptor, true,
       StoreStep::kExportDataWritten, false, Row::kNone},
      {"descriptor export, descriptor renamed into place", Before::kNothing, Change::kExportDescriptor, true,
       StoreStep::kObjectCommitted, true, Row::kLive},
      {"descriptor export, clip indexed", Before::kNothing, Change::kExportDescriptor, true, StoreStep::kClipIndexed,
       true, Row::kLive},
      {"descriptor export, renamed, its directory sync not yet begun", Before::kNothing, Change::kExportDescriptor,
       true, StoreStep::kObjectRenamed, true, Row::kLive},
      {"descriptor export, inside the shared directory sync", Before::kNothing, Change::kExportDescriptor, true,
       StoreStep::kDirectorySyncStarted, true, Row::kLive},
      {"descriptor export, clip's index change waiting for its group", Before::kNothing, Change::kExportDescriptor,
       true, StoreStep::kIndexChangeQueued, true, Row::kLive},
      {"descriptor export, inside the group commit that indexes the clip", Before::kNothing, Change::kExportDescriptor,
       true, StoreStep::kIndexGroupStaged, true, Row::kLive},
      {"descriptor export, done", Before::kNothing, Change::kExportDescriptor, true, std::nullopt, true, Row::kLive},
      {"export of a deleted clip again, descriptor renamed into place", Before::kDeletedClip, Change::kExportDescriptor,
       true, StoreStep::kObjectCommitted, true, Row::kLive},
      {"blob export, data in its temporary object", Before::kNothing, Change::kExportBlob, false,
       StoreStep::kExportDataWritten, false, Row::kNone},
      {"blob export, inside the shared directory sync", Before::kNothing, Change::kExportBlob, false,
       StoreStep::kDirectorySyncStarted, true, Row::kNone},
      {"blob export, blob renamed into place", Before::kNothing, Change::kExportBlob, false,
       StoreStep::kObjectCommitted, true, Row::kNone},
      {"large blob export, part of its data synced", Before::kNothing, Change::kExportLargeBlob, false,
       StoreStep::kObjectDataSynced, false, Row::kNone},
      {"large blob export, blob renamed into place", Before::kNothing, Change::kExportLargeBlob, false,
       StoreStep::kObjectCommitted, true, Row::kNone},
      {"delete, before the descriptor is removed", Before::kLiveClip, Change::kDelete, false,
       StoreStep::kDeleteReasonRecorded, true, Row::kLive},
      {"delete, inside the shared directory sync after the removal", Before::kLiveClip, Change::kDelete, false,
       StoreStep::kDirectorySyncStarted, false, Row::kDeleted},
      {"delete, descriptor removed", Before::kLiveClip, Change::kDelete, false, StoreStep::kDescriptorRemoved, false,
       Row::kDeleted},
      {"delete, inside the group commit that marks the clip deleted", Before::kLiveClip, Change::kDelete, false,
       StoreStep::kIndexGroupStaged, false, Row::kDeleted},
      {"delete, done", Before::kLiveClip, Change::kDelete, false, std::nullopt, false, Row::kDeleted},
      {"privileged delete, inside the group commit that records the reason", Before::kLiveClip,
       Change::kPrivilegedDelete, true, StoreStep::kIndexGroupStaged, true, Row::kLive},
      {"privileged delete, reason recorded", Before::kLiveClip, Change::kPrivilegedDelete, true,
       StoreStep::kDeleteReasonRecorded, true, Row::kLive},
      {"privileged delete, descriptor removed", Before::kLiveClip, Change::kPrivilegedDelete, true,
       StoreStep::kDescriptorRemoved, false, Row::kDeleted},
      {"purge of a descriptor, descriptor removed", Before::kLiveClip, Change::kPurgeDescriptor, true,
       StoreStep::kDescriptorRemoved, false, Row::kDeleted},
      {"purge of a descriptor, done", Before::kLiveClip, Change::kPurgeDescriptor, true, std::nullopt, false,
       Row::kDeleted},
  };
  for (const CrashCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir("kqcrash");
    ClusterConfig config;
    config.storeDirectory = dir.path("store");
    const bool largeBlob = c.change == Change::kExportLargeBlob;
    const bool blob = c.change == Change::kExportBlob || largeBlob;
    // Picks the content: the large blob, the small blob, or the retained or free descriptor. A
    // blob's address is taken with kBlobKind, a descriptor's with kClipKind.
    const std::string bytes = largeBlob ? kLargeBlobBytes : blob ? kBlobBytes : c.retained ? kRetainedClip : kFreeClip;
    const ObjectKind kind = blob ? ObjectKind::kBlob : ObjectKind::kDescriptor;
    const std::string address = contentAddress(bytes, blob ? kBlobKind : kClipKind);
    prepare(config, c, bytes, address);
    // Taken after prepare, so the created check below measures the change itself, not the
    // preparation.
    const int64_t beforeChange = nowMillis();

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child never returns from changeInChild. Only the parent goes on to wait and check.
    if (child == 0) changeInChild(config, c, bytes, address);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit 86 is expected when the case names a step, 0 when it does not. For example, "delete,
    // done" has no step and expects 0. Any other exit or a signal fails the case.
    ASSERT_EQ(WEXITSTATUS(status), c.endedAt ? kEndedAtStep : kChangeDone);

    // Opening the same directory again is what must repair the store. Every check below reads this
    // new engine.
    ClusterEngine reopened(config);
    EXPECT_EQ(reopened.store().objects().contains(kind, address), c.objectKept);
    // Temporary objects the child left are gone after the open. This is also why the "data in its
    // temporary object" cases expect objectKept false.
    EXPECT_TRUE(std::filesystem::is_empty(config.storeDirectory + "/tmp"));
    const std::optional<ClipRecord> record = reopened.store().clips().find(address);
    // No record means none; a record with a deleted stamp means deleted; any other record is live.
    const Row row = !record ? Row::kNone : record->deleted ? Row::kDeleted : Row::kLive;
    EXPECT_EQ(static_cast<int>(row), static_cast<int>(c.row)) << "0 none, 1 live, 2 deleted";
    if (row == Row::kLive) {
      EXPECT_EQ(record->retention, c.retained ? kRetainedForEver : 0);
      if (c.before == Before::kNothing || c.before == Before::kDeletedClip) {
        // The 1000 ms slack allows for a created stamp rounded down to a whole second, as a stamp
        // taken from a file time is in the second test.
        EXPECT_GE(record->created + 1000, beforeChange) << "created when the descriptor was stored";
      }
      // A retained clip's delete is refused with kVetoedStatus. A free clip's delete meets no
      // refusal, counted as 0.
      const std::optional<DeleteRefusal> refusal = refuseDelete(reopened, address, false, nowMillis());
      EXPECT_EQ(refusal ? refusal->status : 0, c.retained ? kVetoedStatus : 0) << "a delete of the clip";
    }
    if (row == Row::kDeleted && c.change == Change::kPrivilegedDelete) {
      // A missing reason attribute compares as "", so it fails against kReason.
      EXPECT_EQ(record->attributes.count(kDeleteReasonAttribute) ? record->attributes.at(kDeleteReasonAttribute) : "",
                kReason);
    }
    // Count 0 or 1 shows that recovery added no row for any other address.
    EXPECT_EQ(reopened.store().clips().count(), c.row == Row::kNone ? 0u : 1u) << "no other clip appeared";
  }
}

// What an earlier process that ended without closing left, put in place by
// hand: the next cluster
// indexes each descriptor as of when it was written, with the retention its
// classes give, and marks the clip whose descriptor is gone deleted.
TEST(StoreCrash, LeftoversAreIndexedAsOfWhenTheirDescriptorWasWritten) {
  testsupport::TempDir dir("kqcrash");
  ClusterConfig config;
  config.storeDirectory = dir.path("store");
  // A "day" class of 86400 seconds, which the classed descriptor names instead of giving a period.
  config.retentionClasses = {{"day", 86400}};
  const std::string hour = writtenDescriptorWith("<meta name=\"retention.period\" value=\"3600\"/>\n");
  const std::string day = writtenDescriptorWith("<meta name=\"retention.class\" value=\"day\"/>\n");
  const std::string oldHour = contentAddress(hour, kClipKind);
  const std::string classed = contentAddress(day, kClipKind);
  const std::string gone = contentAddress(kFreeClip, kClipKind);
  const int64_t twoHoursAgo = nowMillis() - 2 * 3600 * 1000;
  // The engine made with `new` is never destroyed, so the store is never closed. put stores
  // descriptors without indexing them. `gone` is indexed through storeClip, then its descriptor is
  // removed behind the index.
  ASSERT_TRUE(endsWithoutClosing([&] {
    ClusterEngine& earlier = *new ClusterEngine(config);
    earlier.store().put(ObjectKind::kDescriptor, oldHour, hour);
    earlier.store().put(ObjectKind::kDescriptor, classed, day);
    storeClip(earlier, gone, kFreeClip);
    earlier.store().objects().remove(ObjectKind::kDescriptor, gone);
  }));
  // Sets both the access and modification times of the hour descriptor to two hours ago, in whole
  // seconds (tv_usec 0).
  const struct timeval written[2] = {{twoHoursAgo / 1000, 0}, {twoHoursAgo / 1000, 0}};
  ASSERT_EQ(::utimes((config.storeDirectory + "/descriptors/" + oldHour).c_str(), written), 0);

  // A clock set from the start is what the recovery stamps by.
  const int64_t recoveredAt = -7;
  // Only the start time differs in the later config. The deleted stamp of -7 can therefore come
  // only from startTimeMillis.
  ClusterConfig later = config;
  later.startTimeMillis = recoveredAt;
  ClusterEngine reopened(later);
  ClipIndex& clips = reopened.store().clips();
  ASSERT_TRUE(clips.find(oldHour).has_value());
  // The created stamp is the file time in milliseconds: twoHoursAgo cut down to whole seconds,
  // then times 1000.
  EXPECT_EQ(clips.find(oldHour)->created, twoHoursAgo / 1000 * 1000);
  EXPECT_EQ(clips.find(oldHour)->retention, 3600);
  // Created two hours ago with 3600 s of retention, its expiry lies an hour in the past, so
  // nothing refuses the delete.
  EXPECT_FALSE(refuseDelete(reopened, oldHour, false, nowMillis()).has_value()) << "its hour ran out meanwhile";
  ASSERT_TRUE(clips.find(classed).has_value());
  EXPECT_EQ(clips.find(classed)->retention, 86400);
  // Indexed now with the day class's 86400 s, this clip is still inside its retention, so the
  // delete is refused.
  EXPECT_TRUE(refuseDelete(reopened, classed, false, nowMillis()).has_value());
  ASSERT_TRUE(clips.find(gone).has_value());
  EXPECT_EQ(clips.find(gone)->deleted, std::optional<int64_t>(recoveredAt));
  // Only the two clips with descriptors are live, listed in address order. `gone` is left out as
  // deleted.
  EXPECT_EQ(clips.liveAddresses("", 10),
            (std::vector<std::string>{std::min(oldHour, classed), std::max(oldHour, classed)}));
}

}  // namespace
}  // namespace testcluster
