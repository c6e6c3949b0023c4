/*
 * Single-threaded tests of KVL_IndirectionObject, built on fake targets that record each
 * destruction in a ledger. They cover the four counts and how three of them are mirrored onto
 * ancestors, and the debug line each change writes, in order. They check that a close is refused
 * with 1034 while an XSet, XStream or iterator is open, and that an abandoned, closed object is
 * collected when its last child goes, including cascades. They also cover the statuses a child
 * gets from a released, abandoned or corrupted parent, and an XStream open that fails to allocate.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "FakeIndirectionTarget.h"
#include "KVL_IndirectionObject.h"
#include "OsFaults.h"
#include "VIM_Exceptions.h"

namespace {

using IndirectionRef = std::shared_ptr<KVL_IndirectionObject>;
using Labels = std::vector<std::string>;

const int kXSystem = FakeIndirectionTarget::kXSystem;
const int kXSet = FakeIndirectionTarget::kXSet;
const int kXStream = FakeIndirectionTarget::kXStream;

// XSet, XStream, XIter, XAsync counts, as the log lines order them.
std::vector<long> indirectionCounts(const IndirectionRef& indirection) {
  return {indirection->getXSetInstanceCount(), indirection->getXStreamInstanceCount(),
          indirection->getXIteratorInstanceCount(), indirection->getXAsyncInstanceCount()};
}

// The status a call raises; 0 when it returns.
int indirectionStatusOf(const std::function<void()>& call) {
  // A call that returns gives 0. Anything thrown other than a VIM_Exception propagates.
  try {
    call();
  } catch (const VIM_Exception& e) {
    return e.getStatus();
  }
  return 0;
}

// The lines a capture holds that come from the indirections.
Labels indirectionLines(const LogCapture& log) {
  Labels lines;
  for (const std::string& line : log.all()) {
    // A find result of 0 means the line begins with the prefix.
    if (line.find("[KVL_") == 0) lines.push_back(line);
  }
  return lines;
}

// An XSystem, an XSet opened on it and an XStream opened on the XSet.
struct IndirectionTree {
  FakeTargetLedger ledger;
  FakeIndirectionTarget* system;
  FakeIndirectionTarget* xset;
  FakeIndirectionTarget* xstream;

  // Each open passes its parent's indirection, so counts on the child reach the parent and,
  // through it, the XSystem.
  IndirectionTree() {
    system = FakeIndirectionTarget::open(kXSystem, "xsystem", nullptr, ledger);
    xset = FakeIndirectionTarget::open(kXSet, "xset", system->indirection(), ledger);
    xstream = FakeIndirectionTarget::open(kXStream, "xstream", xset->indirection(), ledger);
  }
};

TEST(IndirectionObjectTest, CountsOfXSetsXStreamsAndXAsyncsAreMirroredUpTheChainButIteratorsAreNot) {
  IndirectionTree tree;
  IndirectionRef system = tree.system->indirection();
  IndirectionRef xset = tree.xset->indirection();
  IndirectionRef xstream = tree.xstream->indirection();
  xset->addXIteratorInstance();
  xset->addXAsyncInstance();
  xstream->addXAsyncInstance();

  // The XSystem counts the XSet and the XStream mirrored up from the XSet, but no iterator. It
  // also counts two XAsyncs, the XSet's and the XStream's. The XSet sees its child XStream, its
  // own iterator and both XAsyncs.
  const struct {
    const char* which;
    IndirectionRef indirection;
    std::vector<long> counts;
  } rows[] = {
      {"xsystem", system, {1, 1, 0, 2}},
      {"xset", xset, {0, 1, 1, 2}},
      {"xstream", xstream, {0, 0, 0, 1}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.counts, indirectionCounts(row.indirection)) << row.which;
  }

  // Removals and closes run child first, so the ledger records xstream, xset, xsystem in that
  // order.
  xstream->removeXAsyncInstance();
  xset->removeXAsyncInstance();
  xset->removeXIteratorInstance();
  tree.xstream->close();
  tree.xset->close();
  EXPECT_EQ((std::vector<long>{0, 0, 0, 0}), indirectionCounts(system));
  tree.system->close();
  EXPECT_EQ((Labels{"xstream", "xset", "xsystem"}), tree.ledger.destroyed());
}

TEST(IndirectionObjectTest, EachCountOperationLogsItsLineWithTheCountsAfterTheChange) {
  FakeTargetLedger ledger;
  // With no parent, the XSet logs only its own lines, one per operation.
  FakeIndirectionTarget* xset = FakeIndirectionTarget::open(kXSet, "xset", nullptr, ledger);
  IndirectionRef indirection = xset->indirection();
  LogCapture log(KQLogging::LEVEL_DBG1, KQLogging::APP);

  const struct {
    void (KVL_IndirectionObject::*operation)();
    const char* line;
  } rows[] = {
      {&KVL_IndirectionObject::addXSetInstance, "[KVL_XSet] XSet++ : XSet(1), XStream(0), XIter(0), XAsync(0)"},
      {&KVL_IndirectionObject::addXStreamInstance, "[KVL_XSet] XStream++ : XStream(1), XIter(0), XAsync(0)"},
      {&KVL_IndirectionObject::addXIteratorInstance, "[KVL_XSet] XIter++ : XStream(1), XIter(1), XAsync(0)"},
      {&KVL_IndirectionObject::addXAsyncInstance, "[KVL_XSet] XAsync++ : XSet(1), XStream(1), XIter(1), XAsync(1)"},
      {&KVL_IndirectionObject::removeXAsyncInstance, "[KVL_XSet] XAsync-- : XSet(1), XStream(1), XIter(1), XAsync(0)"},
      {&KVL_IndirectionObject::removeXIteratorInstance, "[KVL_XSet] XIter-- : XStream(1), XIter(0), XAsync(0)"},
      {&KVL_IndirectionObject::removeXStreamInstance, "[KVL_XSet] XStream-- : XStream(0), XIter(0), XAsync(0)"},
      {&KVL_IndirectionObject::removeXSetInstance, "[KVL_XSet] XSet-- : XSet(0), XStream(0), XIter(0), XAsync(0)"},
  };
  // The XStream and XIter lines leave out the XSet count, while the XSet and XAsync lines carry
  // all four counts. Every line shows the counts after the change.
  for (const auto& row : rows) {
    const size_t before = log.all().size();
    (indirection.get()->*row.operation)();
    // Exactly one new line must appear per operation.
    ASSERT_EQ(before + 1, log.all().size()) << row.line;
    EXPECT_EQ(row.line, log.all().back());
  }
  log.stop();
  xset->close();
}

TEST(IndirectionObjectTest, CountLinesAreWrittenAtDebugDetailUnderTheApplicationComponent) {
  const struct {
    KQLogging::verbosity_level_t level;
    KQLogging::component_t components;
    bool written;
  } rows[] = {
      {KQLogging::LEVEL_DBG1, KQLogging::APP, true},
      {KQLogging::LEVEL_DEBUG, KQLogging::APP, false},
      {KQLogging::LEVEL_DBG_PLUS, KQLogging::API, false},
  };
  // Lines appear only at DBG1 detail under APP. DEBUG is too coarse, and the API component alone
  // does not include them.
  for (const auto& row : rows) {
    FakeTargetLedger ledger;
    FakeIndirectionTarget* xset = FakeIndirectionTarget::open(kXSet, "xset", nullptr, ledger);
    {
      LogCapture log(row.level, row.components);
      xset->indirection()->addXIteratorInstance();
      xset->indirection()->removeXIteratorInstance();
      // An add and a remove write two lines when enabled and none otherwise.
      EXPECT_EQ(row.written ? 2u : 0u, indirectionLines(log).size()) << row.level << " " << row.components;
    }
    xset->close();
  }
}

TEST(IndirectionObjectTest, AParentLogsAMirroredCountBeforeTheChild) {
  IndirectionTree tree;
  LogCapture log(KQLogging::LEVEL_DBG1, KQLogging::APP);
  tree.xset->indirection()->addXAsyncInstance();
  // The XSystem line comes first and shows its mirrored XSet(1). The XSet's own line shows
  // XSet(0), since it counts only XSets opened on it.
  EXPECT_EQ((Labels{"[KVL_XSystem] XAsync++ : XSet(1), XStream(1), XIter(0), XAsync(1)",
                    "[KVL_XSet] XAsync++ : XSet(0), XStream(1), XIter(0), XAsync(1)"}),
            indirectionLines(log));
  log.stop();
  // Stopping the capture first keeps the cleanup lines out of the assertions.
  tree.xset->indirection()->removeXAsyncInstance();
  tree.xstream->close();
  tree.xset->close();
  tree.system->close();
}

TEST(IndirectionObjectTest, CloseIsRefusedWhileAnXSetXStreamOrIteratorIsOpenAndNothingChanges) {
  const struct {
    void (KVL_IndirectionObject::*open)();
    void (KVL_IndirectionObject::*close)();
    const char* line;
  } rows[] = {
      {&KVL_IndirectionObject::addXSetInstance, &KVL_IndirectionObject::removeXSetInstance,
       "[KVL_XSet] EXCEPTION : Object in use : XSet(1), XStream(0), XIter(0), XAsync(0)"},
      {&KVL_IndirectionObject::addXStreamInstance, &KVL_IndirectionObject::removeXStreamInstance,
       "[KVL_XSet] EXCEPTION : Object in use : XSet(0), XStream(1), XIter(0), XAsync(0)"},
      {&KVL_IndirectionObject::addXIteratorInstance, &KVL_IndirectionObject::removeXIteratorInstance,
       "[KVL_XSet] EXCEPTION : Object in use : XSet(0), XStream(0), XIter(1), XAsync(0)"},
  };
  for (const auto& row : rows) {
    FakeTargetLedger ledger;
    FakeIndirectionTarget* xset = FakeIndirectionTarget::open(kXSet, "xset", nullptr, ledger);
    IndirectionRef indirection = xset->indirection();
    (indirection.get()->*row.open)();
    const std::vector<long> counts = indirectionCounts(indirection);
    {
      LogCapture log(KQLogging::LEVEL_ERROR, KQLogging::APP);
      // Any one of the three open counts blocks the close with 1034 and writes an error-level line
      // showing that count.
      EXPECT_EQ(1034, indirectionStatusOf([xset] { xset->close(); })) << row.line;
      EXPECT_EQ(Labels{row.line}, indirectionLines(log));
    }
    // A refused close changes no count, destroys nothing and leaves the object not abandoned.
    EXPECT_EQ(counts, indirectionCounts(indirection)) << row.line;
    EXPECT_TRUE(ledger.destroyed().empty()) << row.line;
    EXPECT_NO_THROW(indirection->assertParentNotAbandoned()) << row.line;

    // Not marked: the child going leaves the object alone, and only then
    // does the close go through.
    (indirection.get()->*row.close)();
    EXPECT_TRUE(ledger.destroyed().empty()) << row.line;
    xset->close();
    EXPECT_EQ(Labels{"xset"}, ledger.destroyed()) << row.line;
  }
}

TEST(IndirectionObjectTest, APendingXAsyncDoesNotBlockTheCloseButKeepsTheObjectUntilItEnds) {
  FakeTargetLedger ledger;
  FakeIndirectionTarget* xset = FakeIndirectionTarget::open(kXSet, "xset", nullptr, ledger);
  IndirectionRef indirection = xset->indirection();
  std::weak_ptr<KVL_IndirectionObject> watched = indirection;
  indirection->addXAsyncInstance();

  // An XAsync is no reason to refuse the close. The object stays alive and reachable until the
  // XAsync count drops to zero.
  xset->close();
  EXPECT_TRUE(ledger.destroyed().empty());
  EXPECT_TRUE(indirection->isParentAccessible());
  EXPECT_NO_THROW(indirection->assertParentNotCorrupted());

  indirection->removeXAsyncInstance();
  EXPECT_EQ(Labels{"xset"}, ledger.destroyed());
  // Once collected, the indirection reports its parent as inaccessible. Dropping the last
  // shared_ptr then frees the indirection itself.
  EXPECT_FALSE(indirection->isParentAccessible());
  indirection.reset();
  EXPECT_TRUE(watched.expired());
}

TEST(IndirectionObjectTest, AnAbandonedXSetClosesWithAnOpenXStreamAndGoesWithIt) {
  IndirectionTree tree;
  std::weak_ptr<KVL_IndirectionObject> xsetIndirection = tree.xset->indirection();
  std::weak_ptr<KVL_IndirectionObject> xstreamIndirection = tree.xstream->indirection();
  FakeIndirectionTarget* xset = tree.xset;
  LogCapture log(KQLogging::LEVEL_DBG1, KQLogging::APP);

  // Without abandon the close is refused. After abandon the same close is accepted, but it only
  // marks the XSet.
  EXPECT_EQ(1034, indirectionStatusOf([xset] { xset->close(); }));
  xset->abandon();
  xset->close();
  EXPECT_TRUE(tree.ledger.destroyed().empty());
  EXPECT_FALSE(xsetIndirection.expired());

  tree.xstream->close();
  // Closing the XStream decrements the counts parent first, then collects the marked XSet, which
  // takes its XSet count off the XSystem. The indirections exit after their objects are released.
  EXPECT_EQ((Labels{"xstream", "xset"}), tree.ledger.destroyed());
  EXPECT_TRUE(xsetIndirection.expired());
  EXPECT_TRUE(xstreamIndirection.expired());
  EXPECT_EQ((std::vector<long>{0, 0, 0, 0}), indirectionCounts(tree.system->indirection()));
  EXPECT_EQ((Labels{
                "[KVL_XSet] EXCEPTION : Object in use : XSet(0), XStream(1), XIter(0), XAsync(0)",
                "[KVL_XSet] Abandoned : XSet(0), XStream(1), XIter(0), XAsync(0)",
                "[KVL_XSet: KVL_IndirectionObj] Marked for garbage collection...",
                "[KVL_XStream_Instance] Object released from indirection!",
                "[KVL_XSystem] XStream-- : XStream(0), XIter(0), XAsync(0)",
                "[KVL_XSet] XStream-- : XStream(0), XIter(0), XAsync(0)",
                "[KVL_XSet: KVL_IndirectionObj] Garbage collecting parent...",
                "[KVL_XSystem] XSet-- : XSet(0), XStream(0), XIter(0), XAsync(0)",
                "[KVL_XSet] Object released from indirection!",
                "[KVL_XSet (Released): KVL_IndirectionObj] Indirection exiting!",
                "[KVL_XStream_Instance (Released): KVL_IndirectionObj] Indirection exiting!",
            }),
            indirectionLines(log));
  log.stop();
  tree.system->close();
}

TEST(IndirectionObjectTest, TheLastChildFreesItsClosedParentsInACascade) {
  IndirectionTree tree;
  const std::vector<std::weak_ptr<KVL_IndirectionObject>> watched = {
      tree.system->indirection(), tree.xset->indirection(), tree.xstream->indirection()};
  // Both ancestors are abandoned and closed while each still holds a child, so both are only
  // marked.
  tree.system->abandon();
  tree.system->close();
  tree.xset->abandon();
  tree.xset->close();
  EXPECT_TRUE(tree.ledger.destroyed().empty());

  // The one XStream close frees three objects in child-to-root order and expires all three
  // indirections.
  tree.xstream->close();
  EXPECT_EQ((Labels{"xstream", "xset", "xsystem"}), tree.ledger.destroyed());
  for (const auto& indirection : watched) {
    EXPECT_TRUE(indirection.expired());
  }
}

TEST(IndirectionObjectTest, ClosingAnXSystemWithoutChildrenFreesItAndItsIndirectionInTheSameCall) {
  FakeTargetLedger ledger;
  FakeIndirectionTarget* system = FakeIndirectionTarget::open(kXSystem, "xsystem", nullptr, ledger);
  std::weak_ptr<KVL_IndirectionObject> watched = system->indirection();
  // With nothing open, the close frees the object at once, and xsystem is the ledger's only entry.
  system->close();
  EXPECT_EQ(Labels{"xsystem"}, ledger.destroyed());
  EXPECT_TRUE(watched.expired());
}

// The owner looked at the counts, then the last child went before the mark.
TEST(IndirectionObjectTest, AMarkSetAfterTheLastChildWentCollectsTheObjectAtOnce) {
  FakeTargetLedger ledger;
  FakeIndirectionTarget* xset = FakeIndirectionTarget::open(kXSet, "xset", nullptr, ledger);
  IndirectionRef indirection = xset->indirection();
  indirection->addXAsyncInstance();
  // An XAsync does not block the close check, yet it still counts toward deallocation, giving 1
  // here.
  indirection->assertNoOpenInstancesBlockingClose();
  ASSERT_EQ(1, indirection->getOpenInstanceCountForDeallocation());

  // When the last child goes before any mark is set, nothing is freed.
  indirection->removeXAsyncInstance();
  EXPECT_TRUE(ledger.destroyed().empty());
  // A mark set when nothing is left open collects the object at once.
  indirection->triggerParentGarbageCollection();
  EXPECT_EQ(Labels{"xset"}, ledger.destroyed());
}

TEST(IndirectionObjectTest, AChildReachingAReleasedParentGetsTheCorruptStatusOfItsType) {
  const struct {
    int type;  // 0: an indirection made without an object
    int status;
  } rows[] = {
      {kXSystem, 1022},
      {kXSet, 1023},
      {kXStream, 1024},
      {0, 1001},
  };
  for (const auto& row : rows) {
    FakeTargetLedger ledger;
    IndirectionRef indirection;
    if (row.type == 0) {
      // With no object, the indirection is released from the start and answers 1001.
      indirection = KVL_IndirectionObject::create(nullptr, nullptr);
    } else {
      FakeIndirectionTarget* object = FakeIndirectionTarget::open(row.type, "object", nullptr, ledger);
      indirection = object->indirection();
      // While the object lives it is not abandoned. After release, the indirection answers with
      // its type's status.
      EXPECT_EQ(0, indirectionStatusOf([&] { indirection->assertParentNotAbandoned(); })) << row.type;
      object->release();
    }
    EXPECT_FALSE(indirection->isParentAccessible()) << row.type;
    // All three checks raise the same corrupt status: 1022, 1023 or 1024 by type, or 1001 with no
    // object.
    EXPECT_EQ(row.status, indirectionStatusOf([&] { indirection->assertParentNotAbandoned(); })) << row.type;
    EXPECT_EQ(row.status, indirectionStatusOf([&] { indirection->assertParentNotCorrupted(); })) << row.type;
    EXPECT_EQ(row.status, indirectionStatusOf([&] { indirection->throwParentTypeCorrupted(); })) << row.type;
  }
}

TEST(IndirectionObjectTest, AChildReachingALiveParentGetsTheParentsOwnAnswer) {
  const struct {
    int type;
    int abandoned;
    int corrupt;
  } rows[] = {
      {kXSystem, 1019, 1022},
      {kXSet, 1020, 1023},
      {kXStream, 1021, 1024},
  };
  for (const auto& row : rows) {
    FakeTargetLedger ledger;
    FakeIndirectionTarget* object = FakeIndirectionTarget::open(row.type, "object", nullptr, ledger);
    IndirectionRef indirection = object->indirection();
    // A corrupted object is still not abandoned. The corrupt check gives the type's corrupt
    // status, the same as in the released case.
    object->corrupt();
    EXPECT_EQ(0, indirectionStatusOf([&] { indirection->assertParentNotAbandoned(); })) << row.type;
    EXPECT_EQ(row.corrupt, indirectionStatusOf([&] { indirection->assertParentNotCorrupted(); })) << row.type;
    object->abandon();
    // After abandon, the answer is the type's abandoned status: 1019, 1020 or 1021.
    EXPECT_EQ(row.abandoned, indirectionStatusOf([&] { indirection->assertParentNotAbandoned(); })) << row.type;
    object->close();
    EXPECT_EQ(Labels{"object"}, ledger.destroyed()) << row.type;
  }
}

TEST(IndirectionObjectTest, AnXStreamWhoseIndirectionCannotBeMadeIsNotCountedOnItsParent) {
  FakeTargetLedger ledger;
  FakeIndirectionTarget* xset = FakeIndirectionTarget::open(kXSet, "xset", nullptr, ledger);
  IndirectionRef parent = xset->indirection();
  const unsigned allocations =
      testsupport::failEachAllocation(KQUtils_setOsTestHooks, [&](const testsupport::OsFaultScript& script) {
        FakeIndirectionTarget* xstream = nullptr;
        const int status = indirectionStatusOf(
            [&] { xstream = FakeIndirectionTarget::open(kXStream, "xstream", parent, ledger); });
        if (script.faulted(testsupport::OsCall::alloc) != 0) {
          EXPECT_EQ(1002, status);
          EXPECT_EQ(nullptr, xstream);
        }
        // The parent counts the XStream only when the open succeeded, so a failed open leaves no
        // count behind.
        EXPECT_EQ(xstream != nullptr ? 1 : 0, parent->getXStreamInstanceCount());
        if (xstream != nullptr) xstream->close();
      });
  EXPECT_LE(1u, allocations);
  // Exactly one xstream was destroyed across all runs, because the failed opens left nothing in
  // the ledger.
  EXPECT_EQ(Labels{"xstream"}, ledger.destroyed());
  xset->close();
}

}  // namespace
