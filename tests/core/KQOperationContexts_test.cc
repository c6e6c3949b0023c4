// The clip and tag contexts: ids, affinity, collocation, exclusion, the
// write state of a tag and its working copies, which borrow its open write
// and held data for a cluster call.
#include <gtest/gtest.h>

#include <string>

#include "AccessNode.h"
#include "ClusterInterface.h"
#include "ContextTestSupport.h"
#include "KQClip.h"
#include "KQException.h"
#include "KQObjectGuid.h"
#include "KQMemStream.h"
#include "KQPool.h"
#include "KQStreams.h"
#include "KQStringBuffer.h"
#include "KQTagContext.h"

using contexttest::clipContext;
using contexttest::tagContext;

// The clip id joins the three constructor values with slashes; each createTagTransactionID call
// writes that id plus the next counter value into the buffer, replacing what it held, so the first
// tag gets /1 and the second /2.
TEST(KQClipContext, TransactionIdsOfTheClipAndItsTags) {
  auto context = clipContext(7, "H", "P");
  EXPECT_STREQ("H/7/P", context->getTransactionID().toStringConst());
  KQStringBuffer id;
  context->createTagTransactionID(id);
  EXPECT_STREQ("H/7/P/1", id.toStringConst());
  context->createTagTransactionID(id);
  EXPECT_STREQ("H/7/P/2", id.toStringConst());

  KQStringBuffer empty;
  KQStringBuffer some("x");
  // An empty string in either position makes the constructor throw, so no clip id is built with an
  // empty part.
  EXPECT_THROW(KQClipContext(contexttest::placeholderClip(), empty, 1, some), KQSDKInternalException);
  EXPECT_THROW(KQClipContext(contexttest::placeholderClip(), some, 1, empty), KQSDKInternalException);
}

// A clip's reads align to its pool's server block size; a clip not yet in
// a pool has none to give.
TEST(KQClipContext, TheServerBlockSizeIsThePools) {
  // The block size is set on the placeholder pool and read through a fresh context, so the context
  // gives back the pool's value.
  contexttest::placeholderPool().setServerBlockSize(4096);
  EXPECT_EQ(4096, clipContext()->getServerBlockSize());
  // The not-set marker comes back unchanged; the context puts no default in its place.
  contexttest::placeholderPool().setServerBlockSize(KQPool::kBlockSizeNotSet);
  EXPECT_EQ(KQPool::kBlockSizeNotSet, clipContext()->getServerBlockSize());

  KQStringBuffer poolId("pool");
  // A clip tree built from a pool id alone has no open pool behind it, so asking its context for
  // the block size throws; the clip is closed afterwards.
  KQClip* unopened = new KQClipTree(0, poolId);
  EXPECT_THROW(unopened->GetContext()->getServerBlockSize(), KQNotYetOpenException);
  unopened->Close(1);
}

TEST(KQClipContext, AffinityNodeIsHandedOutUpToTheLimit) {
  auto context = clipContext();
  KQAddress address;
  address.strcpy("10.0.0.1:3218");
  AccessNode node(address);
  context->setAffinityNode(&node);
  // With a limit of 3 the node comes back on three calls and the fourth returns null.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(&node, context->getAffinityNode(3)) << i;
  }
  EXPECT_EQ(nullptr, context->getAffinityNode(3));
  // Setting does not reset the count: after two uses, a node set again is
  // handed out once more before it is dropped.
  context->setAffinityNode(&node);
  // The count starts again from zero once the node is dropped: two uses here and one after the
  // next set make three, and the call after that returns null.
  EXPECT_EQ(&node, context->getAffinityNode(3));
  EXPECT_EQ(&node, context->getAffinityNode(3));
  context->setAffinityNode(&node);
  EXPECT_EQ(&node, context->getAffinityNode(3));
  EXPECT_EQ(nullptr, context->getAffinityNode(3));
  context->setAffinityNode(&node);
  // A limit of 0 skips the count, so the node comes back whatever the count is.
  EXPECT_EQ(&node, context->getAffinityNode(0)) << "no limit: unchanged";
}

TEST(KQClipContext, SetOnceValuesAndTheExclusionList) {
  auto context = clipContext();
  int count = -5;
  // With no IDs set the getter returns null and writes 0 over the -5 in count.
  EXPECT_EQ(nullptr, context->getPreAssociatedBlobIDs(count));
  EXPECT_EQ(0, count);
  context->setNumPreAssociatedBlobs(4);
  // The blob count is set once: the second call with 9 has no effect, as the read of 4 below
  // shows.
  context->setNumPreAssociatedBlobs(9);
  auto* first = new ArrayTemplate<char>(1, kFreeElements);
  context->setPreAssociatedIDs(first);
  context->setPreAssociatedIDs(new ArrayTemplate<char>(1, kFreeElements));  // ignored, not leaked
  // Only the first array is kept, and the count read with it is the first value set.
  EXPECT_EQ(first, context->getPreAssociatedBlobIDs(count));
  EXPECT_EQ(4, count);

  // Null before any value leaves the id null; once "ABC" is set, a later null does not clear it.
  context->setPrevClipID(nullptr);
  EXPECT_EQ(nullptr, context->getPrevClipID());
  context->setPrevClipID("ABC");
  context->setPrevClipID(nullptr);
  EXPECT_STREQ("ABC", context->getPrevClipID());

  KQAddress a;
  a.strcpy("10.0.0.1:3218");
  KQAddress b;
  b.strcpy("10.0.0.2:3218");
  AccessNode nodeA(a);
  AccessNode nodeB(b);
  context->addExcludedNode(&nodeA);
  // A null node is skipped, so the list built below holds the two real nodes as binary internet
  // addresses, in the order they were added.
  context->addExcludedNode(nullptr);
  context->addExcludedNode(&nodeB);
  ArrayTemplate<unsigned long> list;
  context->buildAccessNodeExclusionList(list);
  ASSERT_EQ(2, list.size());
  EXPECT_EQ(static_cast<unsigned long>(nodeA.GetBinaryInternetAddress()), *list[0]);
  EXPECT_EQ(static_cast<unsigned long>(nodeB.GetBinaryInternetAddress()), *list[1]);
  // After clearing, a new build yields an empty list.
  context->clearAccessNodeExclusionList();
  ArrayTemplate<unsigned long> none;
  context->buildAccessNodeExclusionList(none);
  EXPECT_EQ(0, none.size());
}

TEST(KQClipContext, CollocationOnceBlobsLandOnTwoClusters) {
  // The two pointers serve here only as distinct cluster identities.
  const ClusterInterface* one = reinterpret_cast<const ClusterInterface*>(0x1000);
  const ClusterInterface* two = reinterpret_cast<const ClusterInterface*>(0x2000);
  auto context = clipContext();
  EXPECT_THROW(context->isCollocationRequired(nullptr), KQSDKInternalException);
  // Recording the same cluster twice counts as one cluster, so no collocation is needed until a
  // second, different cluster is recorded.
  context->updateCollocationRequirement(one);
  context->updateCollocationRequirement(one);
  EXPECT_FALSE(context->isCollocationRequired(one));
  context->updateCollocationRequirement(two);
  EXPECT_TRUE(context->isCollocationRequired(one));

  // Pre-associated blobs that came from another cluster.
  auto opened = clipContext();
  // For a clip with an original cluster, collocation is required only when it has pre-associated
  // blobs and the cluster asked about is not the original.
  opened->setOrigClusterPtr(one);
  EXPECT_FALSE(opened->isCollocationRequired(two)) << "no pre-associated blobs";
  opened->setNumPreAssociatedBlobs(2);
  EXPECT_FALSE(opened->isCollocationRequired(one));
  EXPECT_TRUE(opened->isCollocationRequired(two));
}

TEST(KQTagContext, NewValuesAndTheWriteState) {
  auto context = tagContext();
  // Major sequence ids start at 1 and rise by one per call.
  EXPECT_EQ(1, context->getNextMajorSeqID());
  EXPECT_EQ(2, context->getNextMajorSeqID());
  // A fresh tag context counts as already linked or embedded, and its write options and segment
  // size start at -1.
  EXPECT_TRUE(context->isDataAlreadyLinkedOrEmbedded());
  EXPECT_EQ(-1, context->getWriteOptions());
  EXPECT_EQ(-1, context->getSegmentSize());

  const KQXMLTag* first = reinterpret_cast<const KQXMLTag*>(0x10);
  const KQXMLTag* second = reinterpret_cast<const KQXMLTag*>(0x20);
  // Null is refused with false; after that only the first tag is kept, and a second call returns
  // true but leaves the first in place.
  EXPECT_FALSE(context->setContainingXMLTag(nullptr));
  EXPECT_TRUE(context->setContainingXMLTag(first));
  EXPECT_TRUE(context->setContainingXMLTag(second));
  EXPECT_EQ(first, context->getXMLTag());

  // Marking with 0 leaves the prefetch-exceeded mark set, while marking with 1 clears it.
  context->markAsExceededPrefetchAbility();
  context->markDataAlreadyLinkedOrEmbedded(0);
  EXPECT_TRUE(context->isPrefetchAbilityExceeded());
  context->markDataAlreadyLinkedOrEmbedded(1);
  EXPECT_FALSE(context->isPrefetchAbilityExceeded());

  const char* const kId = "ABCDEFGHIJKLMxNOPQRSTUVWXYZ";
  KQObjectGuid id(kId);
  // Finalizing leaves the given id's string as it was.
  context->finalizeWriteTransaction(id);
  EXPECT_STREQ(kId, id.toString());
}

TEST(KQTagContext, WorkingCopiesCarryStateAndRedirectedClustersOnce) {
  const ClusterInterface* one = reinterpret_cast<const ClusterInterface*>(0x1000);
  const ClusterInterface* two = reinterpret_cast<const ClusterInterface*>(0x2000);
  auto element = tagContext("element");
  element->setSegmentNumber(3);
  element->setDataOffset(4096);
  element->addToRedirectedList(one);

  auto working = tagContext("working");
  // Copying twice does not add the redirected cluster twice: the list still holds one, so adding a
  // second returns a size of 2.
  working->copy(*element);
  working->copy(*element);
  EXPECT_EQ(3, working->getSegmentNumber());
  EXPECT_EQ(4096, working->getDataOffset());
  EXPECT_TRUE(working->wasRedirected(one));
  EXPECT_EQ(2, working->addToRedirectedList(two)) << "one stayed once";

  // Copying back carries the working copy's redirected clusters to the element, which then holds
  // two, so a new third one returns 3.
  element->copy(*working);
  EXPECT_TRUE(element->wasRedirected(two));
  EXPECT_EQ(3, element->addToRedirectedList(reinterpret_cast<const ClusterInterface*>(0x3000)));
}

// A write lends the element's open write and held data to the working copy
// for the cluster call and takes them back, with the copy's values, after it.
TEST(KQTagContext, AWorkingCopyBorrowsTheHeldStreamAndGivesItBack) {
  auto element = tagContext("element");
  char byte = 'x';
  KQMemStream* held = static_cast<KQMemStream*>(KQStreams::createMemStream(&byte, 1, KQMemStream::eInput, 0));
  held->init();
  element->setPreviousPrefetchStream(held);
  element->setSegmentNumber(3);

  auto working = tagContext("working");
  KQStringBuffer transactionId("tag-transaction");
  // lendTo moves the held stream to the working copy, leaving the element's null, copies the
  // segment number across and gives the copy the tag's transaction id.
  element->lendTo(*working, transactionId);
  EXPECT_EQ(nullptr, element->getPreviousPrefetchStream());
  EXPECT_EQ(held, working->getPreviousPrefetchStream());
  EXPECT_EQ(3, working->getSegmentNumber());
  EXPECT_STREQ("tag-transaction", working->getTransactionID().toStringConst());

  working->setSegmentNumber(4);
  // takeBack moves the stream back, copies the working copy's segment number 4 over the element's
  // 3 and leaves the element with no write transaction.
  element->takeBack(*working);
  EXPECT_EQ(held, element->getPreviousPrefetchStream());
  EXPECT_EQ(nullptr, working->getPreviousPrefetchStream());
  EXPECT_EQ(4, element->getSegmentNumber());
  EXPECT_FALSE(element->hasWriteTransaction());
}
