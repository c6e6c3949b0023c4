// Writing a tag's blob data: small data embedded in the descriptor as
// base64 text (vclipdata), other data written to the clusters in segments,
// each stored segment linked by its content address (vclipblob). In a XAM
// pool small parts are held back in the element's context and one cluster
// write stays open across calls until a segment is full or the tag is
// committed.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "CloudRetryLoop.h"
#include "ClusterCloud.h"
#include "ClusterInformation.h"
#include "KQBase64.h"
#include "KQBasicGenericStream.h"
#include "KQBlobGuid.h"
#include "KQClip.h"
#include "KQClipDescriptor.h"
#include "KQCore.h"
#include "KQEmptyReadBound.h"
#include "KQError.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQMD5_Router.h"
#include "KQMemStream.h"
#include "KQPool.h"
#include "KQStreamArray.h"
#include "KQStreamInfo.h"
#include "KQStreams.h"
#include "KQStringConversion.h"
#include "KQTag.h"
#include "KQTagContext.h"
#include "KQTagSteps.h"
#include "KQXMLTag.h"
#include "StCriticalSection.h"
#include "StMalloc.h"
#include "kq_os.h"

namespace {

// Options word of a write.
constexpr long kModeMask = 0x0F;
constexpr long kModeCallerNames = 1;
constexpr long kModeClientComputes = 2;
constexpr long kModeHighest = 3;
constexpr long kOptionDuplicateDetection = 0x20;
constexpr long kOptionCollisionAvoidance = 0x40;
constexpr long kOptionNoCollisionAvoidance = 0x80;
constexpr long kOptionRawWrite = 0x1000;

// A segment count without limit (stream of unknown length).
constexpr long kUnlimitedSegments = INT_MAX;
// A segment of this length or more is numbered from 0 in a partial write;
// also the length embedded when none is given.
constexpr long kLargeSegment = 104857600;
// Room for a digest text or a dummy content address.
constexpr int kIdTextSize = KQObjectGuid::kMaxIDLength + 1;

using kqtag::markStream;
using kqtag::raise;
using kqtag::StBusy;
using kqtag::StDigest;
using kqtag::StWorkingCopy;

// Closes a stream made for one step when the step ends.
struct StreamCloser {
  void operator()(KQBasicGenericStream* stream) const { stream->close(); }
};
typedef std::unique_ptr<KQBasicGenericStream, StreamCloser> OwnedStream;

// Ends a tag handle made for one step.
struct TagCloser {
  void operator()(KQTag* tag) const { tag->Close(1, 1); }
};

}  // namespace

// The values of one BlobWrite call.
struct KQBlobWriteCall {
  long options = 0;
  long sequenceID = -1;
  long mode = 0;
  long segmentCount = 1;
  // -1 while unknown.
  long segmentLength = -1;
  long streamLength = -1;
  int segmentSize = 0;
  int embedLimit = 0;
  int readAheadLimit = 0;
  bool collisionAvoidance = false;
  bool duplicateDetection = false;
  unsigned char alwaysEmbed = 0;
  unsigned char neverEmbed = 0;
  // Bytes written by this call.
  long offset = 0;
  long index = 0;
  int firstSegmentNumber = 0;
  bool callerStreamWasHeld = false;
  // Bytes the element held from earlier calls when this one began (XAM).
  long heldBefore = 0;
  bool xam = false;
  // Past the sequence-id check: a failure removes what the write added.
  bool removesOnFailure = false;
  std::vector<KQXMLTagPtr> added;
  // In a XAM pool: the embedded element whose data this write moves into a
  // blob; it leaves the tag once the data is stored anew.
  KQXMLTagPtr oldElement;
};

// ---- Checks and set-up ----------------------------------------------------------------------

void KQTag::validateBlobWriteOptions(KQBasicGenericStream& stream, long options) {
  if (stream.GetInfo()->mReadFlag != 1) {
    raise<KQWrongStreamException>();
  }
  checkOpen(true);
  refuseReserved<KQTagReadOnlyException>();
  if (options < 0 || options > kMaxBlobWriteOptions) {
    raise<KQParameterException>();
  }
  if ((options & kOptionCollisionAvoidance) != 0 && (options & kOptionNoCollisionAvoidance) != 0) {
    raise<KQParameterException>();
  }
  StCriticalSection guard(&mClip->mDataMutex);
  mClip->CheckGDFSizeEstimate();
}

ClusterCloud* KQTag::initialWriteSetup(ClusterInformation& info, KQBasicGenericStream& stream, long& options,
                                       unsigned char& alwaysEmbed, unsigned char& neverEmbed) {
  if ((options & kModeMask) == 0) {
    options |= kModeClientComputes;
  }
  validateBlobWriteOptions(stream, options);
  ClusterCloud* cloud = mClip->GetPool()->GetClusterCloud();
  cloud->getClusterInfo(-1, info, StorageInterface::kUpdateIfNotInitialized, 0, 0, nullptr, 0);
  if (info.getCapacity() <= 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "cluster capacity > 0");
  }
  if ((options & kOptionDuplicateDetection) == 0) {
    KQStringBuffer value;
    info.GetCapability("write", "duplicate-detection", "false", value, 0);
    if (kq_strcasecmp(value.toStringConst(), "true") == 0) {
      options |= kOptionDuplicateDetection;
    }
  }
  if ((options & kOptionCollisionAvoidance) != 0) {
    KQStringBuffer schemes;
    info.GetCapability("blobnaming", "supported-schemes", "MD5", schemes, 0);
    if (std::strstr(schemes.toStringConst(), "MG") == nullptr) {
      raise<KQNotSupportedException>();
    }
  }
  alwaysEmbed = (options & kOptionEmbedData) != 0 ? 1 : 0;
  neverEmbed = (options & kOptionNeverEmbed) != 0 ? 1 : 0;
  if (alwaysEmbed && neverEmbed) {
    raise<KQParameterException>();
  }
  return cloud;
}

bool KQTag::alreadyStoredInList(long sequenceID) const {
  for (int i = 0; i < mSeqIDs.size(); ++i) {
    if (*mSeqIDs[i] == sequenceID) {
      return true;
    }
  }
  return false;
}

void KQTag::finalWriteSetup(KQBlobWriteCall& call, ClusterInformation& info, KQTagContext* context,
                            KQBasicGenericStream& stream, int segmentSize) {
  // The refusals of the call's own arguments come before the sequence id is
  // taken: a write refused for them removes no element of that id.
  call.mode = call.options & kModeMask;
  if (call.mode == 0 || call.mode > kModeHighest) {
    raise<KQParameterException>();
  }
  call.segmentSize = segmentSize == -1 ? info.getSegmentSize() : segmentSize;
  // A segment size of 0 or less would divide the stream into nothing.
  if (call.segmentSize <= 0) {
    raise<KQParameterException>("The segment size must be greater than 0");
  }
  call.embedLimit = ClusterCloud::GetMaxAllowableSizeToEmbed();
  if (call.sequenceID != -1 && !call.xam) {
    {
      StCriticalSection guard(&mTagMutex);
      if (alreadyStoredInList(call.sequenceID)) {
        raise<KQDuplicateSeqIdException>("Duplicate sequence IDs detected.");
      }
      mSeqIDs.push_back(new long(call.sequenceID));
    }
    call.embedLimit = 0;
  }
  call.removesOnFailure = true;
  call.duplicateDetection = (call.options & kOptionDuplicateDetection) != 0;
  call.collisionAvoidance =
      (call.options & kOptionNoCollisionAvoidance) == 0 &&
      ((call.options & kOptionCollisionAvoidance) != 0 || mClip->GetPool()->GetDefaultCollisionAvoidance(0) != 0);
  markStream(stream);
  call.streamLength = stream.GetLength();
  if (call.streamLength < 0) {
    call.segmentCount = kUnlimitedSegments;
    call.segmentLength = -1;
  } else {
    call.segmentCount = std::min(call.streamLength / call.segmentSize + 1, kUnlimitedSegments);
    call.segmentLength = call.segmentSize;
  }
  // Data read ahead is written in the segment it was read for: never more
  // than one segment of it.
  const int limitPlusOne = call.embedLimit == 0 ? 0 : call.embedLimit + 1;
  call.readAheadLimit = std::min(std::max(limitPlusOne, mClip->GetPool()->GetPrefetchSize()), call.segmentSize);
  context->setWriteOptions(call.options);
}

// ---- BlobWrite ------------------------------------------------------------------------------------

void KQTag::BlobWrite(KQBasicGenericStream& stream, long options, long sequenceID, int segmentSize,
                      unsigned char final) {
  KQBlobWriteCall call;
  call.options = options;
  call.sequenceID = sequenceID;
  std::unique_ptr<KQTagContext> callContext;
  try {
    ClusterInformation info;
    ClusterCloud* cloud = initialWriteSetup(info, stream, call.options, call.alwaysEmbed, call.neverEmbed);
    // A whole write to a tag that has blob data already writes those blobs
    // again.
    if (call.sequenceID == -1 && hasBlob()) {
      restoreBlob(stream, call.options);
      return;
    }
    KQTagContext* context = GetContext();
    if (context == nullptr) {
      callContext.reset(new KQTagContext(this, mTransactionID));
      context = callContext.get();
    }
    context->setTransactionID(mTransactionID);
    call.xam = mClip->GetPool()->isXam() != 0;
    if (call.xam) {
      refuseIfDataLost(this);
      call.sequenceID = context->getNextMajorSeqID();
    }
    finalWriteSetup(call, info, context, stream, segmentSize);
    writeSegments(call, cloud, info, context, stream, segmentSize, final);
  } catch (KQException& e) {
    if (call.removesOnFailure && e.getErrorCode() != KQ_DUPLICATE_ID_ERR) {
      deleteBlobs(call.sequenceID, call.added, e);
    }
    e.addTrace("KQTag::BlobWrite(stream,%s)", KQStringConversion::toString(static_cast<KQLong>(options)));
    throw;
  }
}

void KQTag::writeSegments(KQBlobWriteCall& call, ClusterCloud* cloud, ClusterInformation& info, KQTagContext* context,
                          KQBasicGenericStream& stream, int segmentSize, unsigned char final) {
  for (call.index = 0; call.index < call.segmentCount; ++call.index) {
    KQBlobGuid id;
    // The segment length is known to reach the end of the data.
    bool reachesEnd = false;
    if (call.mode == kModeCallerNames) {
      stream.SetMark();
      const long wanted = call.segmentLength >= 0 ? call.segmentLength : call.segmentSize;
      const long covered = static_cast<long>(stream.calcIDWithChangeMark(id, wanted));
      if (KQCore::isOrigTagBlobWrite()) {
        stream.resetMark();
        if (covered == 0 && call.offset > 0) {
          return;
        }
      } else {
        if (covered == 0 && stream.isAtEOF() && call.index > 0) {
          return;
        }
        stream.resetMark();
      }
      call.segmentLength = covered;
      reachesEnd = covered < wanted;
    } else {
      id.SetDummyID();
      if (call.streamLength >= 0 && call.index == call.segmentCount - 1) {
        call.segmentLength = call.streamLength - call.offset;
      }
    }
    if (call.index == 0) {
      call.firstSegmentNumber = call.sequenceID == -1 || call.segmentLength >= kLargeSegment ? 0 : 1;
    }
    context->setSegmentNumber(call.firstSegmentNumber + static_cast<int>(call.index));

    KQMemStream* held = context->getPreviousPrefetchStream();
    call.heldBefore = held != nullptr ? static_cast<long>(held->getSize()) : 0;
    context->markDataAlreadyLinkedOrEmbedded(0);
    unsigned char exceeded = context->isPrefetchAbilityExceeded();

    // Read-ahead: whether the data fits into the descriptor is decided on
    // what was actually read.
    StMalloc readAheadBlock;
    OwnedStream readAhead;

    if (!final && (call.xam ? !exceeded : call.segmentLength < 0)) {
      int length = static_cast<int>(std::min(call.segmentLength, static_cast<long>(INT_MAX)));
      KQMemStream* got = getPrefetchDataStream(context, stream, &length, readAheadBlock, exceeded, call.readAheadLimit);
      // A length the read-ahead left as it was (a whole segment) reaches
      // the end only in the last segment.
      reachesEnd = length >= 0 && (call.segmentLength < call.readAheadLimit || call.index == call.segmentCount - 1);
      call.segmentLength = length;
      if (got == nullptr) {
        exceeded = 1;
      }
      if (call.xam) {
        if (exceeded) {
          context->markAsExceededPrefetchAbility();
        }
        held = context->getPreviousPrefetchStream();
      } else {
        readAhead.reset(got);
      }
    }
    if (call.xam && !exceeded) {
      return;  // held in the context for the next part or the commit
    }
    OwnedStream oldData(call.xam ? takeOldEmbeddedData(call) : nullptr);
    const long oldSize = oldData ? static_cast<long>(oldData->GetLength()) : 0;

    call.callerStreamWasHeld = held == &stream;
    KQBasicGenericStream* heldPart = call.xam ? held : readAhead.get();
    if (heldPart == &stream) {
      heldPart = nullptr;
    }
    std::vector<KQBasicGenericStream*> parts;
    if (oldData) {
      parts.push_back(oldData.get());
    }
    if (heldPart != nullptr) {
      parts.push_back(heldPart);
    }
    parts.push_back(&stream);
    OwnedStream array;
    KQBasicGenericStream* source = &stream;
    if (parts.size() > 1) {
      array.reset(KQStreams::createStreamArray(static_cast<int>(parts.size()), parts.data()));
      array->init();
      source = array.get();
    }

    long written = 0;
    if (!(call.segmentLength == 0 && call.offset > 0)) {
      // The bytes an embedding would take: all that is left of the data,
      // -1 while that is not known.
      long embedLength = -1;
      if (reachesEnd) {
        embedLength = call.segmentLength;
      } else if (call.streamLength >= 0) {
        embedLength = call.streamLength - call.offset + oldSize +
                      (heldPart != nullptr ? static_cast<long>(heldPart->GetLength()) : 0);
      }
      const bool fits = embedLength >= 0 && embedLength <= call.embedLimit && !call.neverEmbed &&
                        context->getNumBytesWritten() < call.embedLimit;
      if (fits || call.alwaysEmbed) {
        embedData(source, embedLength, context, call.added);
        retireOldEmbeddedData(call);
        context->markDataAlreadyLinkedOrEmbedded(1);
        readAhead.reset();
        array.reset();
        context->clearPrefetchStream();
        return;
      }
      written = writeSegment(call, cloud, info, context, source, id, segmentSize);
      retireOldEmbeddedData(call);
      if (call.xam) {
        context->setLastMajorSeqID(call.sequenceID);
        context->setLastMinorSeqID(call.index);
        context->setDataOffset(call.offset);
        context->setNumBytesWritten(written);
        context->setSegmentSize(call.segmentSize);
        if (context->getPreviousPrefetchStream() == &stream) {
          call.callerStreamWasHeld = true;
        }
        array.reset();
        context->clearPrefetchStream();
      }
      const bool link = call.xam ? (written == call.segmentSize || final) : (written > 0 || call.offset == 0 || final);
      if (link) {
        long offset = call.offset;
        linkWrittenData(context, id, call.sequenceID, call.index, &offset, written, call.segmentSize, &call.added);
      }
    }
    call.offset += written;
    if (call.callerStreamWasHeld || stream.isAtEOF()) {
      return;
    }
    call.segmentLength = call.streamLength >= 0 ? call.segmentSize : -1;
  }
}

long KQTag::writeSegment(KQBlobWriteCall& call, ClusterCloud* cloud, ClusterInformation& info, KQTagContext* context,
                         KQBasicGenericStream* source, KQBlobGuid& id, int segmentSize) {
  KQStringBuffer refId;
  mClip->GetRefID(refId);
  long createTime = 0;
  mClip->GetCreateTimeStamp(createTime);
  KQStringBuffer discriminator;
  if (call.collisionAvoidance) {
    char dummy[kIdTextSize] = "";
    KQMD5_Router::makeDummy(dummy, sizeof dummy, 0, info.getClusterID().toStringConst());
    discriminator.strcpy(dummy);
  }
  context->setSegmentSizeOverride(segmentSize);
  long options = call.options;
  long length = call.segmentLength;
  if (call.xam) {
    // The open write sends up to one segment per call.
    length = -1;
    const char* importGuid = mNode->GetImportGuid();
    if (importGuid != nullptr && importGuid[0] != '\0') {
      id.SetID(importGuid);
      options |= kOptionRawWrite;
      const char* kept = id.GetDiscriminator();
      discriminator.strcpy(kept == nullptr ? "" : kept);
    }
  }
  const bool continuedExport = call.xam && context->hasWriteTransaction();
  StWorkingCopy working(context, this, mTransactionID, KQTagContext::Lending::kWithWrite);
  long written = 0;
  try {
    written = cloud->writeBlob(source, &refId, &discriminator, static_cast<int>(length), options, id, createTime,
                               *mClip->GetContext(), working.get(), nullptr, nullptr, nullptr);
  } catch (KQException& e) {
    // The cluster holds the address computed from these very bytes: the
    // segment counts as written. Computed by the cluster or while sending,
    // the id names no blob, so the answer fails the write like any other.
    if (e.getErrorCode() == KQ_DUPLICATE_FILE_ERR && !call.duplicateDetection && call.mode == kModeCallerNames &&
        !call.xam) {
      return skipSegment(*source, call.segmentLength);
    }
    if (call.xam) {
      keepHeldDataAfterFailure(call, context, working.get(), continuedExport);
    } else {
      context->markDataAlreadyLinkedOrEmbedded(1);
    }
    throw;
  }
  working.takeBack();
  return written;
}

void KQTag::keepHeldDataAfterFailure(const KQBlobWriteCall& call, KQTagContext* element, KQTagContext& work,
                                     bool continuedExport) {
  OwnedStream held(work.detachPrefetchStream());
  if (continuedExport) {
    if (work.hasWriteTransaction()) {
      // The export still holds what it sent for earlier calls: the next
      // write, the close or the clip write sends that again as a new export.
      element->takeBackWrite(work);
      return;
    }
    // Linked or not, the element is idle now: closing the tag does not try
    // again, and the lost mark keeps the clip from being stored.
    element->markDataLost();
    element->markDataAlreadyLinkedOrEmbedded(1);
    return;
  }
  if (!held || call.heldBefore <= 0) {
    return;
  }
  KQMemStream* kept = static_cast<KQMemStream*>(held.get());
  if (call.heldBefore < static_cast<long>(kept->getSize())) {
    // This call's own bytes were read ahead behind the earlier ones: the
    // caller learns that its part failed, so they are not kept.
    StMalloc bytes(static_cast<int>(call.heldBefore), 0);
    kept->copyData(static_cast<char*>(bytes.Get()), static_cast<int>(call.heldBefore));
    KQBasicGenericStream* shorter =
        KQStreams::createMemStream(static_cast<char*>(bytes.Get()), call.heldBefore, KQMemStream::eInput, 1);
    bytes.release();
    shorter->init();
    held.reset(shorter);
    kept = static_cast<KQMemStream*>(shorter);
  }
  kept->reset();
  element->setPreviousPrefetchStream(static_cast<KQMemStream*>(held.release()));
}

void KQTag::refuseIfDataLost(KQTag* tag) {
  const KQTagContext* context = tag == nullptr ? nullptr : tag->GetContext();
  if (context != nullptr && context->hasLostData()) {
    raise<KQFileNotStoredException>("Data written under the tag was lost when a write of it failed");
  }
}

long KQTag::skipSegment(KQBasicGenericStream& source, long length) {
  try {
    source.resetMark();
  } catch (KQException&) {
    // A stream without marks was not moved by the refused write.
  }
  long skipped = 0;
  KQEmptyReadBound emptyReads(source.GetLength() >= 0);
  while (skipped < length) {
    KQStreamInfo* transfer = source.GetInfo();
    transfer->mTransferLen = length - skipped;
    source.prepareBuffer();
    const long taken = std::min(static_cast<long>(transfer->mTransferLen), length - skipped);
    const bool ended = transfer->mEOF != 0;
    source.complete();
    skipped += taken > 0 ? taken : 0;
    if (ended) {
      break;
    }
    emptyReads.count(taken);
  }
  return skipped;
}

KQMemStream* KQTag::takeOldEmbeddedData(KQBlobWriteCall& call) {
  StCriticalSection guard(&mClip->mDataMutex);
  KQXMLTagPtr first(mNode->GetFirstChild());
  if (first.isNull()) {
    return nullptr;
  }
  const char* encoding = first->GetAttributeValue(KQClipDescriptor::kEncodingAttribute, static_cast<unsigned char>(0));
  if (encoding == nullptr || std::strcmp(encoding, KQClipDescriptor::kBase64Encoding) != 0) {
    return nullptr;
  }
  // Taken also when the whole would still fit: it is then embedded again as
  // one element. Left in place, a second embedded element would follow it,
  // and a later move of the first alone into a blob would put that second
  // one's bytes ahead of the first's.
  const long size = static_cast<long>(first->GetAttributeLongValue(KQClipDescriptor::kSizeAttribute));
  const char* text = first->GetAttributeValue(KQClipDescriptor::kDataAttribute, static_cast<unsigned char>(0));
  const int textLength = text == nullptr ? 0 : static_cast<int>(std::strlen(text));
  // Each piece of the text was encoded and padded on its own: the decoder
  // takes it in groups of four positions. The room is what the text can
  // decode to, so a size attribute that understates it overruns nothing.
  StMalloc bytes(std::max(textLength / 4 * 3 + 3, 1), 0);
  int decoded = 0;
  base64_decode_buffer(text == nullptr ? "" : text, textLength, static_cast<char*>(bytes.Get()), decoded);
  if (decoded != size) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "embedded data of its size");
  }
  KQBasicGenericStream* stream =
      KQStreams::createMemStream(static_cast<char*>(bytes.Get()), size, KQMemStream::eInput, 1);
  bytes.release();
  stream->init();
  stream->SetReadable();
  if (call.segmentLength >= 0) {
    call.segmentLength += size;
  }
  call.oldElement = first;
  return static_cast<KQMemStream*>(stream);
}

void KQTag::retireOldEmbeddedData(KQBlobWriteCall& call) {
  if (call.oldElement.isNull()) {
    return;
  }
  StCriticalSection guard(&mClip->mDataMutex);
  if (call.oldElement->GetParent() == mNode.get()) {
    mClip->ShrinkSizeEstimate(call.oldElement.get());
    mNode->deleteChild(call.oldElement);
    mClip->mModified = 1;
  }
  call.oldElement = nullptr;
}

// ---- Read-ahead ------------------------------------------------------------------------------------

KQMemStream* KQTag::prefetchData(KQMemStream* held, KQBasicGenericStream& stream, int* segmentLength, StMalloc& buffer,
                                 unsigned char& exceeded, int limit) {
  const bool xam = mClip->GetPool()->isXam() != 0;
  const long heldSize = held == nullptr ? 0 : static_cast<long>(held->getSize());
  // At least one byte: a memory stream needs a buffer even when empty.
  StMalloc block(static_cast<int>(std::max(1L, heldSize > limit ? limit + heldSize : static_cast<long>(limit))), 0);
  long count = held == nullptr ? 0 : held->copyData(static_cast<char*>(block.Get()), static_cast<int>(heldSize));
  bool ended = false;
  KQEmptyReadBound emptyReads(stream.GetLength() >= 0);
  stream.SetReadable();
  while (count < limit) {
    KQStreamInfo* transfer = stream.GetInfo();
    transfer->mTransferLen = limit - count;
    stream.prepareBuffer();
    const long offered = static_cast<long>(transfer->mTransferLen);
    ended = transfer->mEOF != 0;
    if (offered > 0) {
      if (count + offered > block.GetSize()) {
        block.grow(static_cast<int>(count + offered));
      }
      std::memcpy(static_cast<char*>(block.Get()) + count, transfer->mBuffer, static_cast<size_t>(offered));
      count += offered;
    }
    stream.complete();
    if (ended) {
      break;
    }
    emptyReads.count(offered);
  }
  if (*segmentLength < limit) {
    if (ended) {
      *segmentLength = static_cast<int>(count);
    } else if (stream.GetLength() >= 0) {
      *segmentLength = static_cast<int>(stream.GetLength() + heldSize);
    } else {
      // More is to come than was read: the length stays unknown (counting
      // the held bytes as a length would cut the data short).
      *segmentLength = -1;
    }
  }
  exceeded = count >= limit ? 1 : 0;
  // The memory stream of a XAM pool owns the bytes; elsewhere the call's
  // holder frees them at the end of the segment.
  char* bytes = static_cast<char*>(block.release());
  if (!xam) {
    buffer.Set(bytes);
  }
  if (held != nullptr) {
    held->replaceBuffer(bytes, count);
    return held;
  }
  KQBasicGenericStream* result = KQStreams::createMemStream(bytes, count, KQMemStream::eInput, xam ? 1 : 0);
  result->init();
  return static_cast<KQMemStream*>(result);
}

KQMemStream* KQTag::getPrefetchDataStream(KQTagContext* context, KQBasicGenericStream& stream, int* segmentLength,
                                          StMalloc& buffer, unsigned char& exceeded, int limit) {
  KQMemStream* held = context->getPreviousPrefetchStream();
  KQMemStream* result = prefetchData(held, stream, segmentLength, buffer, exceeded, limit);
  if (mClip->GetPool()->isXam() && held == nullptr) {
    context->setPreviousPrefetchStream(result);
  }
  return result;
}

// ---- Embedding -------------------------------------------------------------------------------------

int KQTag::base64_encode_buffer(const char* data, int length, char* text, int& textLength) {
  KQBase64::encode(reinterpret_cast<const unsigned char*>(data), length, text, &textLength);
  text[textLength] = '\0';
  return textLength;
}

KQTagContext* KQTag::contextForChild(KQTagContext* context) {
  return context != nullptr && context->getXMLTag() != nullptr ? context : nullptr;
}

long KQTag::embedData(KQBasicGenericStream* source, long length, KQTagContext* context,
                      std::vector<KQXMLTagPtr>& added) {
  try {
    const int pieceSize = std::max(1, mClip->GetBufferSize());
    const int textSize = (pieceSize + 2) / 3 * 4 + 1;
    StDigest digest;
    digest.start();
    OwnedStream text(KQStreams::createTempStream(textSize));
    if (!text) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "temporary stream for the embedded text");
    }
    text->init();
    text->SetMark();
    StMalloc textBuffer(textSize, 0);
    const long wanted = length < 0 ? kLargeSegment : length;
    const long attributeLimit = ClusterCloud::GetAttribLimit();
    long done = 0;
    long encoded = 0;
    KQEmptyReadBound emptyReads(length >= 0 || source->GetLength() >= 0);
    source->SetReadable();
    while (done < wanted) {
      KQStreamInfo* transfer = source->GetInfo();
      transfer->mTransferLen = std::min(wanted - done, static_cast<long>(pieceSize));
      source->prepareBuffer();
      const long taken = std::min(static_cast<long>(transfer->mTransferLen), wanted - done);
      const bool ended = transfer->mEOF != 0;
      for (long at = 0; at < taken;) {
        const int piece = static_cast<int>(std::min(taken - at, static_cast<long>(pieceSize)));
        if (done + at + piece > attributeLimit) {
          raise<KQParameterException>("The data exceeds the attribute limit");
        }
        digest.update(transfer->mBuffer + at, piece);
        int pieceText = 0;
        base64_encode_buffer(transfer->mBuffer + at, piece, static_cast<char*>(textBuffer.Get()), pieceText);
        text->write(textBuffer.Get(), pieceText);
        encoded += pieceText;
        at += piece;
      }
      source->complete();
      done += taken > 0 ? taken : 0;
      if (ended) {
        break;
      }
      emptyReads.count(taken);
    }
    char idText[StDigest::kTextSize] = "";
    digest.finish(idText);
    text->SetReadable();
    text->resetMark();

    StCriticalSection guard(&mTagMutex);
    StBusy busy(mBusy);
    std::unique_ptr<KQTag, TagCloser> element(
        Create(this, KQClipDescriptor::kDataElement, contextForChild(context), -1, -1, nullptr, done));
    try {
      StBusy elementBusy(element->mBusy);
      element->SetAttribute(KQClipDescriptor::kDigestAttribute, idText, 0);
      element->SetAttribute(KQClipDescriptor::kSizeAttribute, done);
      element->SetAttribute(KQClipDescriptor::kOffsetAttribute, 0L);
      element->SetAttribute(KQClipDescriptor::kEncodingAttribute, KQClipDescriptor::kBase64Encoding, 0);
      element->SetAttribute(KQClipDescriptor::kEncodedSizeAttribute, encoded);
      element->SetAttribute(KQClipDescriptor::kDataAttribute, text.get(), encoded, 0);
    } catch (KQException&) {
      element->mBusy = 1;
      element.release()->Delete();
      throw;
    }
    added.push_back(element->mNode);
    return done;
  } catch (KQException& e) {
    e.addTrace("base64_encode_blob(...)");
    throw;
  }
}

// ---- Linking ------------------------------------------------------------------------------------------

void KQTag::linkWrittenData(KQTagContext* context, KQBlobGuid& id, long major, long minor, long* offset, long size,
                            int segmentSize, std::vector<KQXMLTagPtr>* added) {
  const auto traceLine = [&] {
    return KQStringBuffer(
        0, "KQTag::linkWrittenData(context,-,%s,%s,%s,%s,%s)", KQStringConversion::toString(static_cast<KQLong>(major)),
        KQStringConversion::toString(static_cast<KQLong>(minor)),
        KQStringConversion::toString(static_cast<KQLong>(*offset)),
        KQStringConversion::toString(static_cast<KQLong>(size)), KQStringConversion::toString(segmentSize));
  };
  // The open write is finished before the element is made, outside every
  // lock: a finish that fails leaves no element behind.
  const bool xam = mClip->GetPool()->isXam() != 0;
  try {
    runRetried("linkWrittenData", KQLogging::RETRY, traceLine, [&](CloudRetryLoop& loop) {
      for (;;) {
        try {
          context->finalizeWriteTransaction(id);
          return;
        } catch (KQOutOfMemException&) {
          throw;
        } catch (KQException& e) {
          if (!xam) {
            throw;
          }
          loop.failed(e);
        }
      }
    });
  } catch (KQException&) {
    if (context->hasWriteTransaction()) {
      // Not finished, but all its bytes are still held: the next close or
      // the clip write sends them again as a new export.
      throw;
    }
    // The write cannot be finished: the element goes back to idle, so that
    // closing the tag does not try again for ever, and its bytes are gone.
    context->setWriteTransaction(nullptr);
    context->markDataAlreadyLinkedOrEmbedded(1);
    if (xam) {
      context->markDataLost();
    }
    throw;
  }

  StCriticalSection guard(&mTagMutex);
  StBusy busy(mBusy);
  long at = 0;
  std::unique_ptr<KQTag, TagCloser> element(
      Create(this, KQClipDescriptor::kBlobElement, contextForChild(context), major, minor, &at, size));
  if (major != -1) {
    *offset = at;
  }
  try {
    StBusy elementBusy(element->mBusy);
    element->SetAttribute(KQClipDescriptor::kDigestAttribute, id.toString(), 0);
    element->SetAttribute(KQClipDescriptor::kSizeAttribute, size);
    element->SetAttribute(KQClipDescriptor::kOffsetAttribute, *offset);
  } catch (KQException&) {
    element->mBusy = 1;
    element.release()->Delete();
    throw;
  }
  if (added != nullptr) {
    added->push_back(element->mNode);
  }
  context->markDataAlreadyLinkedOrEmbedded(1);
}

void KQTag::commitTagIfNeeded(KQTag* tag) {
  if (tag == nullptr || tag->mNode.isNull()) {
    return;
  }
  KQTagContext* context = tag->GetContext();
  if (context == nullptr || context->isDataAlreadyLinkedOrEmbedded()) {
    return;
  }
  KQMemStream* held = context->getPreviousPrefetchStream();
  if (held != nullptr) {
    context->markAsExceededPrefetchAbility();
    tag->BlobWrite(*held, context->getWriteOptions(), context->getLastMajorSeqID() + 1,
                   context->getSegmentSizeOverride(), 1);
  }
  if (!context->isDataAlreadyLinkedOrEmbedded()) {
    KQBlobGuid id;
    long offset = context->getDataOffset();
    tag->linkWrittenData(context, id, context->getLastMajorSeqID() + 1, context->getLastMinorSeqID() + 1, &offset,
                         context->getNumBytesWritten(), context->getSegmentSize(), nullptr);
  }
}

// ---- Clean-up after a failed write -----------------------------------------------------------------------

void KQTag::deleteBlobs(long sequenceID, const std::vector<KQXMLTagPtr>& added, KQException& failure) {
  std::vector<KQXMLTagPtr> doomed;
  {
    StCriticalSection guard(&mClip->mDataMutex);
    if (sequenceID == -1) {
      doomed = added;
    } else {
      for (KQXMLTag* child = mNode->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
        if (isaBlobTagName(child->GetName()) && child->getSeqIDMajor() == sequenceID) {
          doomed.push_back(KQXMLTagPtr(child));
        }
      }
    }
  }
  for (KQXMLTagPtr& node : doomed) {
    if (node->GetParent() != mNode.get()) {
      continue;
    }
    try {
      KQTag* element = makeTag(node.get(), -1);
      element->mBusy = 1;
      element->Delete();
    } catch (KQException& e) {
      KQStringBuffer text;
      e.toString(text);
      failure.addTrace("KQTag::deleteBlobs(%s) kept an element: %s",
                       KQStringConversion::toString(static_cast<KQLong>(sequenceID)),
                       KQStringConversion::removePercent(text.toStringConst()));
    }
  }
  if (sequenceID != -1 && !mClip->GetPool()->isXam()) {
    StCriticalSection guard(&mTagMutex);
    for (int i = 0; i < mSeqIDs.size(); ++i) {
      if (*mSeqIDs[i] == sequenceID) {
        delete mSeqIDs.remove(i);
        break;
      }
    }
  }
}
