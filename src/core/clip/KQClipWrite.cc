// KQClipTree::Write and the raw read: the descriptor stored as a blob under
// its content address (with a discriminator by naming scheme), and the
// descriptor bytes handed to the application.
#include <cstring>
#include <string>

#include "ClusterCloud.h"
#include "ClusterInformation.h"
#include "KQBasicGenericStream.h"
#include "KQClip.h"
#include "KQClipContext.h"
#include "KQClipDescriptor.h"
#include "KQCore.h"
#include "KQError.h"
#include "KQException.h"
#include "KQPool.h"
#include "KQStreamInfo.h"
#include "KQStreams.h"
#include "KQStringConversion.h"
#include "KQTag.h"
#include "KQTagContext.h"
#include "KQXMLTag.h"
#include "KQXMLWriter.h"
#include "StCriticalSection.h"
#include "TransactionFactory.h"

namespace {

const char kWriteLabel[] = "CLIP_WRITE";
const char kTestModeText[] = "Created in test mode and not intended for commercial use";
const char kNoRetentionText[] = "-2";
constexpr long kAddressGiven = 1;
constexpr long kNamingMG = 64;
constexpr long kRawWrite = 4096;
const char kBlank = ' ';

std::string decimal(long value) { return std::to_string(value); }

// The discriminator of a full id text (after its first '-'... the part the
// content address does not cover), empty when it has none.
std::string discriminatorOf(const char* id) {
  if (id == nullptr || std::strlen(id) <= static_cast<size_t>(KQObjectGuid::kCALength)) {
    return std::string();
  }
  return std::string(id + KQObjectGuid::kCALength);
}

// Copies the source stream from its start into the target, buffer by
// buffer, and tells the target the data ended.
void copyStream(KQBasicGenericStream* source, KQBasicGenericStream* target) {
  source->reset();
  source->SetReadable();
  std::string buffer(16384, '\0');
  for (;;) {
    const int length = source->read(&buffer[0], static_cast<int>(buffer.size()));
    if (length <= 0) {
      break;
    }
    target->write(buffer.data(), length);
  }
}

// A descriptor that the client's own reader would refuse is never stored:
// the clip could not be opened again.
void refuseUnreadableDescriptor(KQXMLTagPtr& document) {
  if (document.isNull()) {
    return;
  }
  if (KQXMLWriter::holdsUnreadableValue(*document)) {
    KQInvalidXMLException failure(0);
    failure.SetMessage("%s", "An attribute value is not UTF-8 text that a descriptor can carry");
    KQ_THROW_LOGGED(failure);
  }
}

}  // namespace

void KQClip::RawRead(KQBasicGenericStream* stream) {
  if (stream == nullptr) {
    KQ_THROW_LOGGED(KQParameterException(0));
  }
  if (stream->GetInfo()->mReadFlag) {
    KQ_THROW_LOGGED(KQWrongStreamException(0));
  }
  StCriticalSection guard(&mDataMutex);
  if (mModified || mEDFStream == nullptr) {
    const KQLong start = stream->GetStreamPos();
    KQXMLWriter writer(stream);
    writer.writeTagTree(mDocument, 0);
    mSizeEstimate = stream->GetStreamPos() - start;
  } else {
    copyStream(mEDFStream, stream);
  }
}

void KQClipTree::RawRead(KQBasicGenericStream* stream) {
  try {
    KQClip::RawRead(stream);
  } catch (KQException& e) {
    e.addTrace("KQClipTree::RawRead(stream)");
    throw;
  }
}

// The copy consumes the stream the flat reader parses from, so the reader
// starts again from the top.
void KQClipFlat::RawRead(KQBasicGenericStream* stream) {
  try {
    KQClip::RawRead(stream);
    ResetClipStream();
  } catch (KQException& e) {
    e.addTrace("KQClipFlat::RawRead(stream)");
    throw;
  }
}

void KQClipTree::updateItemsForWrite(KQPool* pool, unsigned char previousClip) {
  ClusterCloud* cloud = pool->GetClusterCloud();
  const KQClipGuid current = GetClipID();
  if (!current.isEmpty() && previousClip) {
    SetMetaAttribute("prev.clip", current.toString(), "meta");
  }
  const int profileItems = pool->GetProfileMetadataCount();
  for (int i = 0; i < profileItems; ++i) {
    KQStringBuffer name, value;
    pool->GetProfileMetadataByIndex(i, name, value);
    SetPoolMetadata(name, value);
  }
  KQStringBuffer modified;
  if (pool->isXam() && !mContext->mGDFModifiedTimeStamp.isEmpty()) {
    modified.strcpy(mContext->mGDFModifiedTimeStamp);
  } else {
    long seconds = 0;
    pool->GetClusterTime(-1, modified, seconds);
    mContext->setGDFModifiedTimeStamp(modified.toStringConst());
  }
  if (!mKVLMetaReady) {
    long totalSize = 0, blobs = 0, tags = 0;
    WalkTree(&totalSize, &blobs, &tags);
    SetMetaAttribute("numfiles", decimal(blobs).c_str(), "meta");
    SetMetaAttribute("totalsize", decimal(totalSize).c_str(), "meta");
    SetMetaAttribute("numtags", decimal(tags).c_str(), "meta");
    if (!modified.isEmpty() && !mExternalMetaReady) {
      SetMetaAttribute("modification.date", modified.toStringConst(), "meta");
    }
    SetMetaAttribute("clip.naming.scheme", getNamingScheme() == kMG ? "MG" : "MD5", "meta");
    SetMetaAttribute("sdk.version", KQCore::kSDKVersion, "meta");
    KQStringBuffer profile;
    cloud->GetClusterProfile(profile);
    SetMetaAttribute("modification.profile", profile.toStringConst(), "meta");
    KQStringBuffer poolId;
    cloud->GetPoolIDForWrite(poolId, *mContext);
    SetMetaAttribute("modification.poolid", poolId.isEmpty() ? nullptr : poolId.toStringConst(), "meta");
  }
  const char* period = GetMetaAttribute("retention.period", 0, "meta");
  if (GetMetaAttribute("retention.class", 0, "meta") == nullptr &&
      (period == nullptr || std::strcmp(period, kNoRetentionText) == 0)) {
    SetMetaAttribute("retention.period", decimal(static_cast<long>(pool->getRetentionDefault())).c_str(), "meta");
  }
}

KQClipGuid KQClipTree::Write(KQPool* pool, unsigned char previousClip) {
  try {
    if (pool == nullptr) {
      pool = GetPool();
    }
    if (KQCore::isTestModeEnabled() && !mSuppressTestModeItem && GetMetaAttribute("test.mode", 0, "meta") == nullptr) {
      SetMetaAttribute("test.mode", kTestModeText, "meta");
    }
    if (pool->isXam()) {
      // Parts a XAM writer left held or open under tags still in use go
      // into the descriptor before it is written.
      mContext->forEachTag([](KQTag& tag) {
        // Never stored without what a failed write of a tag lost.
        KQTag::refuseIfDataLost(&tag);
        if (!KQTag::isTagClosed(&tag)) {
          KQTag::commitTagIfNeeded(&tag);
        }
      });
    }
    ClusterCloud* cloud = pool->GetClusterCloud();
    ClusterInformation info = pool->GetPoolInfo(-1);
    if (info.getOwner() == nullptr) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "Cluster information was not initialized!");
    }
    {
      StCriticalSection guard(&mDataMutex);
      if (mNamingScheme == kNotSet) {
        mNamingScheme = pool->GetDefaultCollisionAvoidance(0) ? kMG : kMD5;
      }
    }
    if (getNamingScheme() == kMG) {
      KQStringBuffer schemes;
      info.GetCapability("blobnaming", "supported-schemes", "MD5", schemes, 0);
      if (std::strstr(schemes.toStringConst(), "MG") == nullptr) {
        KQNotAllowedException failure(0);
        failure.SetMessage("%s", "Clip blobname not supported on cluster");
        KQ_THROW_LOGGED(failure);
      }
    }
    if (mModified) {
      updateItemsForWrite(pool, previousClip);
    }
    if (mModified || mEDFStream == nullptr) {
      {
        StCriticalSection guard(&mDataMutex);
        refuseUnreadableDescriptor(mDocument);
      }
      KQBasicGenericStream* serialised = KQStreams::createTempStream(pool->GetBufferSize());
      try {
        serialised->init();
        RawRead(serialised);
      } catch (...) {
        serialised->close();
        throw;
      }
      serialised->reset();
      SetStream(serialised);
    }
    for (int blanks = 0;; ++blanks) {
      const KQLong length = GetCurrentGDFSize();
      mEDFStream->reset();
      mEDFStream->SetReadable();
      KQClipGuid result;
      mEDFStream->calcID(result, length);
      mEDFStream->reset();
      KQStringBuffer discriminator;
      long options = kAddressGiven;
      KQStringBuffer refId;
      GetRefID(refId);
      if (getNamingScheme() == kMG) {
        discriminator.strcpy(refId);
        options |= kNamingMG;
      }
      if (mRawOpened || PreserveImportGuid() || hasSpecialDiscriminator()) {
        options |= kRawWrite;
      }
      if (hasSpecialDiscriminator()) {
        discriminator.strcpy(mSpecialDiscriminator);
      }
      const std::string stored = discriminatorOf(GetClipID().toString());
      if (!mModified && !stored.empty()) {
        discriminator.strcpy(stored.c_str());
      }
      KQStringBuffer transactionId;
      TransactionFactory::createTransactionID(kWriteLabel, TransactionFactory::takeTransactionNumber(), transactionId);
      mContext->setGDFModified(mModified);
      mContext->setMutableMetadataModified(mMutableMetadataModified);
      const KQHashMap* first = nullptr;
      const KQHashMap* second = nullptr;
      const KQHashMap* third = nullptr;
      KQHashMap sentCurrent;
      if (mVerifyMutableMetadata && mCurrentMutableMetadata.size() != 0) {
        createClientMutableMetadataVerificationTimestamps(mCurrentMutableMetadata, mVerificationTimestamps,
                                                          mConcurrencyCheckExclusions);
        // The stamps leave the current items only once the write succeeded.
        sentCurrent = withoutStamps(mCurrentMutableMetadata);
        third = &mVerificationTimestamps;
      } else {
        sentCurrent = mCurrentMutableMetadata;
      }
      // A changed descriptor is stored as a new clip, which holds only the
      // items this write sends: all the current ones, not just those
      // changed. The removals still go with them, as they always did: an
      // item the new clip never had is not touched by them, and the cluster
      // applies them before the items set, so an item removed and set again
      // stays set.
      first = mModified && sentCurrent.size() != 0  ? &sentCurrent
              : mChangedMutableMetadata.size() != 0 ? &mChangedMutableMetadata
                                                    : nullptr;
      second = mRemovedMutableMetadata.size() != 0 ? &mRemovedMutableMetadata : nullptr;
      KQTagContext tagContext(nullptr, transactionId);
      const std::string importDiscriminator = discriminatorOf(GetImportGuid());
      if (!importDiscriminator.empty()) {
        discriminator.strcpy(importDiscriminator.c_str());
      }
      try {
        cloud->writeBlob(mEDFStream, &refId, &discriminator, static_cast<int>(length), options, result,
                         mCreateTimeStamp, *mContext, tagContext, first, second, third);
      } catch (KQException& e) {
        if (e.getErrorCode() != KQ_DUPLICATE_FILE_ERR) {
          throw;
        }
        if (!mModified) {
          // The unchanged descriptor is stored already, under its full id.
          if (!stored.empty() &&
              std::strncmp(result.toString(), GetClipID().toString(), KQObjectGuid::kCALength) == 0) {
            return GetClipID();
          }
          return result;
        }
        if (blanks >= kMaxDuplicateRewrites) {
          throw;
        }
        mEDFStream->SetMark(length);
        mEDFStream->SetWritable();
        mEDFStream->write(&kBlank, 1);
        continue;
      }
      {
        StCriticalSection guard(&mDataMutex);
        mClipID = result;
        mChangedMutableMetadata = KQHashMap();
        mRemovedMutableMetadata = KQHashMap();
        if (third != nullptr) {
          dropStamps();
        }
        mVerificationTimestamps = KQHashMap();
      }
      updateMutableMetadata();
      mModified = 0;
      mMutableMetadataModified = 0;
      return result;
    }
  } catch (KQException& e) {
    e.addTrace("KQClipTree::Write()");
    throw;
  }
}
