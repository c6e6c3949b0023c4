// Reading a tag's blob data back (whole or as a window), rewriting its linked
// blobs from a stream, testing and purging them, and the small queries about
// its blob elements.
//
// A stored descriptor is outside input: every size and text length taken
// from a blob element is checked before it steers a read, a decode or a copy.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "ClusterCloud.h"
#include "ClusterInterface.h"
#include "KQBase64.h"
#include "KQBasicGenericStream.h"
#include "KQBlobGuid.h"
#include "KQClip.h"
#include "KQClipContext.h"
#include "KQClipDescriptor.h"
#include "KQClipGuid.h"
#include "KQError.h"
#include "KQException.h"
#include "KQMD5_Router.h"
#include "KQObjectGuid.h"
#include "KQPool.h"
#include "KQStreamInfo.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "KQTag.h"
#include "KQTagContext.h"
#include "KQXMLTag.h"
#include "StCriticalSection.h"
#include "KQTagSteps.h"
#include "TransactionFactory.h"
#include "kq_os.h"

namespace {

// The length of a read window that runs to the end of the data.
constexpr long kToTheEnd = 4611686018427387903L;
// The one read option a caller may set besides 0; it changes nothing here.
constexpr int kReadOptionAccepted = 0x10;
// ClusterCloud::readBlob options: 0 reads a whole blob and checks its
// digest; this reads a part of one, which the address cannot check.
constexpr long kCloudReadWindow = 0x10;
// restoreBlob: the duplicate-detection bit of the caller's options, and the
// write options of a rewrite (the client computes the address while sending
// and the blob keeps the id it is given), with and without detection.
constexpr long kDuplicateDetection = 0x20;
constexpr long kRewriteOptions = 0x1002;
constexpr long kRewriteOptionsDetecting = 0x1022;
// restoreBlob reads past the bytes of a blob stored already in pieces of
// this size.
constexpr int kSkipPiece = 16384;
// Characters of a descriptor's text quoted in a failure message.
constexpr int kQuotedTextLength = 64;
const char kReadLabel[] = "BLOB_READ";

using kqtag::markStream;
using kqtag::raise;
using kqtag::StDigest;
using kqtag::StWorkingCopy;

[[noreturn]] void raiseBadElement(const char* what, const char* text) {
  KQInvalidXMLException failure(0);
  failure.SetMessage("invalid %s of a blob element: %.*s", what, kQuotedTextLength, text == nullptr ? "" : text);
  KQ_THROW_LOGGED(failure);
}

// A count from a stored element (size, encsize): decimal digits only, within
// a long.
long storedCount(const std::optional<std::string>& text, const char* what) {
  if (!text) {
    KQAttrNotFoundException failure(0);
    failure.SetMessage("%s", what);
    KQ_THROW_LOGGED(failure);
  }
  const char* digits = text->c_str();
  if (digits[0] < '0' || digits[0] > '9') {
    raiseBadElement(what, digits);
  }
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(digits, &end, 10);
  if (errno == ERANGE || *end != '\0' || value > LONG_MAX) {
    raiseBadElement(what, digits);
  }
  return static_cast<long>(value);
}

// One child of a tag as the blob operations see it, read under the clip's
// data mutex. The data text stays in the element, which the walk holds and
// which only the tag's own blob code changes.
struct ChildView {
  bool blob = false;
  bool linked = false;
  std::optional<std::string> md5;
  std::optional<std::string> size;
  std::optional<std::string> offset;
  std::optional<std::string> enc;
  std::optional<std::string> encsize;
  const char* data = nullptr;
};

std::optional<std::string> attributeOf(KQXMLTag* node, const char* name) {
  const char* value = node->GetAttributeValue(name, static_cast<const char*>(nullptr));
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// The walk over a tag's children shared by the blob operations: each step,
// and the release of the hold on the current child, runs under the clip's
// data mutex; the work on a child runs without it, so a long transfer does
// not block other users of the clip.
class StChildWalk {
public:
  StChildWalk(KQMutex& dataMutex, KQXMLTag* parent) : mMutex(dataMutex), mParent(parent), mStarted(false) {}
  ~StChildWalk() {
    StCriticalSection guard(&mMutex);
    mCurrent = nullptr;
  }
  StChildWalk(const StChildWalk&) = delete;
  StChildWalk& operator=(const StChildWalk&) = delete;

  // The first child, then each next sibling; false at the end.
  bool next(ChildView& view) {
    StCriticalSection guard(&mMutex);
    KQXMLTag* node = nullptr;
    if (!mStarted) {
      node = mParent->GetFirstChild();
    } else if (!mCurrent.isNull()) {
      node = mCurrent->GetNextSibling();
    }
    mStarted = true;
    mCurrent = node;
    if (node == nullptr) {
      return false;
    }
    view = ChildView();
    const char* name = node->GetName();
    view.blob = KQTag::isaBlobTagName(name);
    if (view.blob) {
      view.linked = KQTag::isaLinkedBlobTagName(name);
      view.md5 = attributeOf(node, KQClipDescriptor::kDigestAttribute);
      view.size = attributeOf(node, KQClipDescriptor::kSizeAttribute);
      view.offset = attributeOf(node, KQClipDescriptor::kOffsetAttribute);
      view.enc = attributeOf(node, KQClipDescriptor::kEncodingAttribute);
      view.encsize = attributeOf(node, KQClipDescriptor::kEncodedSizeAttribute);
      view.data = node->GetAttributeValue(KQClipDescriptor::kDataAttribute, static_cast<const char*>(nullptr));
    }
    return true;
  }

private:
  KQMutex& mMutex;
  KQXMLTag* mParent;
  KQXMLTagPtr mCurrent;
  bool mStarted;
};

const std::string& requiredDigest(const ChildView& view) {
  if (!view.md5) {
    KQAttrNotFoundException failure(0);
    failure.SetMessage("%s", KQClipDescriptor::kDigestAttribute);
    KQ_THROW_LOGGED(failure);
  }
  return *view.md5;
}

// Hands count bytes to a sink: in place when it offers no buffer of its own,
// else copied in pieces of what it offers, each piece completed.
void deliver(KQBasicGenericStream& out, const char* data, long count, bool end) {
  static char sNothing[1] = {0};
  for (;;) {
    KQStreamInfo* info = out.GetInfo();
    info->mTransferLen = count;
    info = out.prepareBuffer();
    if (info->mBuffer == nullptr || info->mTransferLen <= 0) {
      info->mBuffer = count > 0 ? const_cast<char*>(data) : sNothing;
      info->mTransferLen = count;
      info->mEOF = end ? 1 : 0;
      out.complete();
      return;
    }
    const long piece = std::min(count, static_cast<long>(info->mTransferLen));
    if (piece > 0) {
      kq_memcpy(info->mBuffer, data, static_cast<size_t>(piece));
    }
    info->mTransferLen = piece;
    info->mEOF = end && piece == count ? 1 : 0;
    out.complete();
    data += piece;
    count -= piece;
    if (count <= 0) {
      return;
    }
  }
}

// Cuts text to fit field with its NUL.
template <size_t N>
void copyField(char (&field)[N], const std::optional<std::string>& text) {
  const size_t length = text ? std::min(text->size(), N - 1) : 0;
  if (length > 0) {
    kq_memcpy(field, text->data(), length);
  }
  field[length] = '\0';
}

}  // namespace

// ---- Shared steps ------------------------------------------------------------------------

bool KQTag::loadBlobData() {
  if (!mClip->LoadBlobTags(this)) {
    return false;
  }
  StCriticalSection guard(&mClip->mDataMutex);
  return mNode->tagHasBlobData() != 0;
}

// ---- Reading -------------------------------------------------------------------------------

void KQTag::BlobRead(KQBasicGenericStream& stream, int options) { BlobRead(stream, 0, -1, options); }

void KQTag::BlobRead(KQBasicGenericStream& stream, long offset, long length, int options) {
  try {
    checkOpen(false);
    if (offset < 0) {
      raise<KQParameterException>("Invalid offset");
    }
    if (options != 0 && options != kReadOptionAccepted) {
      raise<KQParameterException>("Invalid option");
    }
    if (stream.GetInfo()->mReadFlag == 1) {
      raise<KQWrongStreamException>();
    }
    if (!loadBlobData()) {
      raise<KQTagHasNoDataException>();
    }
    const long requested = length < 0 ? kToTheEnd : length;
    KQClipGuid clipId = mClip->GetClipID();
    long remaining = requested;
    long position = 0;
    StChildWalk walk(mClip->mDataMutex, mNode.get());
    ChildView child;
    while (walk.next(child)) {
      markStream(stream);
      if (!child.blob) {
        continue;
      }
      const long size = storedCount(child.size, KQClipDescriptor::kSizeAttribute);
      if (size > LONG_MAX - position) {
        raiseBadElement(KQClipDescriptor::kSizeAttribute, child.size->c_str());
      }
      const long end = position + size;
      if (offset > end) {
        position = end;
        continue;
      }
      if (requested < position - offset) {
        break;
      }
      const std::string& digest = requiredDigest(child);
      if (size == 0) {
        // An empty element holds nothing to deliver; those after it still do.
        continue;
      }
      const long start = std::max(0L, offset - position);
      const long n = std::min(remaining, size - start);
      // An element the window covers whole is checked against its address,
      // as in a whole read; a part of one cannot be.
      const bool wholeElement = start == 0 && n == size;
      if (n > 0) {
        if (child.enc) {
          if (*child.enc != KQClipDescriptor::kBase64Encoding) {
            raise<KQSDKInternalException>("unknown encoding of embedded data");
          }
          if (child.data == nullptr) {
            raise<KQAttrNotFoundException>(KQClipDescriptor::kDataAttribute);
          }
          const long textLength = storedCount(child.encsize, KQClipDescriptor::kEncodedSizeAttribute);
          if (static_cast<size_t>(textLength) > std::strlen(child.data)) {
            raiseBadElement(KQClipDescriptor::kEncodedSizeAttribute, child.encsize->c_str());
          }
          base64_decode_blob(child.data, textLength, size, start, n, wholeElement ? 1 : 0, KQBlobGuid(digest.c_str()),
                             stream, mClip->GetBufferSize());
        } else {
          KQStringBuffer transactionId;
          TransactionFactory::createTransactionID(kReadLabel, TransactionFactory::takeTransactionNumber(),
                                                  transactionId);
          StWorkingCopy working(GetContext(), this, transactionId, KQTagContext::Lending::kValuesOnly);
          KQClipContext* clipContext = mClip->GetContext();
          clipContext->setUsingKQTempStream(0);
          KQBlobGuid blobId(digest.c_str());
          mClip->GetPool()->GetClusterCloud()->readBlob(&stream, clipId, blobId, *clipContext, working.get(), start, n,
                                                        size, wholeElement ? 0 : kCloudReadWindow);
          working.takeBack();
        }
      }
      remaining -= n;
      if (remaining <= 0) {
        break;
      }
      position = end;
    }
    deliver(stream, nullptr, 0, true);
  } catch (KQException& e) {
    e.addTrace("KQTag.blobRead");
    throw;
  }
}

void KQTag::base64_decode_blob(const char* text, long textLength, long, long offset, long length, unsigned char check,
                               KQObjectGuid expected, KQBasicGenericStream& out, int chunk) {
  try {
    if (chunk < 1 || textLength < 0 || offset < 0) {
      // A chunk of no characters would never move on through the text.
      KQSDKInternalException::Throw(__FILE__, __LINE__, "chunk > 0 && textLength >= 0 && offset >= 0");
    }
    StDigest digest;
    if (check) {
      digest.start();
    }
    const size_t bufferSize = static_cast<size_t>(chunk) + 2;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufferSize]);
    if (!buffer) {
      KQOutOfMemException failure(kqtag::kNoMemory);
      failure.addTrace("base64_decode_blob(...)");
      KQ_THROW_LOGGED(failure);
    }
    // Whole groups of four characters that decode into at most the buffer.
    const long chunkChars = (static_cast<long>(chunk) + 2) / 3 * 4;
    const long windowEnd = length < 0 || length > LONG_MAX - offset ? LONG_MAX : offset + length;
    long decoded = 0;
    for (long at = 0; at < textLength; at += chunkChars) {
      const int take = static_cast<int>(std::min(chunkChars, textLength - at));
      int got = 0;
      base64_decode_buffer(text + at, take, buffer.get(), got);
      if (check) {
        digest.update(buffer.get(), got);
      }
      const long chunkStart = decoded;
      decoded += got;
      if (decoded > offset && chunkStart < windowEnd) {
        const long from = std::max(offset, chunkStart) - chunkStart;
        const long to = std::min(decoded, windowEnd) - chunkStart;
        deliver(out, buffer.get() + from, to - from, false);
        if (decoded >= windowEnd) {
          break;
        }
      }
    }
    buffer.reset();
    deliver(out, nullptr, 0, false);
    if (check) {
      char text[StDigest::kTextSize] = {0};
      digest.finish(text);
      if (KQObjectGuid(text) != expected) {
        KQ_THROW_LOGGED(KQBloblIDMismatchException(0));
      }
    }
    if (length >= 0 && decoded < windowEnd) {
      KQInvalidXMLException failure(0);
      failure.SetMessage("embedded data ends after %s of %s bytes",
                         KQStringConversion::toString(static_cast<KQLong>(decoded)),
                         KQStringConversion::toString(static_cast<KQLong>(windowEnd)));
      KQ_THROW_LOGGED(failure);
    }
  } catch (KQException& e) {
    e.addTrace("base64_decode_blob(...)");
    throw;
  }
}

void KQTag::base64_decode_buffer(const char* text, int length, char* out, int& outLength) {
  // Positions of a group: '=' fills one without adding a character, the
  // end of the text ends the last group.
  constexpr int kGroupPositions = 4;
  unsigned char group[kGroupPositions] = {0, 0, 0, 0};
  int positions = 0;
  int counted = 0;
  int written = 0;
  auto flush = [&]() {
    if (counted > 1) {
      for (int k = counted; k < kGroupPositions; ++k) {
        group[k] = 0;
      }
      unsigned char bytes[3];
      KQBase64::decodeblock(group, bytes);
      for (int k = 0; k < counted - 1; ++k) {
        out[written++] = static_cast<char>(bytes[k]);
      }
    }
    positions = 0;
    counted = 0;
  };
  for (int i = 0; i < length; ++i) {
    const char c = text[i];
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      value = c - '0' + 52;
    } else if (c == '+') {
      value = 62;
    } else if (c == '/') {
      value = 63;
    } else if (c == '=') {
      value = -1;
    } else {
      continue;
    }
    if (value >= 0) {
      group[counted++] = static_cast<unsigned char>(value);
    }
    if (++positions == kGroupPositions) {
      flush();
    }
  }
  flush();
  outLength = written;
}

// ---- Rewriting linked blobs ----------------------------------------------------------------

long KQTag::rewriteLinkedBlob(KQBasicGenericStream& stream, KQObjectGuid& id, const char* discriminator, long size,
                              long options, int segment) {
  if (size > INT_MAX) {
    raiseBadElement(KQClipDescriptor::kSizeAttribute, KQStringConversion::toString(static_cast<KQLong>(size)));
  }
  KQStringBuffer refId;
  mClip->GetRefID(refId);
  KQStringBuffer discriminatorText(discriminator == nullptr ? "" : discriminator);
  StWorkingCopy working(GetContext(), this, mTransactionID, KQTagContext::Lending::kWithWrite);
  working.get().setSegmentNumber(segment);
  const long written = mClip->GetPool()->GetClusterCloud()->writeBlob(
      &stream, &refId, &discriminatorText, static_cast<int>(size), options, id, 0, *mClip->GetContext(), working.get(),
      nullptr, nullptr, nullptr);
  working.takeBack();
  return written;
}

void KQTag::restoreBlob(KQBasicGenericStream& stream, long options) {
  checkOpen(false);
  if (!loadBlobData()) {
    raise<KQTagHasNoDataException>();
  }
  if (stream.GetInfo()->mReadFlag == 0) {
    raise<KQWrongStreamException>();
  }
  const bool detecting = (options & kDuplicateDetection) != 0;
  int rewritten = 0;
  ClusterCloud* cloud = mClip->GetPool()->GetClusterCloud();
  StChildWalk walk(mClip->mDataMutex, mNode.get());
  ChildView child;
  while (walk.next(child)) {
    if (!child.blob) {
      continue;
    }
    markStream(stream);
    const KQLong begin = stream.GetStreamPos();
    const long size = storedCount(child.size, KQClipDescriptor::kSizeAttribute);
    KQBlobGuid expected(requiredDigest(child).c_str());
    KQBlobGuid step;
    ClusterInterface* target = cloud->selectClusterForWrite(0, *mClip->GetContext());
    bool marked;
    {
      StCriticalSection guard(target->getClusterMutex());
      marked = target->isField186Seen();
    }
    if (marked) {
      step = expected;
    }
    long written;
    if (child.enc) {
      written = static_cast<long>(stream.calcIDWithChangeMark(step, size));
    } else {
      if (!marked) {
        step.SetDummyID();
      }
      try {
        written = rewriteLinkedBlob(stream, step, expected.GetDiscriminator(), size,
                                    detecting ? kRewriteOptionsDetecting : kRewriteOptions, rewritten++);
      } catch (KQException& e) {
        if (e.getErrorCode() != KQ_DUPLICATE_FILE_ERR || detecting) {
          throw;
        }
        // Without detection asked for, a duplicate means the cluster holds
        // this blob under its id already: it counts as rewritten, and its
        // bytes are passed over for the next element.
        const KQLong consumed = stream.GetStreamPos() - begin;
        char piece[kSkipPiece];
        for (KQLong left = size - consumed; left > 0 && !stream.isAtEOF();) {
          const int got = stream.read(piece, static_cast<int>(std::min<KQLong>(left, kSkipPiece)));
          if (got <= 0) {
            break;
          }
          left -= got;
        }
        continue;
      }
    }
    if (written != size) {
      KQMultiBlobException failure(0);
      failure.SetMessage("Wrong number of bytes written, expected=%s, actual=%s",
                         KQStringConversion::toString(static_cast<KQLong>(size)),
                         KQStringConversion::toString(static_cast<KQLong>(written)));
      KQ_THROW_LOGGED(failure);
    }
    if (step != expected) {
      KQ_THROW_LOGGED(KQMultiBlobException(0));
    }
  }
}

// ---- Existence and purge ---------------------------------------------------------------------

bool KQTag::BlobExists() {
  try {
    checkOpen(false);
    if (!loadBlobData()) {
      raise<KQTagHasNoDataException>();
    }
    KQClipGuid clipId = mClip->GetClipID();
    ClusterCloud* cloud = mClip->GetPool()->GetClusterCloud();
    StChildWalk walk(mClip->mDataMutex, mNode.get());
    ChildView child;
    while (walk.next(child)) {
      if (!child.linked) {
        continue;
      }
      KQBlobGuid blobId(requiredDigest(child).c_str());
      if (!cloud->blobExists(clipId, blobId)) {
        return false;
      }
    }
    return true;
  } catch (KQException& e) {
    e.addTrace("KQTag.blobExists");
    throw;
  }
}

void KQTag::BlobPurge() {
  try {
    try {
      checkOpen(true);
      if (isaEmbeddedBlobTagName(refuseReserved<KQTagReadOnlyException>())) {
        raise<KQNotSupportedException>();
      }
      if (!loadBlobData()) {
        raise<KQTagHasNoDataException>();
      }
      {
        StCriticalSection guard(&mClip->mDataMutex);
        for (KQXMLTag* child = mNode->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
          if (isaEmbeddedBlobTagName(child->GetName())) {
            raise<KQNotSupportedException>("embedded data cannot be purged");
          }
        }
      }
      ClusterCloud* cloud = mClip->GetPool()->GetClusterCloud();
      long purged = 0;
      for (int j = 0;; ++j) {
        std::string digest;
        {
          StCriticalSection guard(&mClip->mDataMutex);
          int seen = 0;
          for (KQXMLTag* child = mNode->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
            const char* md5 =
                isaLinkedBlobTagName(child->GetName())
                    ? child->GetAttributeValue(KQClipDescriptor::kDigestAttribute, static_cast<const char*>(nullptr))
                    : nullptr;
            if (md5 != nullptr && seen++ == j) {
              digest = md5;
              break;
            }
          }
        }
        if (digest.empty()) {
          break;
        }
        KQClipGuid clipId = mClip->GetClipID();
        KQStringBuffer refId;
        mClip->GetRefID(refId);
        KQBlobGuid blobId(digest.c_str());
        purged += cloud->purgeBlob(clipId, blobId, &refId, nullptr, 0);
      }
      if (purged == 0) {
        raise<KQTagHasNoDataException>();
      }
      deleteBlobs();
    } catch (KQException& e) {
      const int code = e.getErrorCode();
      if (code == KQ_TAG_HAS_NO_DATA_ERR || code == KQ_FILE_NOT_STORED_ERR) {
        try {
          deleteBlobs();
        } catch (KQException&) {
          // The purge's own failure is the one the caller needs.
        }
      }
      throw;
    }
  } catch (KQException& e) {
    e.addTrace("KQTag.blobPurge");
    throw;
  }
}

void KQTag::deleteBlobs() {
  if (mNode.isNull() || mClip == nullptr) {
    return;
  }
  // Handles on every child first: deleting one detaches it from its
  // siblings.
  std::vector<KQTag*> children;
  {
    StCriticalSection guard(&mClip->mDataMutex);
    for (KQXMLTag* child = mNode->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
      children.push_back(makeTag(child, -1));
    }
  }
  size_t next = 0;
  try {
    for (; next < children.size(); ++next) {
      deleteBlob(children[next]);
    }
  } catch (...) {
    for (++next; next < children.size(); ++next) {
      children[next]->Close(0, 1);
    }
    throw;
  }
}

bool KQTag::deleteBlob(KQTag* child) {
  const unsigned char saved = child->mBusy;
  child->mBusy = 1;
  std::string name;
  {
    StCriticalSection guard(&mClip->mDataMutex);
    const char* text = child->mNode.isNull() ? nullptr : child->mNode->GetName();
    name = text == nullptr ? "" : text;
  }
  if (isaBlobTagName(name.c_str())) {
    // Delete ends the handle, also when it fails.
    try {
      child->Delete();
    } catch (...) {
      child->Close(0, 1);
      throw;
    }
    return true;
  }
  child->mBusy = saved;
  child->Close(1, 1);
  return false;
}

// ---- Queries -------------------------------------------------------------------------------------

long KQTag::GetBlobSize() {
  try {
    checkOpen(false);
    if (!loadBlobData()) {
      return -1;
    }
    StCriticalSection guard(&mClip->mDataMutex);
    long total = -1;
    for (KQXMLTag* child = mNode->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
      if (!isaBlobTagName(child->GetName())) {
        continue;
      }
      if (total < 0) {
        total = 0;
      }
      const char* size = child->GetAttributeValue(KQClipDescriptor::kSizeAttribute, static_cast<const char*>(nullptr));
      if (size != nullptr) {
        const long value = storedCount(std::optional<std::string>(size), KQClipDescriptor::kSizeAttribute);
        if (value > LONG_MAX - total) {
          raiseBadElement(KQClipDescriptor::kSizeAttribute, size);
        }
        total += value;
      }
    }
    return total;
  } catch (KQException& e) {
    e.addTrace("KQTag.GetBlobSize");
    throw;
  }
}

bool KQTag::hasBlob() {
  checkOpen(false);
  mClip->LoadBlobTags(this);
  StChildWalk walk(mClip->mDataMutex, mNode.get());
  ChildView child;
  while (walk.next(child)) {
    if (child.blob) {
      return true;
    }
  }
  return false;
}

int KQTag::getNumVclipBlobTags(unsigned char lock) {
  if (!lock) {
    return getNumVclipBlobTagsHelper();
  }
  checkOpen(false);
  StCriticalSection guard(&mClip->mDataMutex);
  return getNumVclipBlobTagsHelper();
}

int KQTag::getNumVclipBlobTagsHelper() const { return getNumVclipBlobTags(); }

bool KQTag::getVclipBlobInfo(VClip_Blob_Info_t* records, int count) {
  checkOpen(false);
  if (records == nullptr && count > 0) {
    raise<KQParameterException>();
  }
  StCriticalSection guard(&mClip->mDataMutex);
  int filled = 0;
  for (KQXMLTag* child = mNode->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
    const char* name = child->GetName();
    if (!isaBlobTagName(name)) {
      continue;
    }
    if (filled >= count) {
      // A further blob element than the records have room for.
      return false;
    }
    VClip_Blob_Info_t& record = records[filled++];
    copyField(record.md5, attributeOf(child, KQClipDescriptor::kDigestAttribute));
    copyField(record.size, attributeOf(child, KQClipDescriptor::kSizeAttribute));
    copyField(record.offset, attributeOf(child, KQClipDescriptor::kOffsetAttribute));
    copyField(record.enc, attributeOf(child, KQClipDescriptor::kEncodingAttribute));
    record.embedded = isaEmbeddedBlobTagName(name) ? 1 : 0;
  }
  return filled > 0;
}
