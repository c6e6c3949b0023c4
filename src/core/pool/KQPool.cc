/*
 * KQPool ties one connection string to a cluster cloud and holds the per-pool settings, retention
 * limits and profile metadata read from it. Open builds the pool, lets the cloud factory discover
 * the storage system, and hands the pool back; authenticate then refreshes cluster information and
 * reads the compliance values. A use count under its own mutex lets Close refuse while the pool is
 * in use, and Close deletes the object when it succeeds. The static sMutex guards destruction and
 * the buffer and prefetch sizes for all pools, and a separate process-wide counter tracks pools
 * built and not yet released.
 */
#include "KQPool.h"

#include <climits>

#include "Cluster.h"
#include "ClusterCloud.h"
#include "ClusterInformation.h"
#include "KQClipGuid.h"
#include "KQCloudFactory.h"
#include "KQCore.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQRetentionClassContext.h"
#include "KQTag.h"
#include "KQStringConversion.h"
#include "KQTime.h"
#include "StClusterLock.h"
#include "StCriticalSection.h"

namespace {

// Used by GetClusterTime to cut milliseconds down to whole seconds and back.
const int kMillisPerSecond = 1000;
// The block size a refresh reports when it made none.
const int kNoBlockSizeReported = -1;

// Pools built and not yet destroyed.
struct PoolCount {
  KQMutex mutex;
  KQLong count = 0;
};

// A function-local static is built on its first call, so the counter exists before any pool
// constructor can reach it, whatever the order of static initialization.
PoolCount& poolCount() {
  static PoolCount sCount;
  return sCount;
}

// The default arguments are evaluated at the call site, so the logged file and line are the
// caller's. The message is set only when non-null, and the function never returns.
template <class E>
[[noreturn]] void raiseLogged(const char* message, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  E failure(0);
  if (message != nullptr) {
    failure.SetMessage("%s", message);
  }
  KQThrowLogged(failure, file, line);
}

// One compliance value: the capability and attribute it is read from, how
// its text is read, and what it is without one.
struct ComplianceValue {
  // kNumber parses the text as a KQLong. kSupported yields 1 only for "supported" and kTrue only
  // for "true", both compared case-insensitively; any other text yields 0.
  enum Reading { kNumber, kSupported, kTrue };
  const char* capability;
  const char* attribute;
  Reading reading;
  // Stored when reading the capability throws, not when the text merely fails to match.
  KQLong fallback;
};

// In the order they are read and stored (initializeComplianceValues).
const ComplianceValue kComplianceValues[] = {
    {"retention", "fixedminimum", ComplianceValue::kNumber, 0},
    {"retention", "fixedmaximum", ComplianceValue::kNumber, KQPool::kNoRetentionLimit},
    {"retention", "variableminimum", ComplianceValue::kNumber, 0},
    {"retention", "variablemaximum", ComplianceValue::kNumber, KQPool::kNoRetentionLimit},
    {"retention", "default", ComplianceValue::kNumber, KQPool::kNoRetentionDefault},
    {"compliance", "ebr", ComplianceValue::kSupported, 0},
    {"compliance", "retention-hold", ComplianceValue::kSupported, 0},
    {"retention-hold", "allowed", ComplianceValue::kTrue, 0},
    {"compliance", "min-max", ComplianceValue::kSupported, 0},
};

// For example, "Supported" under kSupported gives 1 and "no" gives 0. An unknown reading falls to
// the kTrue comparison.
KQLong readComplianceText(const ComplianceValue& entry, const KQBasicStringBuffer& text) {
  switch (entry.reading) {
    case ComplianceValue::kNumber:
      return KQStringConversion::stringToKQLong(text.toStringConst(), 0);
    case ComplianceValue::kSupported:
      return text.strcasecmp("supported") == 0 ? 1 : 0;
    case ComplianceValue::kTrue:
    default:
      return text.strcasecmp("true") == 0 ? 1 : 0;
  }
}

}  // namespace

// Shared by every pool. Close and the destructor hold it while releasing, and the buffer and
// prefetch sizes are read and written under it.
KQMutex KQPool::sMutex;

// ---- Life ----------------------------------------------------------------------------------

KQPool::KQPool(unsigned char xam)
    : mUseCount(0),
      mClosing(false),
      mCloud(nullptr),
      mBufferSize(kDefaultBufferSize),
      mPrefetchSize(kDefaultPrefetchSize),
      mDefaultCollisionAvoidance(0),
      mFixedRetentionMinimum(0),
      mFixedRetentionMaximum(kNoRetentionLimit),
      mVariableRetentionMinimum(0),
      mVariableRetentionMaximum(kNoRetentionLimit),
      mRetentionDefault(kNoRetentionDefault),
      mEventBasedRetentionSupported(0),
      mRetentionHoldSupported(0),
      mRetentionHoldAllowed(0),
      mMinMaxSupported(0),
      mXam(xam),
      mOverride(),
      mProfileMetadataCount(0),
      mClipSequence(-1),
      mServerBlockSize(kBlockSizeNotSet),
      mAuthenticated(false),
      mCounted(true) {
  setPoolId(kTempPoolId);
  KQCore::setUsingXAM(xam);
  // From the first pool on, every descriptor node carries a tag context.
  KQTag::installCreateFunctions();
  // The live-pool count has its own mutex, so counting never waits on sMutex.
  StCriticalSection guard(&poolCount().mutex);
  ++poolCount().count;
}

// Close calls releaseLocked and then delete this, so a closed pool is released twice. The second
// pass deletes a null cloud and resets empty arrays, and mCounted keeps the count from dropping
// twice.
KQPool::~KQPool() {
  StCriticalSection guard(&sMutex);
  releaseLocked();
}

// The caller holds sMutex.
void KQPool::releaseLocked() {
  delete mCloud;
  mCloud = nullptr;
  {
    StCriticalSection guard(&mProfileMetadataMutex);
    mProfileMetadataNames.reset();
    mProfileMetadataValues.reset();
    mProfileMetadataCount = 0;
  }
  if (mCounted) {
    mCounted = false;
    StCriticalSection guard(&poolCount().mutex);
    --poolCount().count;
  }
}

// A null or empty connection string is refused before anything is built. If a KQException is
// raised after construction, the half-built pool is closed quietly and the exception is rethrown
// with the connection string masked.
KQPool* KQPool::Open(KQBasicStringBuffer* connectionString, unsigned char xam) {
  if (connectionString == nullptr) {
    raiseLogged<KQParameterException>("Connection String cannot be NULL");
  }
  if (connectionString->isEmpty()) {
    raiseLogged<KQParameterException>("Invalid Connection String");
  }
  KQPool* pool = nullptr;
  try {
    pool = new KQPool(xam);
    pool->mCloud = KQCloudFactory::discoverStorageSystem(connectionString, pool, xam);
    if (ClusterCloud::GetNodeSelection() != 0) {
      pool->mCloud->seedAccessNodeList();
    }
    // A XAM pool needs at least one cluster with arbitrary metadata support. It refreshes cluster
    // information, without refreshing capabilities, only when non-anonymous authentication info
    // exists.
    if (xam) {
      KQStringBuffer version;
      if (!pool->mCloud->hasArbitraryMMetaSupport(version)) {
        raiseLogged<KQNoPoolException>("No clusters in the KQPool support XAM");
      }
      if (pool->mCloud->hasNonAnonymousAuthInfo()) {
        pool->updateClusterInfo(0);
      }
    }
    return pool;
  } catch (KQException& e) {
    if (pool != nullptr) {
      // The new pool has no users, so Close(0) deletes it here and the pointer is not used again.
      pool->Close(0);
    }
    // The connection string may carry the profile's secret.
    e.addTrace("KQPool::Open(%s)", KQStringConversion::toMaskedString(connectionString->toStringConst()));
    throw;
  }
}

// mUseMutex is taken inside sMutex. A pool in use raises KQInUseException before mClosing is set,
// so the pool stays open and usable; with raise 0 the exception is swallowed. After a successful
// Close the caller must not touch the pointer.
void KQPool::Close(unsigned char raise) {
  try {
    {
      StCriticalSection destruction(&sMutex);
      {
        StCriticalSection use(&mUseMutex);
        if (mUseCount > 0) {
          raiseLogged<KQInUseException>("KQPool still in use");
        }
        // From here on incrementUseCount refuses new users.
        mClosing = true;
      }
      releaseLocked();
    }
    // This runs after the guard is released because the destructor takes sMutex itself.
    delete this;
  } catch (KQException& e) {
    if (raise) {
      e.addTrace("KQPool::Close(true)");
      throw;
    }
  }
}

int KQPool::GetNumOpenPools() {
  StCriticalSection guard(&poolCount().mutex);
  return static_cast<int>(poolCount().count);
}

// Raises KQPoolClosedException once Close has set mClosing. Each successful call needs a matching
// decrementUseCount, or Close will keep refusing.
void KQPool::incrementUseCount() {
  StCriticalSection guard(&mUseMutex);
  if (mClosing) {
    raiseLogged<KQPoolClosedException>(nullptr);
  }
  ++mUseCount;
}

void KQPool::decrementUseCount() {
  StCriticalSection guard(&mUseMutex);
  // There is no floor at zero, so an unpaired decrement leaves the count negative.
  --mUseCount;
}

KQLong KQPool::getUseCount() const {
  StCriticalSection guard(&mUseMutex);
  return mUseCount;
}

void KQPool::resetUseCount() {
  StCriticalSection guard(&mUseMutex);
  mUseCount = 0;
}

// ---- Authentication and cluster information --------------------------------------------

void KQPool::authenticate(const char* name, const char* secret) {
  GetClusterCloud()->updateNameSecret(name, secret);
  updateClusterInfo(1);
  initializeComplianceValues();
}

// Each position is first probed without an update, and positions whose cluster ID is empty are
// skipped. The rest get a full refresh, which marks the pool authenticated. Capabilities are
// refreshed only when refreshCapabilities is set.
void KQPool::updateClusterInfo(unsigned char refreshCapabilities) {
  ClusterCloud* cloud = GetClusterCloud();
  // The list positions, not the members: a federation stands at one
  // position for all its members.
  int clusters = 0;
  int members = 0;
  cloud->GetNumClusters(0, clusters, members);
  for (int j = 0; j < clusters; ++j) {
    // Only position 0 is flagged as the first.
    const unsigned char first = j == 0 ? 1 : 0;
    int blockSize = kNoBlockSizeReported;
    ClusterInformation info;
    cloud->getClusterInfo(j, info, StorageInterface::kNeverUpdate, 0, first, &blockSize, 0);
    if (info.getClusterID().isEmpty()) {
      continue;
    }
    cloud->getClusterInfo(j, info, StorageInterface::kAlwaysUpdate, 1, first, &blockSize, refreshCapabilities);
    mAuthenticated.store(true);
    // A cluster that was not available made no refresh and reported no
    // block size.
    if (!isServerBlockSizeSet() && blockSize != kNoBlockSizeReported) {
      setServerBlockSize(blockSize);
    }
  }
}

void KQPool::initializeComplianceValues() {
  // Nine entries, taken from the table, so the array and the loop follow any change to it.
  const int count = sizeof(kComplianceValues) / sizeof(kComplianceValues[0]);
  KQLong values[count];
  for (int i = 0; i < count; ++i) {
    const ComplianceValue& entry = kComplianceValues[i];
    try {
      KQStringBuffer name(entry.capability);
      KQStringBuffer attribute(entry.attribute);
      KQStringBuffer text;
      GetCapability(&name, &attribute, -1, text, 0);
      values[i] = readComplianceText(entry, text);
    } catch (KQException&) {
      values[i] = entry.fallback;
      if (KQLogging::isDebugLogging()) {
        KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::API,
                       "KQPool::initializeComplianceValues: '%s','%s' not found", entry.capability, entry.attribute);
      }
    }
  }
  // These indices follow the table's order. Reordering or inserting table entries means changing
  // these assignments too.
  mFixedRetentionMinimum = values[0];
  mFixedRetentionMaximum = values[1];
  mVariableRetentionMinimum = values[2];
  mVariableRetentionMaximum = values[3];
  mRetentionDefault = values[4];
  mEventBasedRetentionSupported = static_cast<unsigned char>(values[5]);
  mRetentionHoldSupported = static_cast<unsigned char>(values[6]);
  mRetentionHoldAllowed = static_cast<unsigned char>(values[7]);
  mMinMaxSupported = static_cast<unsigned char>(values[8]);
}

// openCloud makes a closed pool raise KQPoolClosedException rather than the internal error of
// GetClusterCloud.
ClusterInformation KQPool::GetPoolInfo(int clusterIndex) {
  try {
    ClusterInformation info;
    openCloud()->getClusterInfo(clusterIndex, info, StorageInterface::kAlwaysUpdate, 0, 0, nullptr, 0);
    return info;
  } catch (KQException& e) {
    e.addTrace("KQPool.GetPoolInfo(%s)", KQStringConversion::toString(clusterIndex));
    throw;
  }
}

void KQPool::GetClusterTime(int clusterIndex, KQBasicStringBuffer& text, long& seconds) {
  try {
    const long millis = openCloud()->GetClusterTime(clusterIndex);
    // For example, 1234567 ms gives 1234 seconds, and the text is built from 1234000 ms, so the
    // milliseconds are dropped.
    seconds = millis / kMillisPerSecond;
    KQTime time(static_cast<KQLong>(seconds) * kMillisPerSecond);
    text.strcpy(time.getStringWithSeconds());
  } catch (KQException& e) {
    e.addTrace("KQPool.GetClusterTime(%s,-,-)", KQStringConversion::toString(clusterIndex));
    throw;
  }
}

void KQPool::GetCapability(KQBasicStringBuffer* name, KQBasicStringBuffer* attribute, int clusterIndex,
                           KQBasicStringBuffer& value, unsigned char log) {
  try {
    if (name == nullptr || attribute == nullptr) {
      raiseLogged<KQParameterException>("Parameter should not be null");
    }
    ClusterInformation info;
    openCloud()->getClusterInfo(clusterIndex, info, StorageInterface::kUpdateIfNotInitialized, 0, 0, nullptr, 0);
    Cluster* owner = info.getOwner();
    // The owning cluster stays locked while its capability is read. When the owner is the no-lock
    // sentinel, a null cluster is passed instead.
    StClusterLock guard(owner != ClusterInformation::noLockOwner() ? owner : nullptr, 1);
    info.GetCapability(name->toStringConst(), attribute->toStringConst(), nullptr, value, log);
  } catch (KQException& e) {
    e.addTrace("KQPool.GetCapability(%s,%s,%s,--)", KQStringConversion::toString(name),
               KQStringConversion::toString(attribute), KQStringConversion::toString(clusterIndex));
    throw;
  }
}

KQRetentionClassContext* KQPool::getRetClassContext() {
  // The unique_ptr frees the context if the fetch throws. On success the caller owns the returned
  // pointer.
  std::unique_ptr<KQRetentionClassContext> classes(new KQRetentionClassContext);
  try {
    GetClusterCloud()->GetRetentionClassContext(-1, *classes, StorageInterface::kUpdateIfNotInitialized);
  } catch (KQException& e) {
    e.addTrace("KQPool::getRetClassContext()");
    throw;
  }
  return classes.release();
}

void KQPool::getUser(KQBasicStringBuffer& name) { GetClusterCloud()->GetClusterProfile(name); }

// Raises an internal exception, whereas openCloud reports a closed pool.
ClusterCloud* KQPool::GetClusterCloud() const {
  if (mCloud == nullptr) {
    raiseLogged<KQSDKInternalException>("NULL ClusterCloud");
  }
  return mCloud;
}

ClusterCloud* KQPool::openCloud() const {
  if (mCloud == nullptr) {
    raiseLogged<KQPoolClosedException>(nullptr);
  }
  return mCloud;
}

// ---- Settings --------------------------------------------------------------------------------

void KQPool::pinIf(Setting setting, unsigned char fromOverride) {
  // Once a setting is pinned, the setters return at isPinned without changing it.
  if (fromOverride) {
    mOverride[setting] = 1;
  }
}

// Both bounds are inclusive: a size equal to bounds.maximum is stored, one above it raises
// KQOutOfBoundsException. A pinned setting makes the call a silent no-op. The pin is recorded only
// after the value is stored.
void KQPool::setSize(Setting setting, int& member, const SizeBounds& bounds, int size, unsigned char fromOverride) {
  if (isPinned(setting)) {
    return;
  }
  try {
    if (size < bounds.minimum || size > bounds.maximum) {
      raiseLogged<KQOutOfBoundsException>(bounds.refusal);
    }
    StCriticalSection guard(&sMutex);
    member = size;
  } catch (KQException& e) {
    e.addTrace("%s(%s)", bounds.setter, KQStringConversion::toString(size));
    throw;
  }
  pinIf(setting, fromOverride);
}

void KQPool::SetBufferSize(int size, unsigned char fromOverride) {
  static const SizeBounds kBounds = {kMinBufferSize, kMaxBufferSize, "buffersize out of bounds", "SetBufferSize"};
  setSize(kBufferSizeSetting, mBufferSize, kBounds, size, fromOverride);
}

int KQPool::GetBufferSize() const {
  StCriticalSection guard(&sMutex);
  return mBufferSize;
}

void KQPool::SetPrefetchSize(int size, unsigned char fromOverride) {
  // Zero is a valid prefetch size.
  static const SizeBounds kBounds = {0, kMaxPrefetchSize, "prefetchsize out of bounds", "SetPrefetchSize"};
  setSize(kPrefetchSetting, mPrefetchSize, kBounds, size, fromOverride);
}

int KQPool::GetPrefetchSize() const {
  StCriticalSection guard(&sMutex);
  return mPrefetchSize;
}

void KQPool::SetTimeout(int milliseconds, unsigned char fromOverride) {
  if (isPinned(kTimeoutSetting)) {
    return;
  }
  try {
    // The cloud is fetched first, so a closed pool is reported before an out-of-range value.
    ClusterCloud* cloud = openCloud();
    // Accepted values are 0 through kMaxTimeoutMillis, or exactly kUnlimitedTimeoutMillis.
    if ((milliseconds < 0 || milliseconds > kMaxTimeoutMillis) && milliseconds != kUnlimitedTimeoutMillis) {
      raiseLogged<KQOutOfBoundsException>("timeout out of bounds");
    }
    cloud->SetConnectionTimeout(milliseconds);
  } catch (KQException& e) {
    e.addTrace("KQPool.SetTimeout(%s)", KQStringConversion::toString(milliseconds));
    throw;
  }
  pinIf(kTimeoutSetting, fromOverride);
}

int KQPool::GetTimeout() {
  try {
    return openCloud()->GetConnectionTimeout();
  } catch (KQException& e) {
    e.addTrace("KQPool.GetTimeout");
    throw;
  }
}

void KQPool::SetMulticlusterFailover(unsigned char on, unsigned char fromOverride) {
  if (isPinned(kFailoverSetting)) {
    return;
  }
  try {
    openCloud()->SetMulticlusterFailover(on);
  } catch (KQException& e) {
    e.addTrace("KQPool.SetMulticlusterFailover(%s)", KQStringConversion::toString(on));
    throw;
  }
  pinIf(kFailoverSetting, fromOverride);
}

unsigned char KQPool::GetMulticlusterFailover() {
  try {
    return openCloud()->GetMulticlusterFailover();
  } catch (KQException& e) {
    e.addTrace("KQPool.GetMulticlusterFailover");
    throw;
  }
}

// Raises KQNotSupportedException unless the cluster information reports MG naming.
void KQPool::requireMGNaming() {
  ClusterInformation info;
  GetClusterCloud()->getClusterInfo(-1, info, StorageInterface::kUpdateIfNotInitialized, 0, 0, nullptr, 0);
  if (!info.hasMGNaming()) {
    raiseLogged<KQNotSupportedException>(nullptr);
  }
}

void KQPool::SetDefaultCollisionAvoidance(unsigned char on, unsigned char fromOverride) {
  if (isPinned(kCollisionSetting)) {
    return;
  }
  try {
    requireMGNaming();
    mDefaultCollisionAvoidance = on;
  } catch (KQException& e) {
    e.addTrace("KQPool.SetDefaultCollisionAvoidance(%s)", KQStringConversion::toString(on));
    throw;
  }
  pinIf(kCollisionSetting, fromOverride);
}

// With check 0 the stored value is returned without querying the cluster.
unsigned char KQPool::GetDefaultCollisionAvoidance(unsigned char check) {
  if (check) {
    try {
      requireMGNaming();
    } catch (KQException& e) {
      e.addTrace("KQPool.GetDefaultCollisionAvoidance");
      throw;
    }
  }
  return mDefaultCollisionAvoidance;
}

// ---- Profile metadata ------------------------------------------------------------------

void KQPool::initProfileMetadata(int count) {
  // The arrays are built outside the lock and swapped in under it, and the old arrays are freed
  // when they are replaced. A count of zero or less leaves null arrays and a count of 0.
  std::unique_ptr<KQStringBuffer[]> names;
  std::unique_ptr<KQStringBuffer[]> values;
  if (count > 0) {
    names.reset(KQStringBuffer::createArray(count));
    values.reset(KQStringBuffer::createArray(count));
  }
  StCriticalSection guard(&mProfileMetadataMutex);
  mProfileMetadataNames = std::move(names);
  mProfileMetadataValues = std::move(values);
  mProfileMetadataCount = count > 0 ? count : 0;
}

// An index outside 0 through count-1 is ignored silently.
void KQPool::addProfileMetadata(int index, KQStringBuffer& name, KQStringBuffer& value) {
  StCriticalSection guard(&mProfileMetadataMutex);
  // A negative index would reach before the arrays.
  if (index < 0 || index >= mProfileMetadataCount) {
    return;
  }
  mProfileMetadataNames[index].strcpy(name);
  mProfileMetadataValues[index].strcpy(value);
}

int KQPool::GetProfileMetadataCount() {
  StCriticalSection guard(&mProfileMetadataMutex);
  return mProfileMetadataCount;
}

// Returns 1 when the pair is copied and 0 for an out-of-range index, leaving name and value
// untouched.
int KQPool::GetProfileMetadataByIndex(int index, KQStringBuffer& name, KQStringBuffer& value) {
  StCriticalSection guard(&mProfileMetadataMutex);
  if (index < 0 || index >= mProfileMetadataCount) {
    return 0;
  }
  name.strcpy(mProfileMetadataNames[index]);
  value.strcpy(mProfileMetadataValues[index]);
  return 1;
}

// ---- Other members -----------------------------------------------------------------------

void KQPool::getClip(KQClipGuid& id) { GetClusterCloud()->getClip(id); }

void KQPool::setClip(const KQClipGuid& newId, const KQClipGuid& oldId) { GetClusterCloud()->setClip(newId, oldId); }

// The sequence starts at -1, so the first ID is 0. After INT_MAX it is reset to -1, so the next ID
// is 0 again and ++ never overflows.
int KQPool::getUniuqeClipID() {
  StCriticalSection guard(&mSequenceMutex);
  if (mClipSequence == INT_MAX) {
    mClipSequence = -1;
  }
  return ++mClipSequence;
}

void KQPool::setPoolId(const char* id) {
  // Writes only into an empty ID and ignores null.
  if (mPoolId.isEmpty() && id != nullptr) {
    mPoolId.strcpy(id);
  }
}
