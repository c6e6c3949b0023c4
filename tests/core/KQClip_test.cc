// Clips on the test cluster on loopback and on the embedded cluster: create
// from the template, open as a tree and as a flat clip from a descriptor
// stored on the cluster, exists, delete and purge, close while tag objects
// live, migrate, and the pool's count of open clips on every path.
#include "KQClip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "BlobStreamSupport.h"
#include "ClipTestSupport.h"
#include "CloudTestSupport.h"
#include "ClusterCloud.h"
#include "ClusterTestSupport.h"
#include "KQClipContext.h"
#include "KQClipDescriptor.h"
#include "KQException.h"
#include "KQPool.h"
#include "KQTag.h"
#include "KQTagContext.h"
#include "KQTime.h"
#include "ThreadWaits.h"
#include "TransactionFactory.h"
#include "testcluster/BlobAnswers.h"
#include "testcluster/ClusterConfig.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/ClipIndex.h"
#include "testcluster/ClipRetention.h"
#include "testcluster/Rule.h"
#include "testcluster/Store.h"
#include "testcluster/TestCluster.h"
#include "testcluster/WireFormat.h"

namespace {

using clustertest::messageOf;
using testcluster::TestCluster;

using cliptest::clipIdOf;
using cliptest::codeOf;
using cliptest::OpenClip;
using cliptest::openPool;
using cliptest::OpenPool;

// A descriptor as a cluster would store it: the template's items, a
// version, and the given contents.
std::string descriptor(const std::string& contents, const std::string& version = "3.0",
                       const std::string& refId = "REF-1") {
  // Builds the text by plain concatenation, so the root name starts at offset 1 and the closing
  // "vcml>" is the last five characters, which the capitals test depends on. The meta items
  // numfiles 2, totalsize 30 and numtags 3 are fixed whatever the contents hold, and a "4.0"
  // version is what makes an open fail with -10031.
  return "<vcml version=\"" + version +
         "\"><vclipdescription><meta name=\"type\" value=\"Standard\"/>"
         "<meta name=\"name\" value=\"stored\"/>"
         "<meta name=\"creation.date\" value=\"2020.01.02 03:04:05 GMT\"/>"
         "<meta name=\"refid\" value=\"" +
         refId +
         "\"/><meta name=\"numfiles\" value=\"2\"/><meta name=\"totalsize\" value=\"30\"/>"
         "<meta name=\"numtags\" value=\"3\"/><meta name=\"clip.naming.scheme\" value=\"MD5\"/>"
         "</vclipdescription><vclipcontents>" +
         contents + "</vclipcontents></vcml>";
}

// Whether the pool still counts an open clip: its Close is refused.
bool poolInUse(KQPool& pool) {
  // Close(1) on a pool that still counts an open clip throws KQInUseException, which is the answer
  // true.
  try {
    pool.Close(1);
  } catch (KQInUseException&) {
    return true;
  }
  // A pool that closed means the clip was no longer counted; the test is marked failed but goes
  // on, and false lets the caller's EXPECT report it too.
  ADD_FAILURE() << "the pool closed";
  return false;
}

// Each test gets its own cluster and a pool on its node 0. testCluster is declared before pool, so
// it is built first (the pool's initializer uses it) and destroyed after the pool.
class ClipTest : public clustertest::CloudSettingsTest {
protected:
  // With no retries, a refused exchange fails on its first answer, so the tests see each refusal
  // at once.
  ClipTest() : pool(openWithClipCreation(testCluster)) { ClusterCloud::SetNumberOfRetries(0); }

  // A pool on a cluster that announces the clip-create exchange in its
  // probe answer.
  static OpenPool openWithClipCreation(TestCluster& cluster) {
    // The report is changed on a copy and set back before openPool, since the clip-create flag
    // lives in the probe answer the pool receives when it opens.
    testcluster::ClusterReport report = cluster.engine().report();
    report.clipCreate = true;
    cluster.engine().setReport(report);
    return openPool(cluster.node(0).address());
  }

  // Returns the id under which the test cluster now holds exactly these bytes.
  KQClipGuid store(const std::string& bytes) { return cliptest::storeDescriptor(testCluster, bytes); }

  TestCluster testCluster;
  OpenPool pool;
};

// ---- Create ----------------------------------------------------------------------------------

TEST_F(ClipTest, ANewClipStartsFromTheTemplateWithTheClusterItsIdentity) {
  OpenClip clip(KQClip::Create(pool.get(), nullptr));
  EXPECT_EQ(1, clip->IsATree());
  // A created clip counts as changed and has no id until it is written.
  EXPECT_EQ(1, clip->mModified);
  EXPECT_TRUE(clip->GetClipID().isEmpty());
  EXPECT_STREQ("untitled", clip->GetMetaAttribute("name", 1, "meta"));
  EXPECT_STREQ("anonymous", clip->GetMetaAttribute("creation.profile", 1, "meta"));
  EXPECT_EQ(testCluster.clusterId(), clip->GetMetaAttribute("clusterid", 1, "meta"));
  // The reference id and create time come from the clip-create reply.
  KQStringBuffer refId;
  clip->GetRefID(refId);
  // find returning 0 means the reference id begins with the cluster id followed by "-clip-".
  EXPECT_EQ(0u, std::string(refId.toStringConst()).find(testCluster.clusterId() + "-clip-"));
  EXPECT_STREQ(refId.toStringConst(), clip->GetMetaAttribute("refid", 1, "meta"));
  long created = 0;
  clip->GetCreateTimeStamp(created);
  EXPECT_GT(created, 0);
  // The timestamp is in seconds and KQTime takes milliseconds, so it is multiplied by 1000 before
  // formatting; the text must equal the clip's creation.date item.
  EXPECT_EQ(std::string(KQTime(static_cast<KQLong>(created) * 1000).getStringWithSeconds().toStringConst()),
            clip->GetMetaAttribute("creation.date", 1, "meta"));
  EXPECT_EQ(KQClipDescriptor::kTemplateLength, clip->GetCurrentGDFSize()) << "the template's bytes";
  // The open clip keeps the pool from closing; OpenClip closes it at the end of the test.
  EXPECT_TRUE(poolInUse(*pool));
}

TEST_F(ClipTest, ANameReplacesTheTemplateName) {
  KQStringBuffer name("holiday");
  OpenClip clip(KQClip::Create(pool.get(), &name));
  EXPECT_STREQ("holiday", clip->GetMetaAttribute("name", 1, "meta"));
}

// This cluster's report keeps the clip-create flag unset, so Create has to make the reference id
// and the time itself.
TEST_F(ClipTest, WithoutClipCreationOnTheClusterTheClipGetsADummyReferenceId) {
  TestCluster plain;
  OpenPool plainPool = openPool(plain.node(0).address());
  OpenClip clip(KQClip::Create(plainPool.get(), nullptr));
  const std::string refId = clip->GetMetaAttribute("refid", 1, "meta");
  // The reference id is not that fixed text but an address one shorter than kCALength.
  EXPECT_NE("12345678901231234567890123", refId);
  EXPECT_EQ(static_cast<size_t>(KQObjectGuid::kCALength - 1), refId.size()) << "an MD5 content address";
  // The creation date is the cluster's time then.
  EXPECT_STRNE("1963.03.17 06:07:08 GMT", clip->GetMetaAttribute("creation.date", 1, "meta"));
  long created = 0;
  clip->GetCreateTimeStamp(created);
  EXPECT_GT(created, 0);
}

TEST_F(ClipTest, AFailedCreateLeavesNoClipCountedInThePool) {
  // A null pool is refused with -10006 before any cluster traffic.
  EXPECT_EQ(-10006, codeOf([] { KQClip::Create(nullptr, nullptr); }));
  // The clip-create exchange answers with status 14, so Create throws, and the exception's trace
  // names the call with a null name.
  testCluster.addRule(
      testcluster::Rule::on(testcluster::kMsgZad, testcluster::kZadClipCreate).reply(testcluster::Reply::status(14)));
  try {
    KQClip::Create(pool.get(), nullptr);
    FAIL();
  } catch (KQException& e) {
    EXPECT_NE(std::string::npos, clustertest::traceOf(e).find("KQClip::Create(pool,NULL)"));
  }
  // The pool is taken out of OpenPool and closed directly: Close(1) would throw KQInUseException
  // if the failed Create had left a clip counted.
  pool.release()->Close(1);
}

// The descriptor the clip would write now, with the items that differ
// from clip to clip (reference id and create time) set to fixed texts.
std::string sameItemsDescriptor(KQClip& clip) {
  // Reference id and create time differ from clip to clip, so they are overwritten with "fixed" to
  // let two clips compare byte for byte.
  clip.SetMetaAttribute("refid", "fixed", "meta");
  clip.SetMetaAttribute("creation.date", "fixed", "meta");
  blobstreams::Sink sink;
  {
    // The stream has its own scope, so everything it does at its end is done before sink.data is
    // taken.
    blobstreams::StSinkStream out(&sink);
    clip.RawRead(out.get());
  }
  return sink.data;
}

TEST_F(ClipTest, ChangesToANewClipLeaveTheClipsCreatedAfterItAsNew) {
  OpenClip first(KQClip::Create(pool.get(), nullptr));
  const std::string fresh = sameItemsDescriptor(*first);
  // The contents element must be present, so the comparisons below cover the template's contents
  // section too.
  ASSERT_NE(std::string::npos, fresh.find("<vclipcontents"));
  // The template's own elements and attributes change, and the contents grow.
  first->SetMetaAttribute("type", "changed", "meta");
  first->SetMetaAttribute("numtags", "7", "meta");
  {
    // A tag is added under the top tag, and each tag is closed once built.
    KQTag* top = first->GetTopTag();
    KQTag* added = KQTag::Create(top, "added", nullptr, -1, 0, nullptr, 0);
    added->SetAttribute("k", "v", 0);
    added->Close(1, 1);
    top->Close(1, 1);
  }
  const std::string changed = sameItemsDescriptor(*first);
  EXPECT_NE(std::string::npos, changed.find("changed"));
  EXPECT_NE(std::string::npos, changed.find("added"));

  OpenClip second(KQClip::Create(pool.get(), nullptr));
  // A clip created after first was changed still gets the untouched template, so no change to one
  // clip reaches the template.
  EXPECT_EQ(fresh, sameItemsDescriptor(*second));
  second->SetMetaAttribute("name", "second", "meta");
  OpenClip third(KQClip::Create(pool.get(), nullptr));
  EXPECT_EQ(fresh, sameItemsDescriptor(*third));
  // first keeps its own changes after the later creates.
  EXPECT_EQ(changed, sameItemsDescriptor(*first));
  for (KQClip* clip : {first.get(), second.get(), third.get()}) {
    // The size stays the template length for all three clips, even for the changed first one.
    EXPECT_EQ(KQClipDescriptor::kTemplateLength, clip->GetCurrentGDFSize());
  }
}

// Short: the point is the clips made at the same moment, under the thread
// sanitizer.
TEST_F(ClipTest, ClipsCreatedOnSeveralThreadsAtOnceAreEachNew) {
  // 4 threads of 3 clips each make 12 clips, created at the same moments.
  const int kThreads = 4;
  const int kClipsPerThread = 3;
  OpenClip reference(KQClip::Create(pool.get(), nullptr));
  const std::string fresh = sameItemsDescriptor(*reference);
  std::atomic<int> made(0);
  testsupport::runOnThreadsAtOnce(kThreads, [&] {
    for (int i = 0; i < kClipsPerThread; ++i) {
      OpenClip clip(KQClip::Create(pool.get(), nullptr));
      // The type is changed and set back, so the clip's descriptor must equal fresh unless another
      // thread's clip shared its template.
      clip->SetMetaAttribute("type", "changed", "meta");
      clip->SetMetaAttribute("type", "Standard", "meta");
      EXPECT_EQ(fresh, sameItemsDescriptor(*clip));
      ++made;
    }
  });
  // Every thread finished every clip: 4 times 3 is 12.
  EXPECT_EQ(kThreads * kClipsPerThread, made.load());
}

// ---- Open ---------------------------------------------------------------------------------------

TEST_F(ClipTest, AStoredClipOpensAsATreeAndAsAFlatClip) {
  // The contents hold one blob of size 10 and three tags, a, b and c.
  const std::string bytes = descriptor("<a><vclipblob size=\"10\"/></a><b><c/></b>");
  KQClipGuid id = store(bytes);
  for (KQClip::ClipOpenMode mode : {KQClip::kTreeMode, KQClip::kFlatMode}) {
    SCOPED_TRACE(mode);
    OpenClip clip(KQClip::Open(pool.get(), id, mode));
    // IsATree gives 1 only for tree mode.
    EXPECT_EQ(mode == KQClip::kTreeMode ? 1 : 0, clip->IsATree());
    EXPECT_EQ(0, clip->mModified);
    EXPECT_STREQ(id.toString(), clip->GetClipID().toString());
    KQStringBuffer refId;
    clip->GetRefID(refId);
    EXPECT_STREQ("REF-1", refId.toStringConst());
    EXPECT_STREQ("stored", clip->GetMetaAttribute("name", 1, "meta"));
    // The naming scheme comes from the clip.naming.scheme item, MD5 here.
    EXPECT_EQ(KQClip::kMD5, clip->getNamingScheme());
    // The previous clip id of a clip opened from the cluster is its own id.
    EXPECT_STREQ(id.toString(), clip->GetContext()->getPrevClipID());
    long created = 0;
    clip->GetCreateTimeStamp(created);
    // The timestamp is creation.date in seconds.
    EXPECT_EQ(KQTime("2020.01.02 03:04:05 GMT").getTimeAsSeconds(), created);
    // These counts come from the meta items (numfiles 2, numtags 3, totalsize 30), not from
    // counting the contents.
    EXPECT_EQ(2, clip->GetNumBlobs());
    EXPECT_EQ(3, clip->GetNumTags());
    EXPECT_EQ(30, clip->GetTotalSize());
    EXPECT_GT(clip->GetContext()->getMajorClusterVersion(), 0);
    // The current size is the length of the stored bytes.
    EXPECT_EQ(static_cast<long>(bytes.size()), clip->GetCurrentGDFSize());
    EXPECT_TRUE(poolInUse(*pool));
  }
  // Each clip was closed when its OpenClip left the loop, so the pool now closes without an in-use
  // refusal.
  pool.release()->Close(1);
}

TEST_F(ClipTest, TheTreeCountsTheContentsOfAStoredClip) {
  KQClipGuid id = store(descriptor("<a><vclipblob size=\"10\"/><vclipblob size=\"5\"/></a><b><c/></b>"));
  OpenClip clip(KQClip::Open(pool.get(), id, KQClip::kTreeMode));
  long size = 0, blobs = 0, tags = 0;
  // The walk counts the contents themselves: size 15 is 10 plus 5, the blob count is 1 although
  // tag a holds two vclipblob elements, and the tags are a, b and c.
  clip->WalkTree(&size, &blobs, &tags);
  EXPECT_EQ(15, size);
  EXPECT_EQ(1, blobs);
  EXPECT_EQ(3, tags);
}

// Open walks the tags: the blob ids they name (nested tags too, reserved
// ones not), each tag's context learning the cluster the clip came from.
TEST_F(ClipTest, AnOpenedTreeKnowsTheBlobsItsTagsAlreadyName) {
  // In document order the named ids are X1, X3 from the nested c, N1 under vclipnotes, and X2. N1
  // is left out as reserved, which leaves the three ids X1, X3, X2.
  KQClipGuid id =
      store(descriptor("<a><vclipblob md5=\"X1\" size=\"1\"/><c><vclipdata md5=\"X3\"/></c></a>"
                       "<vclipnotes><vclipblob md5=\"N1\"/></vclipnotes><b><vclipblob md5=\"X2\"/></b>"));
  OpenClip tree(KQClip::Open(pool.get(), id, KQClip::kTreeMode));
  KQClipContext* context = tree->GetContext();
  int count = -1;
  ArrayTemplate<char>* ids = context->getPreAssociatedBlobIDs(count);
  EXPECT_EQ(3, count);
  ASSERT_NE(nullptr, ids);
  ASSERT_EQ(3, ids->size());
  EXPECT_STREQ("X1", (*ids)[0]);
  EXPECT_STREQ("X3", (*ids)[1]);
  EXPECT_STREQ("X2", (*ids)[2]);
  EXPECT_EQ(3, context->getNumberOfAssociatedBlobs());
  // A limit of 2 under the 3 ids gives no list. The unique_ptr frees a list if one were returned.
  EXPECT_EQ(nullptr, std::unique_ptr<ArrayTemplate<char>>(context->getAssociatedBlobIDs(count, 2)).get())
      << "more than the limit: no list";
  EXPECT_EQ(3, count) << "but the whole count";
  ASSERT_NE(nullptr, context->getOrigClusterPtr());
  KQTag* first = tree->GetFirstTag();
  // A tag's context points at the same source cluster as the clip's context.
  EXPECT_EQ(context->getOrigClusterPtr(), first->GetContext()->getOrigClusterPtr());
  first->Close(1, 1);
  OpenClip flat(KQClip::Open(pool.get(), id, KQClip::kFlatMode));
  // A flat clip has no list and a count of 0.
  EXPECT_EQ(nullptr, flat->GetContext()->getPreAssociatedBlobIDs(count));
  EXPECT_EQ(0, count) << "a flat clip has no walk over its tags";
}

// Each case pairs an id and a mode with the code Open must throw. Mode 3 goes through a cast
// because it is no ClipOpenMode value.
TEST_F(ClipTest, OpenRefusals) {
  KQClipGuid stored = store(descriptor(""));
  KQClipGuid empty;
  KQClipGuid absent = clipIdOf("nothing stored under this");
  KQClipGuid newer = store(descriptor("", "4.0"));
  struct Case {
    const char* what;
    KQClipGuid* id;
    int mode;
    int code;
  } cases[] = {
      {"empty id", &empty, KQClip::kTreeMode, -10006},      {"mode 3", &stored, 3, -10002},
      {"not stored", &absent, KQClip::kTreeMode, -10021},   {"not stored, flat", &absent, KQClip::kFlatMode, -10021},
      {"newer version", &newer, KQClip::kTreeMode, -10031}, {"newer version, flat", &newer, KQClip::kFlatMode, -10031},
  };
  // One clip stays open during all the failing opens, so the pool's count is checked against a
  // known 1.
  OpenClip held(KQClip::Open(pool.get(), stored, KQClip::kTreeMode));
  for (const Case& c : cases) {
    // Clearing the record lets received() show only the traffic of this one open.
    testCluster.clearReceived();
    EXPECT_EQ(c.code, codeOf([&] { KQClip::Open(pool.get(), *c.id, static_cast<KQClip::ClipOpenMode>(c.mode)); }))
        << c.what;
    // An empty id and a bad mode are refused without contacting the cluster.
    if (c.code == -10006 || c.code == -10002) {
      EXPECT_TRUE(testCluster.received().empty()) << c.what << ": refused before any cluster traffic";
    }
  }
  // Every failed open gave back only what it took: the held clip still
  // counts, and nothing else does.
  EXPECT_TRUE(poolInUse(*pool));
  // With the held clip closed the pool closes, so no failed open left a clip counted.
  held.reset();
  pool.release()->Close(1);
}

TEST_F(ClipTest, ARootInCapitalsPassesTheVersionCheckButNotTheSectionLookup) {
  std::string bytes = descriptor("");
  // Offset 1 is the root name after "<". In the closing "</vcml>", size minus 5 is where the name
  // starts. The open fails with -10022.
  bytes.replace(1, 4, "VCML");
  bytes.replace(bytes.size() - 5, 4, "VCML");
  KQClipGuid id = store(bytes);
  EXPECT_EQ(-10022, codeOf([&] { KQClip::Open(pool.get(), id, KQClip::kTreeMode); }));
  pool.release()->Close(1);
}

// ---- Exists, delete, purge ---------------------------------------------------------------------

TEST_F(ClipTest, ExistsDeleteAndPurgeOfAStoredClip) {
  KQClipGuid id = store(descriptor(""));
  KQClipGuid other = store(descriptor("<x/>"));
  KQClipGuid absent = clipIdOf("nothing stored under this");
  EXPECT_TRUE(KQClip::Exists(pool.get(), id));
  EXPECT_FALSE(KQClip::Exists(pool.get(), absent));

  KQStringBuffer reason("audit");
  // A delete that succeeds returns 1. A second delete of the same id gets -10021, the code for an
  // id with nothing stored.
  EXPECT_EQ(1, KQClip::Delete(pool.get(), id, reason, 0));
  EXPECT_FALSE(KQClip::Exists(pool.get(), id));
  EXPECT_EQ(-10021, codeOf([&] { KQClip::Delete(pool.get(), id, reason, 0); }));

  EXPECT_EQ(1, KQClip::Purge(pool.get(), other));
  EXPECT_FALSE(KQClip::Exists(pool.get(), other));
  EXPECT_EQ(-10021, codeOf([&] { KQClip::Purge(pool.get(), other); }));

  // A null pool is refused with -10006 by all three calls.
  EXPECT_EQ(-10006, codeOf([&] { KQClip::Exists(nullptr, id); }));
  EXPECT_EQ(-10006, codeOf([&] { KQClip::Delete(nullptr, id, reason, 0); }));
  EXPECT_EQ(-10006, codeOf([&] { KQClip::Purge(nullptr, id); }));
}

TEST_F(ClipTest, TheClusterRefusesToDeleteARetainedClip) {
  // A retention period of -1 and an enabled wait state are each put into the description section,
  // just before its end tag.
  const std::string retainedItem = "<meta name=\"retention.period\" value=\"-1\"/>";
  const std::string waitingItem = "<meta name=\"retention.wait_state\" value=\"enabled\"/>";
  std::string retainedBytes = descriptor("");
  retainedBytes.insert(retainedBytes.find("</vclipdescription>"), retainedItem);
  std::string waitingBytes = descriptor("<w/>");
  waitingBytes.insert(waitingBytes.find("</vclipdescription>"), waitingItem);
  KQClipGuid retained = store(retainedBytes);
  KQClipGuid waiting = store(waitingBytes);
  KQStringBuffer none;
  KQStringBuffer reason("court order 7");

  // A plain delete gets -10167 for the retained clip and -10161 for the waiting one. Options 1
  // with a reason is the privileged delete, and it is still refused on the waiting clip.
  EXPECT_EQ(-10167, codeOf([&] { KQClip::Delete(pool.get(), retained, none, 0); }));
  EXPECT_EQ(-10161, codeOf([&] { KQClip::Delete(pool.get(), waiting, none, 0); }));
  EXPECT_EQ(-10161, codeOf([&] { KQClip::Delete(pool.get(), waiting, reason, 1); })) << "even privileged";
  EXPECT_TRUE(KQClip::Exists(pool.get(), retained));

  // A privileged delete with its reason goes through a running retention.
  EXPECT_EQ(1, KQClip::Delete(pool.get(), retained, reason, 1));
  EXPECT_FALSE(KQClip::Exists(pool.get(), retained));
  // The clip index is keyed by the first kCALength characters of the id.
  const std::string address(retained.toString(), KQObjectGuid::kCALength);
  const std::optional<testcluster::ClipRecord> record = testCluster.engine().store().clips().find(address);
  ASSERT_TRUE(record.has_value());
  // A privileged delete leaves the record in the index, marked deleted and carrying the given
  // reason.
  EXPECT_TRUE(record->deleted.has_value());
  EXPECT_EQ("court order 7", record->attributes.at(testcluster::kDeleteReasonAttribute));
}

TEST_F(ClipTest, TheClusterRefusesToDeleteOrPurgeAHeldClipEvenPrivileged) {
  KQClipGuid held = store(descriptor(""));
  const std::string address(held.toString(), KQObjectGuid::kCALength);
  testcluster::ClipIndex& index = testCluster.engine().store().clips();
  // The hold is placed in the cluster's clip index directly, not through a clip.
  index.addHold(address, "litigation");
  KQStringBuffer none;
  KQStringBuffer reason("court order 7");

  struct Case {
    const char* name;
    KQStringBuffer* reason;
    long options;
    bool purge;
  } cases[] = {{"plain delete", &none, 0, false}, {"privileged delete", &reason, 1, false}, {"purge", &none, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      if (c.purge) {
        KQClip::Purge(pool.get(), held);
      } else {
        KQClip::Delete(pool.get(), held, *c.reason, c.options);
      }
      ADD_FAILURE() << "a held clip was removed";
    } catch (KQException& e) {
      // Every way of removing the clip gets -10168 with no message of its own, and the clip stays
      // stored and unmarked.
      EXPECT_EQ(-10168, e.getErrorCode());
      EXPECT_EQ("", messageOf(e)) << "the code's own text stands";
    }
    EXPECT_TRUE(KQClip::Exists(pool.get(), held));
    EXPECT_FALSE(index.find(address)->deleted.has_value());
  }

  // Released, the hold no longer keeps it.
  index.removeHold(address, "litigation");
  // Once the hold is removed, a plain delete with no reason succeeds.
  EXPECT_EQ(1, KQClip::Delete(pool.get(), held, none, 0));
  EXPECT_FALSE(KQClip::Exists(pool.get(), held));
}

// ---- Close and migrate -------------------------------------------------------------------------

TEST_F(ClipTest, ACloseWhileTagObjectsLiveIsRefusedAndTheClipStaysUsable) {
  KQClipGuid id = store(descriptor("<a/>"));
  for (KQClip::ClipOpenMode mode : {KQClip::kTreeMode, KQClip::kFlatMode}) {
    SCOPED_TRACE(mode);
    KQClip* clip = KQClip::Open(pool.get(), id, mode);
    // One use is counted, as a live tag object would count it. Close(0) then returns without an
    // error, while Close(1) is refused.
    clip->incrementUseCount();
    clip->Close(0);
    try {
      clip->Close(1);
      FAIL() << "closed while in use";
    } catch (KQInUseException& e) {
      EXPECT_EQ("KQClip still in use", messageOf(e));
    }
    if (mode == KQClip::kFlatMode) {
      // A flat clip keeps its reader after the refusal, so it can still be read.
      EXPECT_TRUE(static_cast<KQClipFlat*>(clip)->hasReader()) << "a refused close keeps the reader";
    }
    EXPECT_STREQ("stored", clip->GetMetaAttribute("name", 1, "meta"));
    EXPECT_TRUE(poolInUse(*pool));
    // Once the use is given back, Close(1) succeeds. The raw pointer is never handed to OpenClip,
    // so this close is the only one.
    clip->decrementUseCount();
    clip->Close(1);
  }
  pool.release()->Close(1);
}

// An abandoning caller forgets the tag objects it still holds: the clip then
// closes, in both forms.
TEST_F(ClipTest, AClipWhoseUsersAreForgottenCloses) {
  KQClipGuid id = store(descriptor("<a/>"));
  for (KQClip::ClipOpenMode mode : {KQClip::kTreeMode, KQClip::kFlatMode}) {
    SCOPED_TRACE(mode);
    KQClip* clip = KQClip::Open(pool.get(), id, mode);
    clip->incrementUseCount();
    clip->incrementUseCount();
    // resetUseCount drops both counted uses at once, so Close(1) succeeds without matching
    // decrements.
    clip->resetUseCount();
    EXPECT_EQ(0, clip->getUseCount());
    EXPECT_NO_THROW(clip->Close(1));
  }
}

TEST_F(ClipTest, MigrateMarksTheClipRawOpenedAndWrites) {
  KQClipGuid id = store(descriptor(""));
  OpenClip flat(KQClip::Open(pool.get(), id, KQClip::kFlatMode));
  // A flat clip refuses Migrate with -10012 but is still marked raw opened. A tree migrates and is
  // marked the same way.
  EXPECT_EQ(-10012, codeOf([&] { flat->Migrate(pool.get()); }));
  EXPECT_EQ(1, flat->IsRawOpened());
  OpenClip tree(KQClip::Open(pool.get(), id, KQClip::kTreeMode));
  EXPECT_EQ(0, codeOf([&] { tree->Migrate(pool.get()); }));
  EXPECT_EQ(1, tree->IsRawOpened());
}

TEST_F(ClipTest, Accessors) {
  OpenClip clip(KQClip::Create(pool.get(), nullptr));
  EXPECT_EQ(pool.get(), clip->GetPool());
  EXPECT_EQ(KQPool::kDefaultBufferSize, clip->GetBufferSize());
  EXPECT_FALSE(clip->PreserveImportGuid());
  // A short import id is refused with -10006. The 27-character id that follows is kept and marks
  // the import id as preserved.
  EXPECT_EQ(-10006, codeOf([&] { clip->SetImportGuid("too short"); }));
  const std::string blobId = "ABCDEFGHIJKLMxOPQRSTUVWXYZ1";
  clip->SetImportGuid(blobId.c_str());
  EXPECT_TRUE(clip->PreserveImportGuid());
  EXPECT_EQ(blobId, clip->GetImportGuid());

  // The discriminator is whatever follows the first 27 characters, here "DISC". Both buffers have
  // kMaxDiscriminatorLength + 1 characters.
  char withDiscriminator[KQClip::kMaxDiscriminatorLength + 1] = "ABCDEFGHIJKLMeOPQRSTUVWXYZ1DISC";
  clip->setSpecialDiscriminator(withDiscriminator);
  KQStringBuffer discriminator;
  clip->getSpecialDiscriminator(discriminator);
  EXPECT_STREQ("DISC", discriminator.toStringConst());
  char without[KQClip::kMaxDiscriminatorLength + 1] = "ABCDEFGHIJKLMeOPQRSTUVWXYZ1";
  // An id with nothing after those 27 characters is refused with -10006, and the discriminator set
  // before is kept.
  EXPECT_EQ(-10006, codeOf([&] { clip->setSpecialDiscriminator(without); }));
  EXPECT_TRUE(clip->hasSpecialDiscriminator()) << "a refused one leaves the old";
  clip->clearSpecialDiscriminator();
  EXPECT_FALSE(clip->hasSpecialDiscriminator());
}

// ---- The embedded cluster ------------------------------------------------------------------------

TEST_F(ClipTest, AClipStoredOnTheEmbeddedClusterOpens) {
  // This pool uses the embedded cluster, not the test cluster on loopback.
  OpenPool embedded = openPool("qdn");
  const std::string bytes = descriptor("<a/>");
  // The id is computed from the bytes, and the bytes are written through the cloud under that id.
  // Exists and a flat open then find the clip under the id.
  KQClipGuid id = clipIdOf(bytes);
  {
    // Stored through the cloud, as a descriptor of its own bytes.
    cliptest::writeThroughCloud(embedded.get(), bytes, id, static_cast<int>(bytes.size()), 1);
  }
  EXPECT_TRUE(KQClip::Exists(embedded.get(), id));
  OpenClip clip(KQClip::Open(embedded.get(), id, KQClip::kFlatMode));
  EXPECT_STREQ("stored", clip->GetMetaAttribute("name", 1, "meta"));
  EXPECT_STREQ(id.toString(), clip->GetClipID().toString());
}

}  // namespace
