// A directory store is checked whole as it opens only when a run that had
// it open may have ended without closing it: what an open reads is counted
// through the store's seam (StoreSystem.h), a listing of the descriptors'
// directory being the mark of the check. Several runs share a store, in one
// process or several, and a check leaves what the open ones write alone.
#include "testcluster/StoreRun.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DescriptorReads.h"
#include "EndedRun.h"
#include "TestFiles.h"
#include "ZadPackets.h"
#include "testcluster/Answers.h"
#include "testcluster/ClipRetention.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Digest.h"
#include "testcluster/ServerConnection.h"
#include "testcluster/Store.h"

namespace testcluster {
namespace {

std::string descriptorNamed(const std::string& name) {
  return "<vcml version=\"3.0\"><vclipdescription><meta name=\"name\" value=\"" + name +
         "\"/></vclipdescription><vclipcontents/></vcml>";
}

// Exports the descriptor through the cluster's answers; the status of its
// acknowledgement, -1 for none.
int32_t exportDescriptor(ClusterEngine& engine, const std::string& bytes) {
  const std::vector<WirePacket> answers = exportClip(*engine.connectLocal(0), bytes);
  return answers.size() == 2 ? answers[1].getInt(kFieldControl) : -1;
}

// How the run before the counted open ended, and whether that open checks
// the store: only a run that may have left a change half done makes it.
TEST(StoreRun, AnOpenChecksTheWholeStoreOnlyAfterARunThatMayHaveLeftAChangeHalfDone) {
  const std::string written = descriptorNamed("the clip of the run before");
  const std::string address = contentAddress(written, kClipKind);
  // A run that exports the descriptor, the export failing at `failing`
  // (none: stored), and closes.
  const auto closedExporting = [&written](std::optional<StoreStep> failing) {
    return [&written, failing](const ClusterConfig& config) {
      ClusterEngine engine(config);
      installAnswers(engine);
      engine.store().setStepHook([failing](StoreStep step) {
        if (step == failing) throw StoreError("the disk failed");
      });
      ASSERT_EQ(exportDescriptor(engine, written), failing ? kExportNotStoredStatus : kExportStoredStatus);
    };
  };
  struct Case {
    const char* name;
    std::function<void(const ClusterConfig&)> runBefore;
    bool checked;
  } cases[] = {
      {"closed", closedExporting(std::nullopt), false},
      {"killed between a descriptor's rename and its clip's index change",
       [&](const ClusterConfig& config) {
         ASSERT_TRUE(killedDuring([&] {
           ClusterEngine& engine = *new ClusterEngine(config);
           installAnswers(engine);
           engine.store().setStepHook([](StoreStep step) {
             if (step == StoreStep::kObjectCommitted) ::raise(SIGKILL);
           });
           exportDescriptor(engine, written);
         }));
       },
       true},
      {"closed after its index commit failed", closedExporting(StoreStep::kIndexGroupStaged), true},
      {"closed after a sync of its directory failed", closedExporting(StoreStep::kDirectorySyncStarted), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir("kqruns");
    ClusterConfig config;
    config.storeDirectory = dir.path("store");
    {
      ClusterEngine first(config);
      for (int i = 0; i < 3; ++i) {
        const std::string other = descriptorNamed("clip " + std::to_string(i));
        storeClip(first, contentAddress(other, kClipKind), other);
      }
    }
    c.runBefore(config);
    {
      DescriptorReads counted(config.storeDirectory);
      ClusterEngine reopened(config);
      EXPECT_EQ(counted.listings(), c.checked ? 1 : 0);
      EXPECT_EQ(counted.reads(), c.checked ? 1 : 0) << "the descriptor the index lacked, read to index it";
      const std::optional<ClipRecord> record = reopened.store().clips().find(address);
      ASSERT_TRUE(record.has_value()) << "the stored descriptor is indexed";
      EXPECT_FALSE(record->deleted.has_value());
      EXPECT_EQ(reopened.store().clips().count(), 4u);
      EXPECT_TRUE(std::filesystem::is_empty(config.storeDirectory + "/tmp"));
    }
    DescriptorReads counted(config.storeDirectory);
    ClusterEngine again(config);
    EXPECT_EQ(counted.listings(), 0) << "the check's run closed";
    EXPECT_EQ(counted.reads(), 0);
  }
}

// Runs of one store in this process and in others: a check after a run
// that ended leaves the object another open run is writing, which then
// stores it; the open runs' records are not taken for ended ones.
TEST(StoreRun, ACheckLeavesTheRunsStillOpenAlone) {
  testsupport::TempDir dir("kqruns");
  const std::string root = dir.path("store");
  std::unique_ptr<Store> open = Store::inDirectory(root);
  std::unique_ptr<ObjectWriter> writing = open->objects().create(ObjectKind::kBlob);
  writing->append("written while another run checks the store");
  ASSERT_TRUE(endsWithoutClosing([&] {
    Store& ended = *Store::inDirectory(root).release();
    ended.objects().create(ObjectKind::kBlob).release()->append("left by a run that ended");
  }));
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(root + "/tmp"), {}), 2);
  {
    std::unique_ptr<Store> checking = Store::inDirectory(root);
    EXPECT_TRUE(checking->mustCheck());
    checking->checked();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root + "/tmp"), {}), 1);
  }
  const std::string address = contentAddress("written while another run checks the store", kBlobKind);
  writing->commit(address);
  EXPECT_EQ(open->get(ObjectKind::kBlob, address), "written while another run checks the store");
  EXPECT_FALSE(Store::inDirectory(root)->mustCheck()) << "the open run is no ended one";
  writing.reset();
  open.reset();
  EXPECT_FALSE(Store::inDirectory(root)->mustCheck());
  EXPECT_TRUE(std::filesystem::is_empty(root + "/runs")) << "every run closed";
}

// A store that recorded no runs, as an earlier version left it, is checked
// once; so is one whose last run's record came back after a power cut.
TEST(StoreRun, AStoreWithoutRecordsOfItsRunsIsCheckedOnce) {
  testsupport::TempDir dir("kqruns");
  const std::string root = dir.path("store");
  Store::inDirectory(root).reset();
  std::filesystem::remove_all(root + "/runs");
  {
    std::unique_ptr<Store> store = Store::inDirectory(root);
    EXPECT_TRUE(store->mustCheck());
    store->checked();
  }
  EXPECT_FALSE(Store::inDirectory(root)->mustCheck());
  testsupport::writeFile(root + "/runs/run-AAAAAA", "");
  EXPECT_TRUE(Store::inDirectory(root)->mustCheck()) << "a record no run holds";
}

}  // namespace
}  // namespace testcluster
