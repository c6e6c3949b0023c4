// The rows an XSet's XStream needs beside the core's API: the write lock of
// the field's tag, the segment size its tag's context asks for, whether its
// element holds writes not linked, the strict mode of a buffer stream given
// up part-way, for the check of its reads the tag's blob elements and the
// digest their addresses are made of, and for the export package the
// records of those elements. The core has no API function for
// these; they are members of its tag, context and stream classes and the
// digest router, which fail only by throwing.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "KQAPI_Access.h"
#include "KQAPI_AccessFrame.h"
#include "KQBackgroundMD5.h"
#include "KQBasicGenericStream.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQMD5_Router.h"
#include "KQObjectGuid.h"
#include "KQTag.h"
#include "KQTagContext.h"
#include "KQXMLTag.h"
#include "VIM_Exceptions.h"

namespace {

using Frame = KQAPI_AccessFrame;

const char kXStreamNullTag[] = "Tag reference is NULL";
const char kXStreamNullStream[] = "Stream reference is NULL";
// Reads of a tag's blob elements that may meet a writer adding one between
// the count and the records.
const int kBlobElementsAttempts = 4;
// Room for a digest text with its kind character and a NUL.
const int kDigestTextSize = KQObjectGuid::kMaxIDLength + 1;
// The kind character of a blob's address.
const char kBlobKind = 'x';

// A digest of a stream's reads: the bytes go to a thread beside the reader
// once a segment proves large (the reader's buffer is free again at once),
// so that reading the next bytes and digesting the last ones overlap. The
// feed stops before the context goes.
struct XStreamDigest {
  void* context = nullptr;
  std::unique_ptr<KQBackgroundMD5> feed;
  XStreamDigest() = default;
  ~XStreamDigest() {
    feed.reset();
    if (context != nullptr) {
      KQMD5_Router::deleteContext(context, false);
    }
  }
  XStreamDigest(const XStreamDigest&) = delete;
  XStreamDigest& operator=(const XStreamDigest&) = delete;
};

static_assert(KQAPI_Access::kBlobAddressSize == KQObjectGuid::kCALength + 1, "an address and its NUL");

// The element's size text: decimal digits within a long long.
long long blobElementSize(const char* text) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (text[0] < '0' || text[0] > '9' || errno == ERANGE || *end != '\0') {
    KQInvalidXMLException failure(0);
    failure.SetMessage("invalid size of a blob element");
    KQ_THROW_LOGGED(failure);
  }
  return value;
}

// The address an element's id gives: a blob id names the digest of the
// bytes in its first characters; anything else names nothing checkable.
void blobElementAddress(const char* id, char (&address)[KQAPI_Access::kBlobAddressSize]) {
  address[0] = '\0';
  const size_t length = std::strlen(id);
  if (length < static_cast<size_t>(KQObjectGuid::kCALength) || id[KQObjectGuid::kTypeCharPosition] != kBlobKind) {
    return;
  }
  std::memcpy(address, id, KQObjectGuid::kCALength);
  address[KQObjectGuid::kCALength] = '\0';
}

KQTag& xstreamTag(KQTag* tag) { return Frame::handle(tag, kXStreamNullTag); }

// The records of the tag's blob elements in their order, each text
// terminated; none without blob data. A writer may add an element between
// the count and the records: read again then, a few times.
void readBlobRecords(KQTag& owner, std::vector<VClip_Blob_Info_t>& records) {
  records.clear();
  // Loads the elements of a tag read from the cluster.
  if (owner.GetBlobSize() < 0) {
    return;
  }
  const unsigned char kUnderClipLock = 1;
  for (int attempt = 0; attempt < kBlobElementsAttempts; ++attempt) {
    const int count = owner.getNumVclipBlobTags(kUnderClipLock);
    if (count <= 0) {
      return;
    }
    records.assign(static_cast<size_t>(count), VClip_Blob_Info_t());
    if (!owner.getVclipBlobInfo(records.data(), count)) {
      records.clear();
      continue;
    }
    for (VClip_Blob_Info_t& record : records) {
      record.md5[sizeof record.md5 - 1] = '\0';
      record.size[sizeof record.size - 1] = '\0';
      record.offset[sizeof record.offset - 1] = '\0';
      record.enc[sizeof record.enc - 1] = '\0';
    }
    return;
  }
  KQSDKInternalException failure(0);
  failure.SetMessage("the blob elements of a tag kept changing");
  KQ_THROW_LOGGED(failure);
}

void xstreamLogTag(const char* operation, KQTag* tag) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start %s(%p)", operation,
                   static_cast<void*>(tag));
  }
}

}  // namespace

void KQAPI_Access::KQTag_LockWrite(KQTag* tag) {
  xstreamLogTag("KQTag_LockWrite", tag);
  Frame::converted([&] {
    KQTag& locked = xstreamTag(tag);
    try {
      locked.lockWrite();
    } catch (const KQSDKInternalException&) {
      // The lock refuses the thread that holds it already.
      throw VIMFieldInUseException();
    }
  });
  Frame::logEnd("KQTag_LockWrite");
}

void KQAPI_Access::KQTag_UnlockWrite(KQTag* tag) {
  xstreamLogTag("KQTag_UnlockWrite", tag);
  Frame::converted([&] { xstreamTag(tag).unlockWrite(); });
  Frame::logEnd("KQTag_UnlockWrite");
}

int KQAPI_Access::KQTag_GetSegmentSizeOverride(KQTag* tag) {
  xstreamLogTag("KQTag_GetSegmentSizeOverride", tag);
  const int size = Frame::converted([&] {
    const KQTagContext* context = xstreamTag(tag).GetContext();
    return context != nullptr ? context->getSegmentSizeOverride() : kNoSegmentSizeOverride;
  });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent,
                   "[KQAPI_Access] End KQTag_GetSegmentSizeOverride -> (%i)", size);
  }
  return size;
}

bool KQAPI_Access::KQTag_HoldsUnlinkedWrites(KQTag* tag) {
  xstreamLogTag("KQTag_HoldsUnlinkedWrites", tag);
  const bool holds = Frame::converted([&] {
    const KQTagContext* context = xstreamTag(tag).GetContext();
    return context != nullptr && (!context->isDataAlreadyLinkedOrEmbedded() || context->hasLostData());
  });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_HoldsUnlinkedWrites -> (%s)",
                   Frame::flagText(holds));
  }
  return holds;
}

void KQAPI_Access::KQStream_SetStrictMode(KQBasicGenericStream* stream, bool strict) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQStream_SetStrictMode(%p, %s)",
                   static_cast<void*>(stream), Frame::flagText(strict));
  }
  Frame::converted([&] { Frame::handle(stream, kXStreamNullStream).setStrictMode(strict ? 1 : 0); });
  Frame::logEnd("KQStream_SetStrictMode");
}

void KQAPI_Access::KQTag_GetBlobElements(KQTag* tag, std::vector<BlobElement>& elements) {
  xstreamLogTag("KQTag_GetBlobElements", tag);
  Frame::converted([&] {
    elements.clear();
    std::vector<VClip_Blob_Info_t> records;
    readBlobRecords(xstreamTag(tag), records);
    for (const VClip_Blob_Info_t& record : records) {
      BlobElement element;
      element.size = blobElementSize(record.size);
      blobElementAddress(record.md5, element.address);
      elements.push_back(element);
    }
  });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_GetBlobElements -> (%i)",
                   static_cast<int>(elements.size()));
  }
}

void KQAPI_Access::KQTag_GetVclipBlobInfo(KQTag* tag, std::vector<VClip_Blob_Info_t>& records) {
  xstreamLogTag("KQTag_GetVclipBlobInfo", tag);
  Frame::converted([&] { readBlobRecords(xstreamTag(tag), records); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_GetVclipBlobInfo -> (%i)",
                   static_cast<int>(records.size()));
  }
}

void* KQAPI_Access::KQDigest_Start() {
  Frame::logStart("KQDigest_Start");
  std::unique_ptr<XStreamDigest> digest(new (std::nothrow) XStreamDigest());
  if (digest == nullptr) {
    throw VIMOutOfMemoryException();
  }
  digest->context = KQMD5_Router::createContext();
  if (digest->context == nullptr) {
    throw VIMOutOfMemoryException();
  }
  Frame::converted([&] { digest->feed.reset(new KQBackgroundMD5(digest->context)); });
  Frame::logEnd("KQDigest_Start");
  return digest.release();
}

void KQAPI_Access::KQDigest_Update(void* digest, const char* data, long long length) {
  if (digest == nullptr || length < 0 || (data == nullptr && length > 0)) {
    throw VIMInvalidParamException();
  }
  Frame::converted([&] { static_cast<XStreamDigest*>(digest)->feed->update(data, static_cast<size_t>(length)); });
}

void KQAPI_Access::KQDigest_Finish(void* digest, char (&address)[kBlobAddressSize]) {
  Frame::logStart("KQDigest_Finish");
  address[0] = '\0';
  if (digest == nullptr) {
    throw VIMInvalidParamException();
  }
  std::unique_ptr<XStreamDigest> owned(static_cast<XStreamDigest*>(digest));
  Frame::converted([&] {
    owned->feed->drain();
    char text[kDigestTextSize] = {0};
    KQMD5_Router::complete(owned->context, kBlobKind, text, kDigestTextSize, false);
    blobElementAddress(text, address);
  });
  Frame::logEnd("KQDigest_Finish");
}

void KQAPI_Access::KQDigest_Discard(void* digest) noexcept { delete static_cast<XStreamDigest*>(digest); }

void KQAPI_Access::KQTag_SetImportGuid(KQTag* tag, const char* guid) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_SetImportGuid(%p, \"%s\")",
                   static_cast<void*>(tag), Frame::nullText(guid));
  }
  Frame::converted([&] {
    const KQXMLTagPtr& node = xstreamTag(tag).getNode();
    if (node.get() == nullptr) {
      throw KQParameterException(0);
    }
    node->SetImportGuid(guid != nullptr && guid[0] != '\0' ? guid : nullptr);
  });
  Frame::logEnd("KQTag_SetImportGuid");
}
