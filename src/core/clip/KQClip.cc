// KQClip: making, opening and ending clips, the clip-level cluster
// operations, the descriptor lookups and the size estimate.
#include "KQClip.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ClusterCloud.h"
#include "ClusterInformation.h"
#include "KQBasicGenericStream.h"
#include "KQClipContext.h"
#include "KQClipDescriptor.h"
#include "KQCoreClock.h"
#include "KQError.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQMD5_Router.h"
#include "KQPool.h"
#include "KQStreams.h"
#include "KQStringConversion.h"
#include "KQTag.h"
#include "KQTagContext.h"
#include "KQTime.h"
#include "KQXMLTag.h"
#include "NetworkPacket.h"
#include "StCriticalSection.h"
#include "TransactionFactory.h"

namespace {

// Room for a dummy reference id (a content address) and its NUL.
constexpr int kDummyRefIDSize = 65;
// Label passed to createTransactionID for the transaction that reads a clip when it is opened.
const char kOpenLabel[] = "CLIP_OPEN";

// A failure passed on under another code, everything else kept.
class RecodedFailure : public KQGenericException {
public:
  // The base assignment copies the whole cause, code included, so the new code can only be set
  // after it.
  RecodedFailure(const KQException& cause, int code) : KQGenericException(code) {
    KQGenericException::operator=(cause);
    setErrorCodeValue(code);
  }
};

template <class E>
[[noreturn]] void raise(const char* message) {
  // Every failure starts with code 0. A message is set only when one is given, and the failure is
  // then thrown logged.
  E failure(0);
  if (message != nullptr) {
    failure.SetMessage("%s", message);
  }
  KQ_THROW_LOGGED(failure);
}

// Closes a stream the clip does not own yet.
void closeUnowned(KQBasicGenericStream*& stream) {
  // The reference is nulled, so a second call, or a later catch block, closes nothing twice.
  if (stream != nullptr) {
    stream->close();
    stream = nullptr;
  }
}

// The stream after prepare ran on it; closed when prepare fails.
template <class Prepare>
KQBasicGenericStream* prepared(KQBasicGenericStream* stream, Prepare prepare) {
  // Any exception, not only KQException, closes the stream before passing on, so the caller never
  // receives a stream it would have to close.
  try {
    prepare(stream);
  } catch (...) {
    stream->close();
    throw;
  }
  return stream;
}

// A stream of the pool's buffer size, initialised and marked.
KQBasicGenericStream* openTempStream(KQPool* pool) {
  return prepared(KQStreams::createTempStream(pool->GetBufferSize()), [](KQBasicGenericStream* stream) {
    stream->init();
    stream->SetMark();
  });
}

// A new clip's stream as a raw open of the template leaves it: the
// template's text, readable from its start.
KQBasicGenericStream* openTemplateStream(KQPool* pool) {
  return prepared(openTempStream(pool), [](KQBasicGenericStream* stream) {
    // The template must be written in full. A short write raises an internal exception, and
    // prepared then closes the stream.
    if (stream->write(KQClipDescriptor::kTemplate, KQClipDescriptor::kTemplateLength) !=
        KQClipDescriptor::kTemplateLength) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "the template is written whole");
    }
    stream->SetReadable();
    stream->reset();
  });
}

}  // namespace

KQClip::KQClip(int sequence, KQBasicStringBuffer& poolId)
    : mModified(0),
      mKVLMetaReady(0),
      mExternalMetaReady(0),
      mVerifyMutableMetadata(0),
      mSuppressTestModeItem(0),
      mUseCount(0),
      mPool(nullptr),
      mSizeEstimate(0),
      mSizeEstimateShrunk(false),
      mSizeEstimateRecounts(0),
      mNamingScheme(kNotSet),
      mRawOpened(0),
      mEDFStream(nullptr),
      mCreateTimeStamp(0),
      mContext(nullptr),
      mMutableMetadataModified(0),
      mCountedInPool(false) {
  mSpecialDiscriminator[0] = '\0';
  KQStringBuffer host(NetworkPacket::GetHostName());
  // The context is made last, after every field is set, from the host name, this clip's sequence
  // and the pool id.
  mContext = new KQClipContext(*this, host, sequence, poolId);
}

KQClip::~KQClip() = default;

// ---- Making, finding and removing clips ---------------------------------------------

KQClip* KQClip::Create(KQPool* pool, KQBasicStringBuffer* name) {
  // clip stays null until openTemplate returns, so a failure before that has nothing to close.
  // After it, Close(0) ends the clip without raising.
  KQClip* clip = nullptr;
  try {
    if (pool == nullptr) {
      raise<KQParameterException>(nullptr);
    }
    clip = openTemplate(pool);
    clip->initialiseNewClip(name);
    return clip;
  } catch (KQException& e) {
    if (clip != nullptr) {
      clip->Close(0);
    }
    if (name != nullptr) {
      e.addTrace("KQClip::Create(pool,%s)", name->toStringConst());
    } else {
      e.addTrace("KQClip::Create(pool,NULL)");
    }
    throw;
  }
}

KQClip* KQClip::openTemplate(KQPool* pool) {
  KQStringBuffer poolId(pool->getPoolId());
  // The clip is allocated here, so every failure below must end in Close(0) to release it.
  KQClipTree* clip = new KQClipTree(pool->getUniuqeClipID(), poolId);
  try {
    clip->SetStream(openTemplateStream(pool));
    KQXMLTagPtr document = KQClipDescriptor::newTemplateDocument();
    // The pool's use count and mCountedInPool change together, so closeClip gives the count back
    // exactly once.
    pool->incrementUseCount();
    clip->mCountedInPool = true;
    {
      StCriticalSection guard(&clip->mDataMutex);
      clip->mDocument = document;
      clip->mPool = pool;
      // A new clip's size estimate starts at the template's length.
      clip->mSizeEstimate = KQClipDescriptor::kTemplateLength;
    }
    clip->readStoredRefID();
    clip->readNamingScheme();
    // The number of associated blobs at this point is recorded as the pre-associated count.
    clip->mContext->setNumPreAssociatedBlobs(clip->mContext->getNumberOfAssociatedBlobs());
    return clip;
  } catch (KQException& e) {
    clip->Close(0);
    e.addTrace("KQClip::openTemplate(pool)");
    throw;
  }
}

void KQClip::initialiseNewClip(KQBasicStringBuffer* name) {
  // The profile, the pool id (only when it is not empty) and the create transaction come first.
  // The transaction's answer supplies the server time and the ref id read below.
  ClusterCloud* cloud = mPool->GetClusterCloud();
  KQStringBuffer profile;
  cloud->GetClusterProfile(profile);
  SetMetaAttribute("creation.profile", profile.toStringConst(), "meta");
  KQStringBuffer poolId;
  cloud->GetPoolIDForWrite(poolId, *mContext);
  if (!poolId.isEmpty()) {
    SetMetaAttribute("creation.poolid", poolId.toStringConst(), "meta");
  }
  cloud->performClipCreateTransaction(*mContext);

  const KQStringBuffer serverTime = mContext->getServerClipCreateTime();
  // Without a server time, the pool's cluster time is used instead. When that text is empty too,
  // neither creation.date nor the time stamp is set.
  if (serverTime.isEmpty()) {
    KQStringBuffer text;
    long seconds = 0;
    mPool->GetClusterTime(-1, text, seconds);
    if (!text.isEmpty()) {
      SetMetaAttribute("creation.date", text.toStringConst(), "meta");
      SetCreateTimeStamp(seconds);
    }
  } else {
    const KQLong millis = KQStringConversion::stringToKQLong(serverTime.toStringConst(), 0);
    KQTime time(millis);
    SetMetaAttribute("creation.date", time.getStringWithSeconds().toStringConst(), "meta");
    // The server time is in milliseconds, and integer division drops any fraction of a second from
    // the time stamp.
    SetCreateTimeStamp(static_cast<long>(millis / KQCoreClock::kMillisPerSecond));
  }

  // The one refresh of the create: the template's open took its cluster
  // version from none, so it comes from this answer.
  ClusterInformation info = mPool->GetPoolInfo(-1);
  recordClusterVersion(info);
  const KQStringBuffer clusterId(info.getClusterID());
  SetMetaAttribute("clusterid", clusterId.toStringConst(), "meta");

  KQStringBuffer refId = mContext->getServerClipRefID();
  // Without a server ref id, a dummy one is made from the cluster id into a buffer of
  // kDummyRefIDSize bytes.
  if (refId.isEmpty()) {
    char dummy[kDummyRefIDSize] = "";
    KQMD5_Router::makeDummy(dummy, sizeof dummy, 0, clusterId.toStringConst());
    refId.strcpy(dummy);
  }
  {
    StCriticalSection guard(&mDataMutex);
    mRefID.strcpy(refId.toStringConst());
  }
  SetMetaAttribute("refid", refId.toStringConst(), "meta");
  if (name != nullptr) {
    SetMetaAttribute("name", name->toStringConst(), "meta");
  }
  // A newly created clip always counts as modified.
  mModified = 1;
}

KQClip* KQClip::Open(KQPool* pool, KQClipGuid& clipId, ClipOpenMode mode) {
  KQClip* clip = nullptr;
  KQBasicGenericStream* temp = nullptr;
  try {
    // Arguments are checked in the order clip id, mode, pool, so an empty id is reported even when
    // the pool is null too.
    if (clipId.isEmpty()) {
      raise<KQParameterException>("Parameter is null");
    }
    if (mode != kTreeMode && mode != kFlatMode) {
      raise<KQUnknownOptionException>("Unknown option");
    }
    if (pool == nullptr) {
      raise<KQParameterException>("Parameter is null");
    }
    KQStringBuffer poolId(pool->getPoolId());
    const int sequence = pool->getUniuqeClipID();
    if (mode == kTreeMode) {
      clip = new KQClipTree(sequence, poolId);
    } else {
      clip = new KQClipFlat(sequence, poolId);
    }
    // openInto clears temp once the clip owns it. The handler's closeUnowned therefore closes only
    // a stream the clip never took.
    openInto(clip, pool, clipId, temp);
    return clip;
  } catch (KQException& e) {
    closeUnowned(temp);
    if (clip != nullptr) {
      clip->Close(0);
    }
    e.addTrace("KQClip::Open(pool, %s, %ld)", clipId.toString(), static_cast<long>(mode));
    throw;
  }
}

void KQClip::openInto(KQClip* clip, KQPool* pool, KQClipGuid& clipId, KQBasicGenericStream*& temp) {
  temp = openTempStream(pool);
  KQStringBuffer transactionId;
  TransactionFactory::createTransactionID(kOpenLabel, TransactionFactory::takeTransactionNumber(), transactionId);
  KQTagContext tagContext(nullptr, transactionId);
  KQClipContext& context = *clip->mContext;
  context.setUsingKQTempStream(1);
  try {
    // The blob is read into temp under this open's own transaction id.
    pool->GetClusterCloud()->readBlob(temp, clipId, context, tagContext);
  } catch (KQException& e) {
    // Only a not-stored failure becomes KQ_CLIP_NOT_FOUND_ERR, keeping everything else from the
    // cause. Every other failure passes on as it is.
    if (e.getErrorCode() != KQ_FILE_NOT_STORED_ERR) {
      throw;
    }
    RecodedFailure recoded(e, KQ_CLIP_NOT_FOUND_ERR);
    KQGenericException failure(recoded);
    KQ_THROW_LOGGED(failure);
  }
  // A position still at the marker set by openTempStream means the read wrote nothing, which also
  // counts as not found.
  if (temp->GetStreamPos() == temp->GetMarker()) {
    raise<KQClipNotFoundException>(nullptr);
  }
  clip->recordClusterVersion(pool);

  temp->resetMark();
  temp->SetReadable();
  KQBasicGenericStream* owned = temp;
  temp = nullptr;  // Init hands it to the clip, which closes it from now on
  clip->Init(owned);

  // The use count rises only after Init succeeds, so an earlier failure has no count to give back.
  pool->incrementUseCount();
  clip->mCountedInPool = true;
  {
    StCriticalSection guard(&clip->mDataMutex);
    clip->mPool = pool;
    clip->mClipID = clipId;
  }
  clip->initializeMutableMetadata();
  KQClipDescriptor::acceptStoredDocument(clip->mDocument.get());

  // A ref id from the server replaces the stored one and marks the clip modified.
  const KQStringBuffer serverRefId = context.getServerClipRefID();
  if (!serverRefId.isEmpty()) {
    {
      StCriticalSection guard(&clip->mDataMutex);
      clip->mRefID.strcpy(serverRefId.toStringConst());
    }
    clip->SetMetaAttribute("refid", serverRefId.toStringConst(), "meta");
    clip->mModified = 1;
  } else {
    clip->readStoredRefID();
  }
  clip->readNamingScheme();
  context.setPrevClipID(clipId.toString());
  // The blobs the clip's tags already name (a flat clip has no internal
  // walk over its tags: none), each tag learning the cluster it came from.
  int ids = 0;
  ArrayTemplate<char>* list = context.getAssociatedBlobIDsWhileSettingBlobsCluster(ids, kPreAssociatedBlobLimit);
  context.setNumPreAssociatedBlobs(ids);
  if (list != nullptr) {
    context.setPreAssociatedIDs(list);
  }

  // A missing or unparsable creation.date leaves the time stamp at 0 rather than failing the open.
  long created = 0;
  const char* date = clip->GetMetaAttribute("creation.date", 0, "meta");
  if (date != nullptr) {
    try {
      created = static_cast<long>(KQTime(date).getTimeAsSeconds());
    } catch (KQException&) {
      created = 0;
    }
  }
  clip->SetCreateTimeStamp(created);
}

void KQClip::readStoredRefID() {
  // A missing refid leaves mRefID empty.
  const char* refId = GetMetaAttribute("refid", 1, "meta");
  StCriticalSection guard(&mDataMutex);
  mRefID.strcpy(refId == nullptr ? "" : refId);
}

void KQClip::readNamingScheme() {
  const char* scheme = GetMetaAttribute("clip.naming.scheme", 0, "meta");
  // Only "MG" and "MD5" are recognised. Any other value, or none, leaves mNamingScheme as it was,
  // which is kNotSet on a new clip.
  if (scheme != nullptr && std::strcmp(scheme, "MG") == 0) {
    mNamingScheme = kMG;
  } else if (scheme != nullptr && std::strcmp(scheme, "MD5") == 0) {
    mNamingScheme = kMD5;
  }
}

void KQClip::recordClusterVersion(KQPool* pool) {
  ClusterInformation info = pool->GetPoolInfo(-1);
  recordClusterVersion(info);
}

void KQClip::recordClusterVersion(ClusterInformation& info) {
  // An owner of null marks information that was never filled in, and such information is refused.
  if (info.getOwner() == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "Cluster information was not initialized!");
  }
  // "major.minor"; a text without a full stop has no minor part (0).
  const char* version = info.getPoolVersion().toStringConst();
  const char* stop = std::strchr(version, '.');
  // For "4.2" major is 4 and minor is 2; for "5" major is 5 and minor is 0.
  const std::string major = stop == nullptr ? std::string(version) : std::string(version, stop - version);
  mContext->setMajorClusterVersion(static_cast<int>(KQStringConversion::stringToKQLong(major.c_str(), 1)));
  mContext->setMinorClusterVersion(stop == nullptr ? 0
                                                   : static_cast<int>(KQStringConversion::stringToKQLong(stop + 1, 1)));
}

KQClip* KQClip::RawOpen(KQPool* pool, KQClipGuid& clipId, KQBasicGenericStream* stream) {
  KQClipTree* clip = nullptr;
  KQBasicGenericStream* temp = nullptr;
  try {
    if (pool == nullptr || stream == nullptr) {
      raise<KQParameterException>(nullptr);
    }
    // The caller's stream must be readable.
    if (!stream->GetInfo()->mReadFlag) {
      raise<KQWrongStreamException>(nullptr);
    }
    // The current position is the start, so sizeRead counts only what this call reads.
    const KQLong start = stream->GetStreamPos();
    temp = openTempStream(pool);
    // Copied as it comes, never parsed here.
    std::vector<char> buffer(static_cast<size_t>(pool->GetBufferSize()));
    // The loop ends at the first read that returns zero or less. Each chunk must be written whole
    // into temp.
    for (;;) {
      const int length = stream->read(buffer.data(), static_cast<int>(buffer.size()));
      if (length <= 0) {
        break;
      }
      if (temp->write(buffer.data(), length) != length) {
        KQSDKInternalException::Throw(__FILE__, __LINE__, "temp->write(buffer, length) == length");
      }
    }
    const KQLong sizeRead = stream->GetStreamPos() - start;
    temp->resetMark();
    temp->SetMark();
    temp->SetReadable();
    // An empty clip id skips the check. Otherwise, the first kCALength characters of the id
    // computed over sizeRead bytes must match the given id.
    if (!clipId.isEmpty()) {
      KQClipGuid computed;
      temp->calcID(computed, sizeRead);
      temp->resetMark();
      if (std::strncmp(computed.toString(), clipId.toString(), KQObjectGuid::kCALength) != 0) {
        raise<KQBloblIDMismatchException>(nullptr);
      }
    }
    KQStringBuffer poolId(pool->getPoolId());
    clip = new KQClipTree(pool->getUniuqeClipID(), poolId);
    // The document is parsed from temp before the pool's count rises, so a parse failure only has
    // to close the clip and temp.
    clip->parseDocument(temp);
    temp->resetMark();

    pool->incrementUseCount();
    clip->mCountedInPool = true;
    {
      StCriticalSection guard(&clip->mDataMutex);
      clip->mPool = pool;
      clip->mClipID = clipId;
      // The size estimate starts at the number of bytes read.
      clip->mSizeEstimate = sizeRead;
    }
    temp->reset();
    clip->SetStream(temp);
    // The clip owns temp from here on; nulling it keeps the handler from closing it a second time.
    temp = nullptr;
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::CORE, "GDF at rawopen=%ld", static_cast<long>(sizeRead));
    }

    KQClipDescriptor::acceptStoredDocument(clip->mDocument.get());
    clip->readStoredRefID();
    clip->readNamingScheme();
    clip->recordClusterVersion(pool);
    clip->mContext->setNumPreAssociatedBlobs(clip->mContext->getNumberOfAssociatedBlobs());
    return clip;
  } catch (KQException& e) {
    closeUnowned(temp);
    if (clip != nullptr) {
      clip->Close(0);
    }
    e.addTrace("KQClip.RawOpen(pool, %s, stream)", clipId.toString());
    throw;
  }
}

bool KQClip::Exists(KQPool* pool, KQClipGuid& clipId) {
  try {
    if (pool == nullptr) {
      raise<KQParameterException>(nullptr);
    }
    return pool->GetClusterCloud()->blobExists(clipId);
  } catch (KQException& e) {
    e.addTrace("KQClip.Exists(pool,%s)", clipId.toString());
    throw;
  }
}

int KQClip::Delete(KQPool* pool, KQClipGuid& clipId, KQBasicStringBuffer& reason, long options) {
  try {
    if (pool == nullptr) {
      raise<KQParameterException>(nullptr);
    }
    const int count = pool->GetClusterCloud()->deleteBlob(clipId, reason, options);
    // A count of 0 is reported as KQClipNotFoundException; any other count is returned. Purge
    // below follows the same rule.
    if (count == 0) {
      raise<KQClipNotFoundException>(nullptr);
    }
    return count;
  } catch (KQException& e) {
    e.addTrace("KQClip::Delete(pool,%s,%s,%s)", clipId.toString(), reason.toStringConst(),
               KQStringConversion::toString(static_cast<KQLong>(options)));
    throw;
  }
}

int KQClip::Purge(KQPool* pool, KQClipGuid& clipId) {
  try {
    if (pool == nullptr) {
      raise<KQParameterException>(nullptr);
    }
    const int count = pool->GetClusterCloud()->purgeBlob(clipId);
    if (count == 0) {
      raise<KQClipNotFoundException>(nullptr);
    }
    return count;
  } catch (KQException& e) {
    e.addTrace("KQClip::Purge(pool,%s)", clipId.toString());
    throw;
  }
}

// ---- Ending and moving ----------------------------------------------------------------

void KQClip::Close(unsigned char raise) {
  // If closing fails and raise is 0, the call returns quietly without deleting the clip. Only a
  // successful close deletes it, and the pointer must not be used after that.
  try {
    closeClip();
  } catch (KQException& e) {
    if (!raise) {
      return;
    }
    e.addTrace("KQClip::Close(true)");
    throw;
  }
  delete this;
}

void KQClip::refuseWhileInUse() const {
  if (getUseCount() > 0) {
    KQInUseException failure(0);
    failure.SetMessage("%s", "KQClip still in use");
    KQ_THROW_LOGGED(failure);
  }
}

void KQClip::closeClip() {
  // The use-count check comes first, so a clip still in use keeps its stream, pool and context.
  refuseWhileInUse();
  SetStream(nullptr);
  if (mCountedInPool) {
    // The flag is cleared before the pool count is given back, so a later closeClip does not give
    // it back again.
    mCountedInPool = false;
    mPool->decrementUseCount();
  }
  mPool = nullptr;
  delete mContext;
  mContext = nullptr;
}

void KQClip::Migrate(KQPool* pool) {
  mRawOpened = 1;
  // Current mutable metadata, when there is any, is copied into the changed set before Write runs
  // with the raw-opened flag set.
  if (mCurrentMutableMetadata.size() != 0) {
    mChangedMutableMetadata = mCurrentMutableMetadata;
  }
  Write(pool, 1);
}

// ---- Virtual defaults -------------------------------------------------------------------

long KQClip::GetNumBlobs() const { return readCount("numfiles"); }

long KQClip::GetNumTags() const { return readCount("numtags"); }

long KQClip::GetTotalSize() const { return readCount("totalsize"); }

long KQClip::readCount(const char* item) const {
  // The stored text of item is converted to a number, so the count comes from metadata rather than
  // from a walk of the tree.
  return static_cast<long>(KQStringConversion::stringToKQLong(GetMetaAttribute(item, 1, "meta"), 0));
}

// Under the data mutex: another thread may be adding the tag's first child.
unsigned char KQClip::LoadBlobTags(KQTag* tag) {
  StCriticalSection guard(&mDataMutex);
  // Returns 1 when the tag's node has at least one child, and 0 otherwise.
  return tag->getNode()->GetFirstChild() != nullptr ? 1 : 0;
}

// ---- The descriptor document --------------------------------------------------------------

KQXMLTagPtr KQClip::GetSectionTag(const char* section) const {
  StCriticalSection guard(&mDataMutex);
  return GetSectionTagBasic(section, 1);
}

KQXMLTagPtr KQClip::GetSectionTagBasic(const char* section, unsigned char required) const {
  // Takes no lock; the callers in this file hold mDataMutex around it.
  return KQClipDescriptor::findSection(mDocument.get(), section, required != 0);
}

void KQClip::CheckGDFSizeEstimate() {
  // A stale estimate, or one that has shrunk and now exceeds kMaxSizeEstimate, is recounted from
  // the document before KQClipDescriptor checks it.
  if (mSizeEstimate == KQClipDescriptor::kStaleSizeEstimate ||
      (mSizeEstimateShrunk && mSizeEstimate > KQClipDescriptor::kMaxSizeEstimate)) {
    recountSizeEstimate();
  }
  mSizeEstimate = KQClipDescriptor::checkedSizeEstimate(mSizeEstimate, mDocument.get());
}

void KQClip::recountSizeEstimate() {
  // A recount clears the shrunk flag and adds one to the recount count.
  mSizeEstimate = KQClipDescriptor::estimateSize(mDocument.get());
  mSizeEstimateShrunk = false;
  ++mSizeEstimateRecounts;
}

void KQClip::ShrinkSizeEstimate(KQXMLTag* removed) {
  // A stale estimate is left alone, because the next recount replaces it anyway.
  if (mSizeEstimate == KQClipDescriptor::kStaleSizeEstimate) {
    return;
  }
  mSizeEstimate -= KQClipDescriptor::leastCountedSize(removed);
  mSizeEstimateShrunk = true;
}

void KQClip::WalkTree(long* totalSize, long* blobCount, long* tagCount) const {
  StCriticalSection guard(&mDataMutex);
  // Counts go to locals first, so the outputs are written only after countContents returns.
  long size = 0, blobs = 0, tags = 0;
  KQClipDescriptor::countContents(GetSectionTagBasic(KQClipDescriptor::kContentsSection, 1).get(), size, blobs, tags);
  *totalSize = size;
  *blobCount = blobs;
  *tagCount = tags;
}

void KQClip::IncSizeEstimate(long delta) {
  // A zero delta returns early and does not recount a stale estimate. Otherwise a stale value is
  // recounted before delta is added.
  if (delta == 0) {
    return;
  }
  if (mSizeEstimate == KQClipDescriptor::kStaleSizeEstimate) {
    recountSizeEstimate();
  }
  mSizeEstimate += delta;
}

void KQClip::growSizeEstimate(long delta) {
  // The locked form of IncSizeEstimate, which itself takes no lock.
  StCriticalSection guard(&mDataMutex);
  IncSizeEstimate(delta);
}

// ---- Accessors ----------------------------------------------------------------------------------

KQPool* KQClip::GetPool() const {
  // mPool is null before a clip is opened and after closeClip, and in both cases the call raises
  // KQNotYetOpenException.
  if (mPool == nullptr) {
    raise<KQNotYetOpenException>(nullptr);
  }
  return mPool;
}

KQClipGuid KQClip::GetClipID() const {
  StCriticalSection guard(&mDataMutex);
  return mClipID;
}

void KQClip::GetRefID(KQBasicStringBuffer& refId) {
  StCriticalSection guard(&mDataMutex);
  refId.strcpy(mRefID.toStringConst());
}

void KQClip::SetCreateTimeStamp(long seconds) {
  StCriticalSection guard(&mDataMutex);
  mCreateTimeStamp = seconds;
}

void KQClip::GetCreateTimeStamp(long& seconds) {
  StCriticalSection guard(&mDataMutex);
  seconds = mCreateTimeStamp;
}

void KQClip::SetStream(KQBasicGenericStream* stream) {
  // Setting the current stream again keeps it open. A different stream, or nullptr, closes the old
  // one first.
  if (mEDFStream != nullptr && mEDFStream != stream) {
    mEDFStream->close();
  }
  mEDFStream = stream;
}

int KQClip::GetBufferSize() const { return GetPool()->GetBufferSize(); }

long KQClip::GetCurrentGDFSize() {
  if (mEDFStream == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mEDFStream != NULL");
  }
  return static_cast<long>(mEDFStream->GetLength());
}

void KQClip::SetImportGuid(const char* id) { mImportGuid.SetID(id); }

void KQClip::setSpecialDiscriminator(char (&id)[kMaxDiscriminatorLength + 1]) {
  // The last slot is forced to NUL so strlen stops inside the array. The id must be longer than
  // kCALength, and only the part after the first kCALength characters is kept.
  id[kMaxDiscriminatorLength] = '\0';
  const size_t length = std::strlen(id);
  if (length <= static_cast<size_t>(KQObjectGuid::kCALength)) {
    raise<KQParameterException>("KQClip::setSpecialDiscriminator invalid discriminator set");
  }
  std::strcpy(mSpecialDiscriminator, id + KQObjectGuid::kCALength);
}

void KQClip::getSpecialDiscriminator(KQStringBuffer& discriminator) const {
  discriminator.strcpy(mSpecialDiscriminator);
}

void KQClip::incrementUseCount() {
  // The use count has its own mutex, separate from mDataMutex.
  StCriticalSection guard(&mUseMutex);
  ++mUseCount;
}

void KQClip::decrementUseCount() {
  StCriticalSection guard(&mUseMutex);
  --mUseCount;
}

KQLong KQClip::getUseCount() const {
  StCriticalSection guard(&mUseMutex);
  return mUseCount;
}

void KQClip::resetUseCount() {
  StCriticalSection guard(&mUseMutex);
  mUseCount = 0;
}

[[noreturn]] void KQClip::refuseOnFlat(const char* trace) {
  KQNotSupportedException failure(0);
  // The trace is added only when one is given; the failure is always thrown logged.
  if (trace != nullptr) {
    failure.addTrace("%s", trace);
  }
  KQ_THROW_LOGGED(failure);
}
