/*
 * Holds the state one cluster operation carries from call to call: its origin and current cluster,
 * its transaction id, its round-trip, exists and redirect packets, its mutable-metadata name and
 * value arrays, its federation member access nodes, and the clusters that already redirected it.
 * The context owns its three string arrays and the redirect IP list it parses. Setters take over
 * the caller's array and free the one held before, while getters only lend the held pointer.
 * Copying duplicates the packets and string arrays through copyFrom, and assignment first frees
 * whatever clearAll frees. The origin is published once through an atomic with acquire/release
 * ordering, so readers need no lock.
 */
#include "KQTransactionContext.h"

#include <errno.h>

#include <memory>

#include "ClusterInterface.h"
#include "KQException.h"
#include "StCriticalSection.h"
#include "kqos.h"

namespace {

// Separates the addresses in the redirect packet's IP list text, which getRedirectedIPList splits
// on it.
const char kIpSeparator = ',';

// Frees an owned array and leaves the pair empty (null, 0), so that a second clear or a later
// replace never frees it again.
void deleteStrings(KQBasicStringBuffer*& strings, int& count) {
  delete[] strings;
  strings = nullptr;
  count = 0;
}

// Gives ownership of strings to the holder. When the same array is passed again it is kept rather
// than freed, so re-setting the held pointer never leaves it dangling.
void replaceStrings(KQBasicStringBuffer*& held, int& heldCount, KQBasicStringBuffer* strings, int count) {
  if (held != strings) {
    delete[] held;
  }
  held = strings;
  heldCount = count;
}

}  // namespace

// Starts with no arrays, no origin and every size, reason and residency value unknown; the
// transaction id is taken from the given text.
KQTransactionContext::KQTransactionContext(const char* transactionId)
    : mOrigCluster(nullptr),
      mTransactionID(transactionId),
      mMutableMetadataNames(nullptr),
      mMutableMetadataNamesCount(0),
      mMutableMetadataValues(nullptr),
      mMutableMetadataValuesCount(0),
      mRoundTripDataReason(kUnknownRoundTripDataReason),
      mServerBlockSize(kUnknownSize),
      mSegmentSizeOverride(kUnknownSize),
      mRedirectedClusters(0),
      mRedirectedIPList(nullptr),
      mDelPurgedCache(0),
      mAccessNodeAffinityLevel(0),
      mResidencyTime(kUnknownResidencyTime),
      mFedUpdateRequired(0),
      mFedMemberAccessNodes(nullptr),
      mFedMemberCount(0),
      mUpdateForFedOnly(0),
      mCurrentCluster(nullptr),
      mPreviousQueriedCluster(nullptr) {}

// Builds an empty context first, so that copyFrom's replaceStrings calls find null arrays and have
// nothing stale to free.
KQTransactionContext::KQTransactionContext(const KQTransactionContext& other)
    : KQTransactionContext(static_cast<const char*>(nullptr)) {
  copyFrom(other);
}

KQTransactionContext& KQTransactionContext::operator=(const KQTransactionContext& other) {
  // The self-check matters: clearAll would otherwise free the arrays that copyFrom is about to
  // copy from.
  if (this != &other) {
    clearAll();
    copyFrom(other);
  }
  return *this;
}

// Releases the packets, the three string arrays and the parsed IP list the context owns.
KQTransactionContext::~KQTransactionContext() { KQTransactionContext::clearAll(); }

// Gives this context its own copies of other's string arrays, so that neither context frees the
// other's. A null source array yields a count of 0 alongside the null copy.
void KQTransactionContext::copyFrom(const KQTransactionContext& other) {
  mSPOFRoundTripPacket = other.mSPOFRoundTripPacket;
  mExistsRoundTripPacket = other.mExistsRoundTripPacket;
  mRedirectPacket = other.mRedirectPacket;
  mRoundTripDataReason = other.mRoundTripDataReason;
  replaceStrings(mFedMemberAccessNodes, mFedMemberCount,
                 copyStrings(other.mFedMemberAccessNodes, other.mFedMemberCount),
                 other.mFedMemberAccessNodes != nullptr ? other.mFedMemberCount : 0);
  replaceStrings(mMutableMetadataNames, mMutableMetadataNamesCount,
                 copyStrings(other.mMutableMetadataNames, other.mMutableMetadataNamesCount),
                 other.mMutableMetadataNames != nullptr ? other.mMutableMetadataNamesCount : 0);
  replaceStrings(mMutableMetadataValues, mMutableMetadataValuesCount,
                 copyStrings(other.mMutableMetadataValues, other.mMutableMetadataValuesCount),
                 other.mMutableMetadataValues != nullptr ? other.mMutableMetadataValuesCount : 0);
  mServerBlockSize = other.mServerBlockSize;
  mSegmentSizeOverride = other.mSegmentSizeOverride;
  mFedUpdateRequired = other.mFedUpdateRequired;
  mCurrentCluster.store(other.mCurrentCluster.load());
  mTransactionID.strcpy(other.mTransactionID);
  mOrigCluster.store(other.mOrigCluster.load());
  mUpdateForFedOnly = other.mUpdateForFedOnly;
  mAccessNodeAffinityLevel = other.mAccessNodeAffinityLevel;
}

// Returns a new array the caller owns, or null for a null source or a count of 0 or less. The
// unique_ptr frees the partly filled array if a string copy throws; for example, with count 3 all
// three buffers are copied before ownership is released.
KQBasicStringBuffer* KQTransactionContext::copyStrings(const KQBasicStringBuffer* strings, int count) {
  if (strings == nullptr || count <= 0) {
    return nullptr;
  }
  std::unique_ptr<KQBasicStringBuffer[]> copy(KQBasicStringBuffer::createArray(count));
  for (int i = 0; i < count; ++i) {
    copy[i].strcpy(strings[i]);
  }
  return copy.release();
}

// Leaves the scalar settings and the redirected-cluster list as they are; only the owned memory,
// the packet fields and the federation-update flag are reset.
void KQTransactionContext::clearAll() {
  mSPOFRoundTripPacket.deleteAllFields();
  mExistsRoundTripPacket.deleteAllFields();
  mRedirectPacket.deleteAllFields();
  deleteStrings(mMutableMetadataNames, mMutableMetadataNamesCount);
  deleteStrings(mMutableMetadataValues, mMutableMetadataValuesCount);
  deleteStrings(mFedMemberAccessNodes, mFedMemberCount);
  clearRedirectedIPList();
  mFedUpdateRequired = 0;
}

ClusterInterface* KQTransactionContext::getOrigClusterPtr() const {
  // The acquire load pairs with the release store in setOrigClusterPtr, so a reader that gets the
  // pointer also sees the current cluster stored before it.
  return mOrigCluster.load(std::memory_order_acquire);
}

// The fast path only skips the lock once an origin is published; whoever
// finds none decides under the lock, so exactly one caller stores.
void KQTransactionContext::setOrigClusterPtr(const ClusterInterface* cluster) const {
  if (mOrigCluster.load(std::memory_order_acquire) != nullptr) {
    return;
  }
  StCriticalSection guard(&mOrigMutex);
  // A relaxed load is enough here because the mutex orders it against the only other writer.
  if (mOrigCluster.load(std::memory_order_relaxed) == nullptr) {
    ClusterInterface* origin = const_cast<ClusterInterface*>(cluster);
    // The current cluster starts at the origin, and it is stored before the origin is published.
    mCurrentCluster.store(origin);
    mOrigCluster.store(origin, std::memory_order_release);
  }
}

int KQTransactionContext::getServerBlockSize() { return mServerBlockSize; }

void KQTransactionContext::setTransactionID(KQStringBuffer& transactionId) {
  // Clearing first replaces the old id rather than keeping any of it.
  mTransactionID.clear();
  mTransactionID.strcpy(transactionId);
}

void KQTransactionContext::clearRedirectPacket() {
  // The cached IP list was parsed from this packet, so it is dropped with it; the next
  // getRedirectedIPList then parses whatever redirect packet arrives next.
  mRedirectPacket.deleteAllFields();
  clearRedirectedIPList();
}

KQBasicStringBuffer* KQTransactionContext::getMutableMetadataNames(int& count) const {
  // The context keeps ownership of the returned array; count is set even when the array is null.
  count = mMutableMetadataNamesCount;
  return mMutableMetadataNames;
}

KQBasicStringBuffer* KQTransactionContext::getMutableMetadataValues(int& count) const {
  count = mMutableMetadataValuesCount;
  return mMutableMetadataValues;
}

KQBasicStringBuffer* KQTransactionContext::getFedMemberAccessNodeArray(int& count) const {
  count = mFedMemberCount;
  return mFedMemberAccessNodes;
}

void KQTransactionContext::setMutableMetadataNames(KQBasicStringBuffer* names, int count) {
  // Takes ownership of names and frees the array held before; a count of 0 with null empties the
  // field.
  replaceStrings(mMutableMetadataNames, mMutableMetadataNamesCount, names, count);
}

void KQTransactionContext::setMutableMetadataValues(KQBasicStringBuffer* values, int count) {
  replaceStrings(mMutableMetadataValues, mMutableMetadataValuesCount, values, count);
}

void KQTransactionContext::setFedMemberAccessNodeArray(KQBasicStringBuffer* accessNodes, int count) {
  replaceStrings(mFedMemberAccessNodes, mFedMemberCount, accessNodes, count);
}

void KQTransactionContext::setCurrentClusterPtr(const ClusterInterface* cluster) {
  mCurrentCluster.store(const_cast<ClusterInterface*>(cluster));
}

int KQTransactionContext::addToRedirectedList(const ClusterInterface* cluster) {
  // Appends without a duplicate check and returns the list's new length.
  mRedirectedClusters.push_back(const_cast<ClusterInterface*>(cluster));
  return mRedirectedClusters.size();
}

bool KQTransactionContext::wasRedirected(const ClusterInterface* cluster) const {
  for (int i = 0; i < mRedirectedClusters.size(); ++i) {
    if (mRedirectedClusters[i] == cluster) {
      return true;
    }
  }
  return false;
}

void KQTransactionContext::mergeRedirectedClusters(const KQTransactionContext& other) {
  // Each cluster of other is added only when it is not already listed. Because the list grows as
  // the loop runs, a cluster that appears twice in other is still added once.
  for (int i = 0; i < other.mRedirectedClusters.size(); ++i) {
    ClusterInterface* cluster = other.mRedirectedClusters[i];
    if (!wasRedirected(cluster)) {
      mRedirectedClusters.push_back(cluster);
    }
  }
}

// Returns a new buffer that the caller owns and deletes; it is empty when the redirect packet
// carries no cluster id.
KQStringBuffer* KQTransactionContext::getRedirectedClusterID() {
  std::unique_ptr<KQStringBuffer> id(new KQStringBuffer());
  if (mRedirectPacket.GetExists(kRedirectClusterIdCode)) {
    mRedirectPacket.GetString(kRedirectClusterIdCode, *id);
  }
  return id.release();
}

// Parses the packet's IP text once and caches the result until clearRedirectedIPList. It returns
// null when nothing is cached and the packet has no list. For example, "a,b" gives "a" and "b";
// "a," gives "a" and an empty entry; empty text gives one empty entry.
ArrayTemplate<char>* KQTransactionContext::getRedirectedIPList() {
  if (mRedirectedIPList != nullptr || !mRedirectPacket.GetExists(kRedirectIpListCode)) {
    return mRedirectedIPList;
  }
  KQStringBuffer text;
  mRedirectPacket.GetString(kRedirectIpListCode, text);
  // If anything below throws, the unique_ptr deletes the partly built list, so the cache is never
  // set to a half-parsed list.
  std::unique_ptr<ArrayTemplate<char>> list(new ArrayTemplate<char>(1, kFreeElements));
  const char* piece = text.toStringConst();
  for (;;) {
    const char* end = kq_strchr(piece, kIpSeparator);
    int length = end != nullptr ? static_cast<int>(end - piece) : static_cast<int>(kq_strlen(piece));
    char* copy = static_cast<char*>(kq_malloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr) {
      KQOutOfMemException failure(ENOMEM);
      KQ_THROW_LOGGED(failure);
    }
    kq_memcpy(copy, piece, static_cast<size_t>(length));
    copy[length] = '\0';
    try {
      list->push_back(copy);
    } catch (...) {
      kq_free(copy);
      throw;
    }
    if (end == nullptr) {
      break;
    }
    piece = end + 1;
  }
  mRedirectedIPList = list.release();
  return mRedirectedIPList;
}

void KQTransactionContext::clearRedirectedIPList() {
  // The pointer is reset so that the next getRedirectedIPList parses again and a later clear does
  // not delete twice.
  delete mRedirectedIPList;
  mRedirectedIPList = nullptr;
}
