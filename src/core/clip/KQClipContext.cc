/*
 * Holds the state of one clip's transaction: an ID built from host, sequence and pool; a counter
 * for tag transaction IDs; the pre-associated blob IDs and their count; an affinity node with a
 * use limit; excluded node addresses; and whether collocation is required. Separate mutexes guard
 * the tag counter, the affinity node, the exclusion list and the first cluster, and optionally the
 * pre-associated list. Other fields are read and written without a lock. The blob counts and ID
 * lists come from forEachTag, which restarts the clip's internal fetch cursor on each call, so a
 * walk started inside another walk disturbs the outer one.
 */
#include "KQClipContext.h"

#include <climits>
#include <memory>
#include <string>

#include "AccessNode.h"
#include "KQClip.h"
#include "KQException.h"
#include "KQPool.h"
#include "KQTagContext.h"
#include "KQTag.h"
#include "KQXMLTag.h"
#include "StCriticalSection.h"

// Throws if the host name or pool ID is empty; otherwise the ID is host/sequence/pool, e.g. "h1",
// 7, "p" give "h1/7/p".
KQClipContext::KQClipContext(KQClip& clip, KQBasicStringBuffer& hostName, int sequence, KQBasicStringBuffer& poolId)
    : KQTransactionContext(nullptr),
      mClip(&clip),
      mTagTransactionCounter(0),
      mGDFModified(0),
      mMutableMetadataModified(0),
      mMajorClusterVersion(0),
      mMinorClusterVersion(0),
      mUsingKQTempStream(0),
      mNumPreAssociatedBlobs(kPreAssociatedNotSet),
      mCollocationRequired(0),
      mAffinityUseCount(0),
      mFirstCluster(nullptr),
      mAffinityNode(nullptr),
      mFirstHandshakeComplete(0),
      mPreAssociatedBlobIDs(nullptr) {
  if (hostName.isEmpty()) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "Host name is NULL");
  }
  if (poolId.isEmpty()) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "Pool ID is NULL");
  }
  KQStringBuffer id(hostName.toStringConst());
  id.strcat("/");
  id.strcat(std::to_string(sequence).c_str());
  id.strcat("/");
  id.strcat(poolId.toStringConst());
  setTransactionID(id);
}

// The context owns the pre-associated list, whether it was handed to setPreAssociatedIDs or taken
// from a tag in addPreAssociatedBlobsWithoutLock.
KQClipContext::~KQClipContext() { delete mPreAssociatedBlobIDs; }

void KQClipContext::clearAll() {
  KQTransactionContext::clearAll();
  // Emptying the map makes getCurrentMutableMetadata return null.
  mCurrentMutableMetadata = KQHashMap();
}

void KQClipContext::createTagTransactionID(KQStringBuffer& id) {
  int number;
  {
    StCriticalSection guard(&mTagIDMutex);
    // Resetting to -1 lets the increment give 0 rather than overflow, so numbers repeat from 0
    // after INT_MAX.
    if (mTagTransactionCounter == INT_MAX) {
      mTagTransactionCounter = -1;
    }
    number = ++mTagTransactionCounter;
  }
  // Only the number is taken under the lock. With transaction ID "h1/7/p", the third call gives
  // "h1/7/p/3".
  id.clear();
  id.strcpy(getTransactionID().toStringConst());
  id.strcat("/");
  id.strcat(std::to_string(number).c_str());
}

void KQClipContext::setPrevClipID(const char* id) {
  // A null ID keeps the previous one.
  if (id != nullptr) {
    mPrevClipID.strcpy(id);
  }
}

const char* KQClipContext::getPrevClipID() const {
  return mPrevClipID.isEmpty() ? nullptr : mPrevClipID.toStringConst();
}

bool KQClipContext::isClusterVersion31OrLater() const {
  // E.g. 3.0 gives false, while 3.1 and 4.0 give true.
  return mMajorClusterVersion > 3 || (mMajorClusterVersion == 3 && mMinorClusterVersion > 0);
}

const KQHashMap* KQClipContext::getCurrentMutableMetadata() const {
  return mCurrentMutableMetadata.size() == 0 ? nullptr : &mCurrentMutableMetadata;
}

void KQClipContext::setNumPreAssociatedBlobs(int count) {
  // Only the first value is kept here, but addPreAssociatedBlobsWithoutLock still adds to the
  // count later.
  if (mNumPreAssociatedBlobs == kPreAssociatedNotSet) {
    mNumPreAssociatedBlobs = count;
  }
}

void KQClipContext::setPreAssociatedIDs(ArrayTemplate<char>* ids) {
  if (mPreAssociatedBlobIDs == nullptr) {
    mPreAssociatedBlobIDs = ids;
  } else if (ids != mPreAssociatedBlobIDs) {
    // The context took the list over: a list it ignores must not leak.
    delete ids;
  }
}

void KQClipContext::addPreAssociatedBlobs(KQTag* tag, int limit, unsigned char lock) {
  // A nonzero lock holds mPreAssociatedMutex for the whole recursive walk. Zero leaves any locking
  // to the caller.
  if (lock) {
    StCriticalSection guard(&mPreAssociatedMutex);
    addPreAssociatedBlobsWithoutLock(tag, limit);
  } else {
    addPreAssociatedBlobsWithoutLock(tag, limit);
  }
}

// Follows only the first-child chain, never siblings. The count always grows by each list's size,
// but a list is kept only while the running count stays within limit. E.g. with limit 5 and lists
// of 3 then 4, the count becomes 7 and only the first 3 IDs are kept.
void KQClipContext::addPreAssociatedBlobsWithoutLock(KQTag* tag, int limit) {
  if (tag == nullptr) {
    return;
  }
  std::unique_ptr<ArrayTemplate<char>> ids(tag->getCAs());
  if (ids) {
    mNumPreAssociatedBlobs =
        (mNumPreAssociatedBlobs == kPreAssociatedNotSet ? 0 : mNumPreAssociatedBlobs) + ids->size();
    if (mNumPreAssociatedBlobs <= limit) {
      if (mPreAssociatedBlobIDs == nullptr) {
        mPreAssociatedBlobIDs = ids.release();
      } else {
        while (ids->size() > 0) {
          // Moves IDs from the front until ids is empty; the unique_ptr then deletes the empty
          // array.
          mPreAssociatedBlobIDs->push_back(ids->remove(0));
        }
      }
    }
  }
  KQTag* child = tag->GetFirstChildWithoutClipLock();
  if (child == nullptr) {
    return;
  }
  try {
    // Copied tags and blob tags end the descent; the child is closed whether or not it was
    // visited.
    if (!child->isCopiedTag() && !KQTag::isaBlobTagName(child->getNode()->GetName())) {
      addPreAssociatedBlobsWithoutLock(child, limit);
    }
  } catch (...) {
    child->Close(1, 0);
    throw;
  }
  // Without the clip lock: the caller holds it.
  child->Close(1, 0);
}

ArrayTemplate<char>* KQClipContext::getPreAssociatedBlobIDs(int& count) const {
  // The count can exceed the list's size once the limit was passed; the list stays owned by the
  // context.
  count = mNumPreAssociatedBlobs == kPreAssociatedNotSet ? 0 : mNumPreAssociatedBlobs;
  return mPreAssociatedBlobIDs;
}

void KQClipContext::setAffinityNode(const AccessNode* node) {
  StCriticalSection guard(&mAffinityMutex);
  mAffinityNode = node;
}

const AccessNode* KQClipContext::getAffinityNode(int limit) {
  // A non-positive limit returns the node without locking or counting a use.
  if (limit <= 0) {
    return mAffinityNode;
  }
  StCriticalSection guard(&mAffinityMutex);
  ++mAffinityUseCount;
  // With limit 2, calls 1 and 2 return the node; call 3 clears the node and the counter and
  // returns null.
  if (limit < mAffinityUseCount) {
    mAffinityNode = nullptr;
    mAffinityUseCount = 0;
  }
  return mAffinityNode;
}

void KQClipContext::addExcludedNode(const AccessNode* node) {
  if (node == nullptr) {
    return;
  }
  const unsigned long address = static_cast<unsigned long>(node->GetBinaryInternetAddress());
  StCriticalSection guard(&mExclusionMutex);
  mExcludedNodes.push_back(address);
}

// Appends to out without clearing it, one new heap value per address, so a second call adds
// duplicates.
void KQClipContext::buildAccessNodeExclusionList(ArrayTemplate<unsigned long>& out) {
  StCriticalSection guard(&mExclusionMutex);
  for (unsigned long address : mExcludedNodes) {
    out.push_back(new unsigned long(address));
  }
}

void KQClipContext::clearAccessNodeExclusionList() {
  StCriticalSection guard(&mExclusionMutex);
  mExcludedNodes.clear();
}

// The first cluster seen is remembered. Any later call with a different cluster sets the flag, and
// the flag stays set.
void KQClipContext::updateCollocationRequirement(const ClusterInterface* cluster) {
  if (mCollocationRequired) {
    return;
  }
  const ClusterInterface* first;
  {
    StCriticalSection guard(&mFirstClusterMutex);
    if (mFirstCluster == nullptr) {
      mFirstCluster = cluster;
    }
    first = mFirstCluster;
  }
  if (first != cluster) {
    mCollocationRequired = 1;
  }
}

bool KQClipContext::isCollocationRequired(const ClusterInterface* destination) {
  if (mCollocationRequired) {
    return true;
  }
  // A null destination throws only while collocation is not yet required.
  if (destination == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "inDestCluster == NULL");
  }
  const ClusterInterface* origin = getOrigClusterPtr();
  // Requires collocation when the origin is known, differs from the destination and the
  // pre-associated count is positive.
  if (origin != nullptr && origin != destination && mNumPreAssociatedBlobs > 0) {
    mCollocationRequired = 1;
  }
  return mCollocationRequired != 0;
}

int KQClipContext::getServerBlockSize() { return mClip->GetPool()->getServerBlockSize(); }

// Fetches the next tag before closing the current one, and closes the tag on every path. Throws
// once more than kMaxTagsWalked tags are reached.
void KQClipContext::forEachTag(const std::function<void(KQTag&)>& visit) const {
  mClip->resetInternalFetchNext();
  KQTag* tag = mClip->InternalFetchNext();
  int walked = 0;
  while (tag != nullptr) {
    KQTag* next = nullptr;
    try {
      if (++walked > kMaxTagsWalked) {
        KQOutOfBoundsException failure(0);
        failure.SetMessage("more than %d tags in one clip", kMaxTagsWalked);
        KQ_THROW_LOGGED(failure);
      }
      visit(*tag);
      next = mClip->InternalFetchNext();
    } catch (...) {
      tag->Close(1, 1);
      throw;
    }
    tag->Close(1, 1);
    tag = next;
  }
}

void KQClipContext::visitTags(const std::function<void(KQTag* tag, KQTagContext* context)>& visit) {
  forEachTag([&](KQTag& tag) { visit(&tag, tag.GetContext()); });
}

void KQClipContext::recordOrigin(KQTag& tag) const {
  KQTagContext* context = tag.GetContext();
  if (context == nullptr) {
    KQSDKInternalException failure(0);
    failure.SetMessage("%s", "vTagContext is NULL");
    KQ_THROW_LOGGED(failure);
  }
  context->setOrigClusterPtr(getOrigClusterPtr());
}

int KQClipContext::countBlobs(bool setCluster) const {
  int count = 0;
  forEachTag([&](KQTag& tag) {
    if (setCluster) {
      recordOrigin(tag);
    }
    count += tag.getNumVclipBlobTags();
  });
  return count;
}

// The count sums every tag's list. Once it passes limit, the result is dropped and null is
// returned, e.g. limit 10 with lists of 4 and 8 gives count 12 and null. Otherwise the caller
// receives the merged list.
ArrayTemplate<char>* KQClipContext::collectBlobIDs(int& count, int limit, bool setCluster) {
  count = 0;
  std::unique_ptr<ArrayTemplate<char>> result;
  bool overLimit = false;
  forEachTag([&](KQTag& tag) {
    if (setCluster) {
      recordOrigin(tag);
    }
    std::unique_ptr<ArrayTemplate<char>> ids(tag.getCAs());
    if (!ids) {
      return;
    }
    count += ids->size();
    if (count > limit) {
      // Past the limit the list is dropped for good; the count goes on.
      overLimit = true;
      result.reset();
    }
    if (overLimit) {
      return;
    }
    if (!result) {
      result = std::move(ids);
    } else {
      while (ids->size() > 0) {
        result->push_back(ids->remove(0));
      }
    }
  });
  return result.release();
}

int KQClipContext::getNumberOfAssociatedBlobs() const { return countBlobs(false); }

int KQClipContext::getNumberOfAssociatedBlobsWhileSettingBlobsCluster() { return countBlobs(true); }

ArrayTemplate<char>* KQClipContext::getAssociatedBlobIDs(int& count, int limit) {
  return collectBlobIDs(count, limit, false);
}

ArrayTemplate<char>* KQClipContext::getAssociatedBlobIDsWhileSettingBlobsCluster(int& count, int limit) {
  return collectBlobIDs(count, limit, true);
}
