// The import side of the package stream: the bytes the application writes
// are buffered and read through the MIME reader part by part; the XML part
// rebuilds the XSet's fields, policies and metadata, each data part the
// bytes of one XStream, and the close checks and completes the import (see
// KVL_XSet_XOPStream.h).
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "KQAPI_Access.h"
#include "KQBase64.h"
#include "KQBasicGenericStream.h"
#include "KQError.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KQXMLReader.h"
#include "KQXMLTag.h"
#include "KVL_XOPLog.h"
#include "KVL_XSet.h"
#include "KVL_XSet_SyntheticMetaFields.h"
#include "KVL_XSet_XOPStream.h"
#include "KVL_XSet_XStream.h"
#include "KVL_XStream.h"
#include "KVL_XSystem.h"
#include "KVL_XUID.h"
#include "StCriticalSection.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"
#include "VIM_Utils.h"
#include "kq_os.h"

const char KVL_XSet_XOPStream::kValidateMD5OnImportField[] = ".vnd.kvlorvala.validate.md5.on.import";

namespace {

using Self = KVL_XSet_XOPStream;

// The input buffer's first size.
const size_t kInitialInputCapacity = 4096;
// The buffer size of the temporary streams parts are collected in.
const unsigned long kTempStreamBufferSize = 16384;
// An XStream's bytes move from the collected part into it in chunks of
// this size; base64 text is decoded in chunks of this many characters.
const size_t kRawChunkSize = 16384;
const size_t kBase64ChunkSize = 12288;
const size_t kBase64GroupSize = 4;
// The longest name, type or value a field of this system holds.
const size_t kMaxImportText = VIM_Interface::kTextSize - 1;
// The most bytes of a string property's value.
const int64_t kMaxStringLength = VIM_Interface::kTextSize;
// A blob id names the digest of its bytes in its first characters.
const size_t kBlobAddressLength = KQAPI_Access::kBlobAddressSize - 1;

const char kXSetPrefix[] = ".xset.";
const char kXSystemPrefix[] = ".xsystem.";
const char kVendorMetaPrefix[] = ".vnd.kvlorvala.meta.";
const char kVendorHiddenPrefix[] = ".vnd.kvlorvala.hidden.";
const char kRetentionPrefix[] = ".xset.retention.";
const char kRetentionListPrefix[] = ".xset.retention.list.";
const char kHoldPrefix[] = ".xset.hold";
const char kHoldField[] = ".xset.hold";
const char kHoldListPrefix[] = ".xset.hold.list.";
const char kManagementPolicyPrefix[] = ".xset.management.policy";
const char kManagementListPrefix[] = ".xsystem.management.policy.list";
const char kAutoDeleteField[] = ".xset.deletion.autodelete";
const char kShredField[] = ".xset.deletion.shred";
const char kAutoDeletePolicy[] = ".xset.deletion.autodelete.policy";
const char kShredPolicy[] = ".xset.deletion.shred.policy";
const char kAccessPolicy[] = ".xset.access.policy";
const char kStoragePolicy[] = ".xset.storage.policy";
const char kEventRetention[] = "event";
const char kBaseRetention[] = "base";
const char kTrueFlagText[] = "true";
const char kFalseText[] = "false";
const char kAppendOnlyMode[] = "appendonly";
const long kInfiniteRetention = -1;

bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

bool holds(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A decimal integer within int64, digits only unless allowSign lets a
// leading '-' stand.
bool parseDecimal(const char* text, bool allowSign, int64_t* value) {
  if (text == nullptr) {
    return false;
  }
  const char first = allowSign && text[0] == '-' ? text[1] : text[0];
  if (first < '0' || first > '9') {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  const long long parsed = strtoll(text, &end, 10);
  if (errno == ERANGE || *end != '\0') {
    return false;
  }
  *value = parsed;
  return true;
}

// A decimal count: digits only, within int64.
bool parseCount(const char* text, int64_t* value) { return parseDecimal(text, false, value); }

// A decimal integer with an optional sign, within int64.
bool parseInteger(const char* text, int64_t* value) { return parseDecimal(text, true, value); }

// The package header as the MIME reader would read it from the bytes at
// hand, run on a reader of its own: whether those bytes hold the header,
// the preamble and the first delimiter whole. The real reader, once it
// meets the end of its input, ends every part for good.
class PackageHeaderProbe : private Mime_XOP::Owner {
public:
  PackageHeaderProbe(const char* data, int64_t size) : mData(data), mSize(size) {}

  bool complete() {
    try {
      Mime_XOP reader(this);
      char* type = nullptr;
      char* contentId = nullptr;
      Mime_XOP::encoding encoding = Mime_XOP::encodingNone;
      char** parameters = reader.mimeParserStart(&type, &encoding, &contentId);
      if (parameters != nullptr) {
        reader.mimeParseMultipart(parameters);
        reader.partReadBoundary();
      }
    } catch (...) {
      // The real reader fails the same way, unless it lacked input.
    }
    return !mDry;
  }

private:
  int64_t streamRead(void* into, int64_t n) override {
    const int64_t count = std::min(n, mSize - mOffset);
    if (count <= 0) {
      mDry = true;
      return 0;
    }
    memcpy(into, mData + mOffset, static_cast<size_t>(count));
    mOffset += count;
    return count;
  }
  bool needToRefill() override { return false; }

  const char* mData;
  int64_t mSize;
  int64_t mOffset = 0;
  bool mDry = false;
};

// Count bytes of stream into buffer, fewer only at its end.
int64_t readUpTo(KQBasicGenericStream& stream, char* buffer, int64_t count) {
  int64_t got = 0;
  while (got < count) {
    const int read = stream.read(buffer + got, static_cast<int>(count - got));
    if (read <= 0) {
      break;
    }
    got += read;
  }
  return got;
}

std::string textOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The clips' own times, which the XSet's times are read from. An import
// takes them only in the core's own datetime text: another text would
// stand in the clip as given and come back from an export in another form,
// which its import could not take. The range is not the import's to judge:
// a new clip carries a time before 1970, which the core does not read,
// until its first write, and so does an XSet imported without its clips'
// times.
const char* const kClipTimeItems[] = {"creation.date", "modification.date"};

// Whether name is the vendor field of a clip's own time.
bool isClipTimeItem(const std::string& name) {
  for (const char* prefix :
       {KVL_XSet_SyntheticMetaFields::kStandardBindingPrefix, KVL_XSet_SyntheticMetaFields::kStandardNonbindingPrefix}) {
    for (const char* item : kClipTimeItems) {
      if (startsWith(name, prefix) && name.compare(strlen(prefix), std::string::npos, item) == 0) {
        return true;
      }
    }
  }
  return false;
}

// The type a clip's "type" item must hold for name when name is that item
// of the binding or the nonbinding clip, else null. An XSet opens only from
// clips of these types: an import that wrote another would commit an XSet
// that never opens again.
const char* clipTypeItemValue(const std::string& name) {
  if (name == std::string(KVL_XSet_SyntheticMetaFields::kStandardBindingPrefix) + KVL_XSet::kClipTypeItem) {
    return KVL_XSet::kBindingClipType;
  }
  if (name == std::string(KVL_XSet_SyntheticMetaFields::kStandardNonbindingPrefix) + KVL_XSet::kClipTypeItem) {
    return KVL_XSet::kNonbindingClipType;
  }
  return nullptr;
}

}  // namespace

// ---- buffers and the MIME reader's source ----

void KVL_XSet_XOPStream::TempStreamCloser::operator()(KQBasicGenericStream* stream) const noexcept {
  try {
    KQAPI_Access::KQStream_SetStrictMode(stream, false);
    KQAPI_Access::KQStream_Close(stream);
  } catch (...) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet_XOPStream] A temporary stream was not closed");
  }
}

void KVL_XSet_XOPStream::initialize_import_buffers() {
  StXOPTrace trace("initializeImportBuffers");
  mMime.reset(new Mime_XOP(this));
  if (mInput.size() < kInitialInputCapacity) {
    mInput.resize(kInitialInputCapacity);
  }
  mReadOffset = 0;
  mFill = 0;
  mClosing = false;
  mHeaderScanDone = 0;
  mState = kPackageHeaders;
}

int64_t KVL_XSet_XOPStream::streamRead(void* into, int64_t n) {
  const int64_t count = std::min(n, unconsumed());
  if (count <= 0) {
    return 0;
  }
  memcpy(into, mInput.data() + mReadOffset, static_cast<size_t>(count));
  mReadOffset += count;
  return count;
}

bool KVL_XSet_XOPStream::needToRefill() { return unconsumed() < kImportReserve && !mClosing; }

void KVL_XSet_XOPStream::markCorrupt() {
  mCorrupt.store(true);
  mXSet->getContext()->markCorrupt(true);
}

void KVL_XSet_XOPStream::failCorrupt(const char* where) {
  markCorrupt();
  xopFail<VIMXStreamCorruptException>(where);
}

void KVL_XSet_XOPStream::passFileSystemFailure(KQException& failure) {
  if (failure.getErrorCode() == KQ_FILESYS_ERR) {
    KQAPI_Access::throwFileSystemFailure(failure);
  }
}

// ---- writing ----

int64_t KVL_XSet_XOPStream::write(const char* data, int64_t length) {
  StCriticalSection guard(&mStateLock);
  assertNotClosedWithoutLock();
  assertNotCorrupted();
  assertNotAbandoned();
  if (mExportFlag || mXSet->getContext()->exportStreamOpen) {
    xopFail<VIMInvalidStreamModeException>("write");
  }
  if (length <= 0 || data == nullptr) {
    xopFail<VIMInvalidParamException>("write 1");
  }
  assertWriteOnlyMode();
  if (mState == kEnd) {
    return 0;
  }
  // The unconsumed bytes go to the front first, so that the buffer only
  // grows by what this write brings beyond the room left.
  const int64_t kept = unconsumed();
  if (mReadOffset > 0) {
    memmove(mInput.data(), mInput.data() + mReadOffset, static_cast<size_t>(kept));
    mReadOffset = 0;
    mFill = kept;
  }
  if (static_cast<uint64_t>(length) > mInput.size() - static_cast<uint64_t>(mFill)) {
    try {
      mInput.resize(static_cast<size_t>(mFill + length));
    } catch (const std::bad_alloc&) {
      // The buffered bytes stay; the same write may be tried again.
      xopFail<VIMOutOfMemoryException>("write 2");
    } catch (const std::length_error&) {
      xopFail<VIMOutOfMemoryException>("write 2");
    }
  }
  memcpy(mInput.data() + mFill, data, static_cast<size_t>(length));
  mFill += length;
  try {
    processImportState();
  } catch (const VIM_Exception&) {
    // What was read of the package so far is in the XSet: nothing of it
    // may be committed, and the stream cannot go on from where it failed.
    markCorrupt();
    throw;
  } catch (const std::bad_alloc&) {
    markCorrupt();
    xopFail<VIMOutOfMemoryException>("processImportState");
  } catch (KQException& e) {
    markCorrupt();
    passFileSystemFailure(e);
    xopFail<VIMXStreamCorruptException>("processImportState");
  } catch (...) {
    failCorrupt("processImportState");
  }
  mPosition += length;
  return length;
}

void KVL_XSet_XOPStream::processImportState() {
  for (;;) {
    if (mState == kEnd) {
      // Whatever follows the final delimiter is no part of the package.
      mReadOffset = 0;
      mFill = 0;
      return;
    }
    if (!mClosing && unconsumed() < kImportReserve) {
      return;
    }
    switch (mState) {
      case kPackageHeaders:
        if (!packageHeaderBuffered()) {
          return;
        }
        readPackageHeader();
        break;
      case kDescriptionHeaders:
        if (!headerBlockBuffered()) {
          return;
        }
        readDescriptionHeaders();
        break;
      case kDescription:
        collectDescription();
        break;
      case kDescriptionBase64:
        // Not read by this system; failing beats waiting for nothing.
        xopFail<VIMInvalidParamException>("processImportState 5");
      case kSkipPart:
        collectSkippedPart();
        break;
      case kNextPart:
        // The delimiter is read at once, so that the package's end is
        // seen however many bytes follow it; the next part's headers only
        // once they are buffered whole.
        if (!mPartBoundaryRead) {
          if (mMime->partReadBoundary() == Mime_XOP::kMultipartEnded) {
            // A package whose input ended before its final delimiter was
            // cut short, wherever the cut fell; it is never taken as whole.
            if (!mMime->finalDelimiterRead()) {
              failCorrupt("processImportState - no final delimiter");
            }
            mState = kEnd;
            break;
          }
          mPartBoundaryRead = true;
        }
        if (!headerBlockBuffered()) {
          return;
        }
        mPartBoundaryRead = false;
        readNextPart();
        break;
      case kPartBinary:
      case kPartBase64:
        collectXStreamPart();
        break;
      default:
        xopFail<VIMInvalidParamException>("processImportState 14");
    }
    // A part paused for more input leaves fewer than the reserve; every
    // other step moves on.
  }
}

bool KVL_XSet_XOPStream::packageHeaderBuffered() {
  if (mClosing || unconsumed() >= kMaxPackageHeaderBytes) {
    return true;
  }
  // Nothing was read yet: the buffer holds the package from its start.
  if (unconsumed() < mHeaderScanDone) {
    return false;
  }
  if (PackageHeaderProbe(mInput.data() + mReadOffset, unconsumed()).complete()) {
    mHeaderScanDone = 0;
    return true;
  }
  // Tried again once the buffer has doubled, so that a long preamble is
  // not read over and over.
  mHeaderScanDone = 2 * unconsumed();
  return false;
}

// The reader's window may hold the start of the block; every buffered byte
// lies after it. So an empty line anywhere in the buffer ends the block at
// the latest there.
bool KVL_XSet_XOPStream::headerBlockBuffered() {
  if (mClosing || unconsumed() >= kHeaderBlockReach) {
    mHeaderScanDone = 0;
    return true;
  }
  const char* base = mInput.data() + mReadOffset;
  const int64_t size = unconsumed();
  for (int64_t i = std::max<int64_t>(0, mHeaderScanDone - 2); i + 1 < size; ++i) {
    if (base[i] == '\n' && (base[i + 1] == '\n' || (base[i + 1] == '\r' && i + 2 < size && base[i + 2] == '\n'))) {
      mHeaderScanDone = 0;
      return true;
    }
  }
  mHeaderScanDone = size;
  return false;
}

void KVL_XSet_XOPStream::readPackageHeader() {
  char* type = nullptr;
  char* contentId = nullptr;
  Mime_XOP::encoding encoding = Mime_XOP::encodingNone;
  char** parameters = mMime->mimeParserStart(&type, &encoding, &contentId);
  if (parameters == nullptr) {
    failCorrupt("processImportState 2");
  }
  mMime->mimeParseMultipart(parameters);
  if (mMime->partReadBoundary() == Mime_XOP::kMultipartEnded) {
    failCorrupt("processImportState 1");
  }
  mState = kDescriptionHeaders;
}

KVL_XSet_XOPStream::TempStream KVL_XSet_XOPStream::openTempStream(const char* failureLog) {
  TempStream stream(KQAPI_Access::KQStream_CreateTemporaryFile(kTempStreamBufferSize));
  if (!stream) {
    xopFail<VIMInvalidParamException>(failureLog);
  }
  return stream;
}

void KVL_XSet_XOPStream::readDescriptionHeaders() {
  char* type = nullptr;
  char* contentId = nullptr;
  Mime_XOP::encoding encoding = Mime_XOP::encodingNone;
  mMime->mimeParserStart(&type, &encoding, &contentId);
  mTempStream = openTempStream("processImportState 3");
  mState = encoding == Mime_XOP::encodingBase64 ? kDescriptionBase64 : kDescription;
}

void KVL_XSet_XOPStream::collectDescription() {
  if (!mTempStream) {
    xopFail<VIMInvalidParamException>("processImportState 4");
  }
  const int collected = mMime->fromEncodingNone(mTempStream.get());
  if (mTempStream->GetStreamPos() > kMaxDescriptionBytes) {
    failCorrupt("processImportState - description too long");
  }
  if (collected == Mime_XOP::kNeedMoreInput) {
    return;
  }
  TempStream description = std::move(mTempStream);
  description->reset();
  mDescriptionRead = true;
  parseDescriptionXML(*description);
  description.reset();
  mState = kNextPart;
  mHasNonbindingData = hasNonBindingData();
  importMeta();
}

void KVL_XSet_XOPStream::collectSkippedPart() {
  if (!mTempStream) {
    mTempStream = openTempStream("processImportState 13");
  }
  if (mMime->fromEncodingNone(mTempStream.get()) == Mime_XOP::kNeedMoreInput) {
    return;
  }
  mTempStream.reset();
  mState = kNextPart;
}

void KVL_XSet_XOPStream::readNextPart() {
  char* type = nullptr;
  char* contentIdText = nullptr;
  Mime_XOP::encoding encoding = Mime_XOP::encodingNone;
  mMime->mimeParserStart(&type, &encoding, &contentIdText);
  std::string contentId = textOf(contentIdText);
  while (!contentId.empty() && (contentId.back() == '\r' || contentId.back() == '\n')) {
    contentId.pop_back();
  }
  if (contentId == KVL_XSet_XOPStream::kTocContentId) {
    mState = kSkipPart;
    return;
  }
  int64_t index = -1;
  for (size_t i = 0; i < mDescriptions.size(); ++i) {
    const KVL_Field_Description_t& description = *mDescriptions[i];
    // A property has no include: its content id is empty, and so may be a
    // part's, which then names nothing.
    if (!description.contentId.empty() && description.contentId == contentId) {
      index = static_cast<int64_t>(i);
      break;
    }
  }
  if (index < 0 || mDescriptions[static_cast<size_t>(index)]->imported) {
    xopFail<VIMInvalidParamException>("processImportState 6");
  }
  importPropertiesUpTo(static_cast<size_t>(index));
  mImportXStreamIndex = index;
  mBase64SpillOverSize = 0;
  mState = encoding == Mime_XOP::encodingBase64 ? kPartBase64 : kPartBinary;
}

// ---- XStream data ----

void KVL_XSet_XOPStream::collectXStreamPart() {
  if (!mTempStream) {
    mTempStream = openTempStream("processImportState 8");
  }
  if (mMime->fromEncodingNone(mTempStream.get()) == Mime_XOP::kNeedMoreInput) {
    return;
  }
  TempStream part = std::move(mTempStream);
  part->reset();
  KVL_Field_Description_t& description = *mDescriptions[static_cast<size_t>(mImportXStreamIndex)];
  if (mState == kPartBinary) {
    writeXStreamSegments(description, *part);
  } else {
    // Decoded whole first: a segment's bytes are then digested and written
    // from the same place, however the text was cut.
    TempStream raw = openTempStream("processImportState 8");
    std::vector<char> text(kBase64ChunkSize + kBase64GroupSize);
    std::vector<unsigned char> bytes(kBase64ChunkSize);
    size_t carried = 0;
    for (;;) {
      const int64_t read = readUpTo(*part, text.data() + carried, static_cast<int64_t>(kBase64ChunkSize));
      // Only whole groups of the alphabet's characters are decoded; white
      // space between them is dropped here, padding kept for the decoder.
      size_t count = 0;
      for (size_t i = 0; i < carried + static_cast<size_t>(read); ++i) {
        const char c = text[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
          text[count++] = c;
        }
      }
      const size_t whole = read == 0 ? count : count - count % kBase64GroupSize;
      if (read == 0 && whole % kBase64GroupSize != 0) {
        failCorrupt("processImportState 10");
      }
      int length = 0;
      KQBase64::decode(text.data(), static_cast<int>(whole), bytes.data(), static_cast<int>(bytes.size()), &length);
      if (length > 0 && raw->write(bytes.data(), length) != length) {
        failCorrupt("processImportState 11");
      }
      carried = count - whole;
      memmove(text.data(), text.data() + whole, carried);
      if (read == 0) {
        break;
      }
    }
    part.reset();
    raw->reset();
    writeXStreamSegments(description, *raw);
  }
  description.imported = true;
  mImportXStreamIndex = -1;
  mState = kNextPart;
}

// One blob segment per annotation, each stored under the address the
// package recorded for it once its bytes proved to have that address.
void KVL_XSet_XOPStream::writeXStreamSegments(KVL_Field_Description_t& description, KQBasicGenericStream& raw) {
  const std::string& name = description.name;
  int64_t handle = 0;
  mXSet->createXStreamHelper(name.c_str(), description.binding, description.type.c_str(), &handle, true);
  KVL_XStream_Instance* xstream = reinterpret_cast<KVL_XStream_Instance*>(static_cast<intptr_t>(handle));
  bool guidSet = false;
  // On a failure, the recorded address goes first: what the XStream's
  // close would link of a segment cut short must not be stored under it.
  auto giveUp = [&]() noexcept {
    if (guidSet) {
      try {
        setBlobGUID(name, "");
      } catch (...) {
        KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                       "[KVL_XSet_XOPStream] The recorded address of \"%s\" stayed set",
                       VIM_Utils::adjustPercentStringForLogging(name.c_str()));
      }
    }
    if (xstream != nullptr) {
      try {
        xstream->abandon();
      } catch (...) {
      }
      try {
        xstream->close();
      } catch (...) {
        KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet_XOPStream] An imported XStream was not closed");
      }
    }
  };
  try {
    const KVL_XSet_XStream* fieldStream = dynamic_cast<KVL_XSet_XStream*>(xstream);
    const int64_t segmentSize =
        fieldStream != nullptr ? fieldStream->getSegmentSize() : KVL_XSet_XStream::kDefaultSegmentSize;
    const bool annotated = mVendorDataSeen && !description.embedded;
    const size_t annotations = annotated ? description.blobs.size() : 0;
    std::vector<char> buffer(kRawChunkSize);
    int64_t written = 0;
    bool more = true;
    size_t blobIndex = 0;
    while (more && written < description.length) {
      int64_t target = description.length;
      std::string guid;
      if (blobIndex < annotations) {
        const VClip_Blob_Info_t& blob = description.blobs[blobIndex++];
        if (blob.md5[0] == '\0') {
          // No address was recorded: the rest is one blob the core names.
          blobIndex = annotations;
        } else {
          int64_t size = 0;
          if (!parseCount(blob.size, &size) || size <= 0 || size > description.length - written) {
            failCorrupt("processImportState 12");
          }
          target = written + size;
          // A blob larger than this system's segment would be linked in
          // pieces, each under the whole blob's address: such a blob is
          // stored under the address the core gives it.
          if (size <= segmentSize) {
            guid = blob.md5;
          }
          const int64_t start = raw.GetStreamPos();
          void* digest = KQAPI_Access::KQDigest_Start();
          int64_t digested = 0;
          try {
            while (digested < size) {
              const int64_t got =
                  readUpTo(raw, buffer.data(), std::min<int64_t>(static_cast<int64_t>(buffer.size()), size - digested));
              if (got == 0) {
                break;
              }
              KQAPI_Access::KQDigest_Update(digest, buffer.data(), got);
              digested += got;
            }
          } catch (...) {
            KQAPI_Access::KQDigest_Discard(digest);
            throw;
          }
          char address[KQAPI_Access::kBlobAddressSize] = {};
          KQAPI_Access::KQDigest_Finish(digest, address);
          // The digest gives a whole address, which carries the blob kind,
          // or an empty one; the id's first characters must be exactly it.
          if (digested != size || strncmp(address, blob.md5, kBlobAddressLength) != 0) {
            failCorrupt("setBlobGUID");
          }
          raw.SetMark(start);
        }
      }
      if (!guid.empty()) {
        setBlobGUID(name, guid.c_str());
        guidSet = true;
      }
      while (written < target) {
        const int64_t count =
            readUpTo(raw, buffer.data(), std::min<int64_t>(static_cast<int64_t>(buffer.size()), target - written));
        if (count == 0) {
          more = false;
          break;
        }
        if (xstream->write(buffer.data(), count) != count) {
          failCorrupt("processImportState 11");
        }
        written += count;
      }
      KVL_XStream_Instance* closing = xstream;
      xstream = nullptr;
      try {
        closing->close();
      } catch (...) {
        xstream = closing;
        throw;
      }
      if (guidSet) {
        setBlobGUID(name, "");
        guidSet = false;
      }
      if (more && written < description.length) {
        handle = 0;
        mXSet->openXStreamHelper(name.c_str(), kAppendOnlyMode, &handle, true);
        xstream = reinterpret_cast<KVL_XStream_Instance*>(static_cast<intptr_t>(handle));
      }
    }
    if (xstream != nullptr) {
      // An empty XStream: made, and closed without a write.
      KVL_XStream_Instance* closing = xstream;
      xstream = nullptr;
      try {
        closing->close();
      } catch (...) {
        xstream = closing;
        throw;
      }
    }
    if (written != description.length || raw.GetStreamPos() != raw.GetLength()) {
      failCorrupt("processImportState 12");
    }
  } catch (...) {
    giveUp();
    throw;
  }
}

void KVL_XSet_XOPStream::setBlobGUID(const std::string& name, const char* guid) {
  StXOPTrace trace("setBlobGUID", "Start");
  mXSet->setFieldImportGuid(name.c_str(), guid);
}

// ---- the description ----

bool KVL_XSet_XOPStream::isTagName(KQXMLTag* tag, const char* name) {
  if (tag == nullptr) {
    return false;
  }
  const char* own = tag->GetName();
  if (own == nullptr) {
    return false;
  }
  if (strcmp(own, name) == 0) {
    return true;
  }
  const char* colon = strchr(own, ':');
  return colon != nullptr && strcmp(colon + 1, name) == 0;
}

void KVL_XSet_XOPStream::assertName(KQXMLTag* tag, const char* name) {
  if (!isTagName(tag, name)) {
    failCorrupt("assertName");
  }
}

KQXMLTag* KVL_XSet_XOPStream::firstChildNamed(KQXMLTag* parent, const char* name) {
  for (KQXMLTag* child = parent != nullptr ? parent->GetFirstChild() : nullptr; child != nullptr;
       child = child->GetNextSibling()) {
    if (isTagName(child, name)) {
      return child;
    }
  }
  return nullptr;
}

bool KVL_XSet_XOPStream::getBoolean(const char* value) {
  if (value == nullptr || strcmp(value, kFalseText) == 0) {
    return false;
  }
  if (strcmp(value, kTrueFlagText) == 0) {
    return true;
  }
  failCorrupt("getBoolean");
}

void KVL_XSet_XOPStream::parseDescriptionXML(KQBasicGenericStream& stream) {
  StXOPTrace trace("parseDescriptionXML");
  KQXMLReader reader(stream);
  KQXMLTagPtr root;
  try {
    root = reader.parseAll();
  } catch (KQException&) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                   "[KVL_XSet_XOPStream] Exception Caught from ParseAll in parseDescriptionXML.");
    failCorrupt("parseDescriptionXML");
  }
  assertName(root.get(), "hml");
  KQXMLTag* xsets = root.get()->GetFirstChild();
  assertName(xsets, "xsets");
  KQXMLTag* policies = firstChildNamed(xsets, "policies");
  assertName(policies, "policies");
  for (KQXMLTag* policy = policies->GetFirstChild(); policy != nullptr; policy = policy->GetNextSibling()) {
    assertName(policy, "policy");
    addPolicyDescription(policy);
  }
  matchPolicies();
  KQXMLTag* xset = firstChildNamed(xsets, "xset");
  assertName(xset, "xset");
  KQXMLTag* properties = firstChildNamed(xset, "properties");
  assertName(properties, "properties");
  for (KQXMLTag* property = properties->GetFirstChild(); property != nullptr; property = property->GetNextSibling()) {
    assertName(property, "property");
    addPropertyFieldDescription(property);
  }
  if (KQXMLTag* xstreams = firstChildNamed(xset, "xstreams")) {
    for (KQXMLTag* xstream = xstreams->GetFirstChild(); xstream != nullptr; xstream = xstream->GetNextSibling()) {
      assertName(xstream, "xstream");
      importXStreamDescription(xstream);
    }
  }
}

namespace {

// A required attribute's text; the XML library's failure when it is missing.
std::string requiredAttribute(KQXMLTag* tag, const char* name) { return textOf(tag->GetAttributeValue(name, 1)); }

}  // namespace

void KVL_XSet_XOPStream::addPolicyDescription(KQXMLTag* policyTag) {
  if (policyTag == nullptr) {
    xopFail<VIMInvalidParamException>("addPolicyDescription");
  }
  KQXMLTag* value = firstChildNamed(policyTag, "value");
  assertName(value, "value");
  std::unique_ptr<KVL_Policy_Struct> policy(new KVL_Policy_Struct());
  policy->name = requiredAttribute(policyTag, "name");
  policy->type = requiredAttribute(policyTag, "type");
  policy->binding = getBoolean(requiredAttribute(policyTag, "binding").c_str());
  policy->readOnly = getBoolean(requiredAttribute(policyTag, "readOnly").c_str());
  policy->length = kq_atoi(requiredAttribute(policyTag, "length").c_str());
  policy->value = textOf(value->GetText());
  policy->level = 0;
  for (KQXMLTag* child = policyTag->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
    if (!isTagName(child, "property")) {
      continue;
    }
    KQXMLTag* propertyValue = child->GetFirstChild();
    assertName(propertyValue, "value");
    std::unique_ptr<KVL_Policy_Struct> property(new KVL_Policy_Struct());
    property->name = requiredAttribute(child, "name");
    property->type = requiredAttribute(child, "type");
    property->binding = getBoolean(requiredAttribute(child, "binding").c_str());
    property->readOnly = getBoolean(requiredAttribute(child, "readOnly").c_str());
    property->length = kq_atoi(requiredAttribute(child, "length").c_str());
    property->value = textOf(propertyValue->GetText());
    property->level = 1;
    policy->properties.push_back(std::move(property));
  }
  mPolicies.push_back(std::move(policy));
}

void KVL_XSet_XOPStream::matchPolicies() {
  StXOPTrace trace("matchPolicies");
  for (const std::unique_ptr<KVL_Policy_Struct>& policy : mPolicies) {
    char local[VIM_Interface::kTextSize] = {};
    try {
      mXSet->getXSystem()->getString(policy->name.c_str(), local);
      policy->matched = true;
      policy->localValue = local;
    } catch (const VIM_Exception&) {
      policy->matched = false;
      policy->localValue.clear();
    }
  }
}

void KVL_XSet_XOPStream::placeDescription(std::unique_ptr<KVL_Field_Description_t> description, bool bySequence) {
  if (bySequence) {
    const size_t position = static_cast<size_t>(std::max<int64_t>(description->seqNo, 0));
    if (position < mDescriptions.size()) {
      mDescriptions.insert(mDescriptions.begin() + static_cast<std::ptrdiff_t>(position), std::move(description));
      return;
    }
  }
  mDescriptions.push_back(std::move(description));
}

void KVL_XSet_XOPStream::addPropertyFieldDescription(KQXMLTag* property) {
  KQXMLTag* value = firstChildNamed(property, "value");
  assertName(value, "value");
  std::unique_ptr<KVL_Field_Description_t> description(new KVL_Field_Description_t());
  description->readOnly = getBoolean(requiredAttribute(property, "readOnly").c_str());
  description->binding = getBoolean(requiredAttribute(property, "binding").c_str());
  description->type = requiredAttribute(property, "type");
  description->name = requiredAttribute(property, "name");
  description->length = kq_atoi(requiredAttribute(property, "length").c_str());
  description->value = textOf(value->GetText());
  if (description->name.size() > kMaxImportText || description->type.size() > kMaxImportText ||
      description->value.size() > kMaxImportText) {
    failCorrupt("addPropertyFieldDescription");
  }
  const char* seqNo = property->GetAttributeValue("kvlannotations:seqno", static_cast<unsigned char>(0));
  if (seqNo != nullptr) {
    description->seqNo = kq_atoi(seqNo);
  }
  if (seqNo != nullptr && mDescriptions.empty()) {
    mVendorDataSeen = true;
  }
  if (mVendorDataSeen && seqNo == nullptr) {
    markCorrupt();
    throw VIMXStreamCorruptException();
  }
  placeDescription(std::move(description), mVendorDataSeen);
}

void KVL_XSet_XOPStream::importXStreamDescription(KQXMLTag* xstream) {
  KQXMLTag* include = firstChildNamed(xstream, "Include");
  assertName(include, "Include");
  KQXMLTag* annotation = firstChildNamed(xstream, "kvlannotation");
  std::unique_ptr<KVL_Field_Description_t> description(new KVL_Field_Description_t());
  description->readOnly = getBoolean(requiredAttribute(xstream, "readOnly").c_str());
  description->binding = getBoolean(requiredAttribute(xstream, "binding").c_str());
  description->type = requiredAttribute(xstream, "type");
  description->name = requiredAttribute(xstream, "name");
  if (description->name.size() > kMaxImportText || description->type.size() > kMaxImportText) {
    failCorrupt("importXStreamDescription");
  }
  const std::string length = requiredAttribute(xstream, "length");
  if (!parseCount(length.c_str(), &description->length)) {
    failCorrupt("importXStreamDescription");
  }
  // The export describes a field of such a name as a policy, which no
  // XStream can be.
  if (isPolicyField(description->name.c_str())) {
    xopFail<VIMInvalidParamException>("importXStreamDescription - named as a policy");
  }
  const char* seqNo = xstream->GetAttributeValue("kvlannotations:seqno", static_cast<unsigned char>(0));
  if (seqNo != nullptr) {
    description->seqNo = kq_atoi(seqNo);
  }
  if (annotation != nullptr && mVendorDataSeen) {
    description->embedded = getBoolean(annotation->GetAttributeValue("kvlannotations:embedded", static_cast<unsigned char>(0)));
    for (KQXMLTag* blobTag = annotation->GetFirstChild(); blobTag != nullptr; blobTag = blobTag->GetNextSibling()) {
      assertName(blobTag, "kvlblobannotation");
      VClip_Blob_Info_t blob{};
      const std::string guid = requiredAttribute(blobTag, "kvlannotations:blobguid");
      const std::string offset = requiredAttribute(blobTag, "kvlannotations:offset");
      const std::string size = requiredAttribute(blobTag, "kvlannotations:length");
      // The id goes onto the stored blob's tag, which keeps no more than
      // kImportGuidLength characters: a longer one would be cut silently.
      if (guid.size() > static_cast<size_t>(KQXMLTag::kImportGuidLength) || guid.size() >= sizeof blob.md5 ||
          offset.size() >= sizeof blob.offset || size.size() >= sizeof blob.size) {
        failCorrupt("importXStreamDescription");
      }
      memcpy(blob.md5, guid.c_str(), guid.size() + 1);
      memcpy(blob.offset, offset.c_str(), offset.size() + 1);
      memcpy(blob.size, size.c_str(), size.size() + 1);
      description->blobs.push_back(blob);
    }
  } else if (mVendorDataSeen) {
    failCorrupt("importXStreamDescription 1");
  }
  const std::string href = requiredAttribute(include, "href");
  if (href.compare(0, strlen(CID_PREFIX), CID_PREFIX) != 0) {
    xopFail<VIMInvalidParamException>("importXStreamDescription 2");
  }
  description->contentId = href.substr(strlen(CID_PREFIX));
  if (description->contentId.empty()) {
    failCorrupt("importXStreamDescription");
  }
  const bool bySequence = mVendorDataSeen && description->seqNo >= 0;
  placeDescription(std::move(description), bySequence);
}

bool KVL_XSet_XOPStream::hasNonBindingData() const {
  for (const std::unique_ptr<KVL_Field_Description_t>& description : mDescriptions) {
    const std::string& name = description->name;
    if (!description->binding && !startsWith(name, kXSetPrefix) && !startsWith(name, kXSystemPrefix) &&
        !holds(name, ".hidden.nonbinding.clipid")) {
      return true;
    }
  }
  for (const std::unique_ptr<KVL_Policy_Struct>& policy : mPolicies) {
    if (!policy->binding && !startsWith(policy->name, kXSystemPrefix) && !startsWith(policy->name, kXSetPrefix)) {
      return true;
    }
  }
  return false;
}

void KVL_XSet_XOPStream::importMeta() {
  if (!mVendorDataSeen) {
    return;
  }
  StXOPTrace trace("importMeta");
  KQAPI_Access::KQClip_ClearMetaData(mXSet->getClipByBinding(true));
  if (mHasNonbindingData) {
    KQAPI_Access::KQClip_ClearMetaData(mXSet->getClipByBinding(false));
  }
  for (const std::unique_ptr<KVL_Field_Description_t>& description : mDescriptions) {
    if (startsWith(description->name, kVendorMetaPrefix)) {
      importProperty(*description);
    }
  }
}

// ---- properties ----

void KVL_XSet_XOPStream::importPropertiesUpTo(size_t end) {
  for (; mCounter < static_cast<int64_t>(std::min(end, mDescriptions.size())); ++mCounter) {
    importProperty(*mDescriptions[static_cast<size_t>(mCounter)]);
  }
}

void KVL_XSet_XOPStream::importProperty(KVL_Field_Description_t& description) {
  if (KQLogging::isDebugLogging(KQLogging::LEVEL_DEBUG, KQLogging::APP)) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet_XOPStream] Begin importProperty %s",
                   VIM_Utils::adjustPercentStringForLogging(description.name.c_str()));
  }
  if (description.imported || importManagementProperty(description)) {
    return;
  }
  const std::string& name = description.name;
  const char* n = name.c_str();
  const std::string& value = description.value;
  const bool binding = description.binding;
  bool created = false;
  if (name == ".xset.time.xuid" || name == ".xset.time.creation" || name == ".xset.time.commit" ||
      name == ".xset.time.access" || name == ".xset.time.residency") {
    char time[VIM_Status::kXamTextSize] = {};
    memcpy(time, value.c_str(), std::min(value.size(), sizeof time - 1));
    const bool datetime = VIM_Utils::isValidDatetime(time);
    VIM_Utils::convertToOrvalaDatetime(&time);
    if (!datetime || !VIM_Utils::isCoreDatetime(time)) {
      failCorrupt("importProperty - not a datetime");
    }
    if (name == ".xset.time.creation" && !mCreationDateSeen) {
      KQAPI_Access::KQClip_SetCreationTime(mXSet->getClipByBinding(true), time);
      if (mHasNonbindingData) {
        KQAPI_Access::KQClip_SetCreationTime(mXSet->getClipByBinding(false), time);
      }
    } else if (name == ".xset.time.commit" && !mModificationDateSeen) {
      KQAPI_Access::KQClip_SetModificationTime(mXSet->getClipByBinding(true), time);
      if (mHasNonbindingData) {
        KQAPI_Access::KQClip_SetModificationTime(mXSet->getClipByBinding(false), time);
      }
    } else if (name == ".xset.time.xuid") {
      KQAPI_Access::KQClip_SetModificationTime(mXSet->getClipByBinding(true), time);
    }
    description.imported = true;
    return;
  }
  const bool vendorMeta = startsWith(name, kVendorMetaPrefix);
  if (vendorMeta || startsWith(name, kVendorHiddenPrefix)) {
    // A clip's recorded id is the id its commit stores it under: one no
    // cluster takes would fail that commit, after the import said yes.
    // "NULL" (or nothing) stands for an XSet without a nonbinding clip.
    if (holds(name, ".nonbinding.clipid")) {
      if (!value.empty() && value != KVL_XSet::sNullAttribValue &&
          !KQAPI_Access::KQClipID_IsWellFormed(value.c_str())) {
        failCorrupt("importProperty - not a clip id");
      }
      mNonbindingClipID = value;
    } else if (holds(name, ".binding.clipid")) {
      if (!KQAPI_Access::KQClipID_IsWellFormed(value.c_str())) {
        failCorrupt("importProperty - not a clip id");
      }
      mBindingClipID = value;
    } else {
      if (isClipTimeItem(name) && !VIM_Utils::isCoreDatetime(value.c_str())) {
        failCorrupt("importProperty - not a datetime");
      }
      const char* clipType = clipTypeItemValue(name);
      if (clipType != nullptr && value != clipType) {
        failCorrupt("importProperty - not the clip's type");
      }
      mXSet->createStringHelper(n, binding, value.c_str(), true);
      if (holds(name, ".creation.date")) {
        mCreationDateSeen = true;
      }
      if (holds(name, ".modification.date")) {
        mModificationDateSeen = true;
      }
    }
    description.imported = true;
    return;
  }
  if (isPolicyField(n)) {
    assertDescribableAsPolicy(description);
  }
  const std::string& type = description.type;
  if (type == kXamMimeBoolean) {
    if (description.length != 1) {
      failCorrupt("importProperty 1");
    }
    mXSet->createBooleanHelper(n, binding, getBoolean(value.c_str()));
    created = true;
  } else if (type == kXamMimeInt) {
    if (description.length != 8) {
      failCorrupt("importProperty 2");
    }
    int64_t number = 0;
    if (!parseInteger(value.c_str(), &number)) {
      failCorrupt("importProperty 2");
    }
    mXSet->createIntHelper(n, binding, number, true);
    created = true;
  } else if (type == kXamMimeDouble) {
    if (description.length != 8) {
      failCorrupt("importProperty 3");
    }
    mXSet->createDoubleHelper(n, binding, strtod(value.c_str(), nullptr));
    created = true;
  } else if (type == kXamMimeString) {
    if (description.length != static_cast<int64_t>(value.size()) || description.length > kMaxStringLength) {
      failCorrupt("importProperty 4");
    }
    mXSet->createStringHelper(n, binding, value.c_str(), true);
    created = true;
  } else if (type == kXamMimeDatetime) {
    mXSet->createImportedDatetimeHelper(n, binding, value.c_str(), description.length);
    created = true;
  } else if (type == kXamMimeXUID) {
    if (description.length < 9 || description.length > KVL_XUID::kXUIDSize) {
      failCorrupt("importProperty 5");
    }
    char xuid[KVL_XUID::kXUIDSize] = {};
    KVL_XUID::toBinaryXUIDFormat(value.c_str(), xuid);
    const bool own = name == ".xset.xuid";
    if (own) {
      mImportedXUIDBytes.assign(xuid, xuid + sizeof xuid);
    }
    mXSet->createXUIDHelper(n, own ? true : binding, xuid);
    created = true;
  }
  if (!created) {
    // An XStream: its data part imports it.
    return;
  }
  description.imported = true;
  if (description.readOnly && !vendorMeta && !startsWith(name, kXSetPrefix)) {
    mXSet->setFieldReadOnlyStateHelper(n, true);
  }
  if (KQLogging::isDebugLogging(KQLogging::LEVEL_DEBUG, KQLogging::APP)) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_XSet_XOPStream] End importProperty");
  }
}

// ---- policies ----

// Such a field would commit, and its XSet never export again.
void KVL_XSet_XOPStream::assertDescribableAsPolicy(const KVL_Field_Description_t& description) {
  KVL_Policy_Struct policy;
  policy.name = description.name;
  policy.value = description.value;
  try {
    if (description.type != kXamMimeString) {
      throw VIMInvalidParamException();
    }
    policyElement(policy);
  } catch (const VIMOutOfMemoryException&) {
    throw;
  } catch (const VIM_Exception&) {
    xopFail<VIMInvalidParamException>("importProperty - a policy this system cannot describe");
  }
}

void KVL_XSet_XOPStream::getPolicyValue(const std::string& value, const std::string& name, std::string& localValue,
                                        std::string& exported) {
  StXOPTrace trace("getPolicyValue", "Start");
  localValue.clear();
  exported.clear();
  const bool management = startsWith(name, kManagementPolicyPrefix);
  for (const std::unique_ptr<KVL_Policy_Struct>& policy : mPolicies) {
    if (policy->value != value) {
      continue;
    }
    if (management) {
      if (startsWith(policy->name, kManagementListPrefix)) {
        localValue = policy->localValue;
        return;
      }
      continue;
    }
    for (const std::unique_ptr<KVL_Policy_Struct>& property : policy->properties) {
      if (property->name == name) {
        exported = property->value;
        localValue = policy->localValue;
        return;
      }
    }
  }
}

bool KVL_XSet_XOPStream::importManagementProperty(KVL_Field_Description_t& description) {
  const std::string& name = description.name;
  if (startsWith(name, kRetentionPrefix) && !holds(name, ".policy")) {
    return true;
  }
  if (startsWith(name, kHoldPrefix)) {
    return true;
  }
  if (name == kAutoDeleteField || name == kShredField) {
    StXOPTrace trace("importManagementProperty", "Start");
    if (description.value == kTrueFlagText && description.binding) {
      xopFail<VIMInvalidParamException>("importManagementProperty 1");
    }
    description.value = kFalseText;
    description.imported = true;
    return true;
  }
  const bool retentionPolicy = startsWith(name, kRetentionPrefix);
  const bool management = startsWith(name, kManagementPolicyPrefix);
  if (!(retentionPolicy || management || name == kAutoDeletePolicy || name == kShredPolicy || name == kAccessPolicy ||
        name == kStoragePolicy)) {
    return false;
  }
  StXOPTrace trace("importManagementProperty", "Start");
  std::string localValue;
  std::string exported;
  getPolicyValue(description.value, name, localValue, exported);
  if (!localValue.empty()) {
    description.value = localValue;
  } else {
    if (description.binding && !exported.empty()) {
      mXSet->markImportedPolicyValueInvalid(false, name == kAutoDeletePolicy, name == kShredPolicy);
    }
    const std::string fallback = ".xsystem" + policyKind(name) + ".list.default";
    char local[VIM_Interface::kTextSize] = {};
    try {
      mXSet->getXSystem()->getString(fallback.substr(0, kMaxImportText).c_str(), local);
      description.value = local;
    } catch (const VIM_Exception&) {
      description.value.clear();
      description.imported = true;
    }
  }
  description.length = static_cast<int64_t>(description.value.size());
  if (retentionPolicy && !description.value.empty() && holds(name, ".duration.")) {
    bool invalid = false;
    const std::string local = getDuration(description.value.c_str());
    if (local.empty()) {
      if (description.binding) {
        mXSet->markImportedPolicyValueInvalid(true, false, false);
        invalid = true;
      } else {
        description.value.clear();
        description.length = 0;
      }
    }
    if (!invalid && !description.value.empty()) {
      errno = 0;
      const long long recorded = strtoll(exported.c_str(), nullptr, 10);
      const bool overflow = errno == ERANGE;
      if (overflow || std::to_string(recorded) != local) {
        if (description.binding) {
          mXSet->markImportedPolicyValueInvalid(true, false, false);
        } else {
          description.value.clear();
          description.length = 0;
        }
      }
    }
  }
  if (description.value.empty()) {
    // Nothing to apply: a value the importing system cannot give.
    if (!retentionPolicy) {
      description.imported = true;
    }
    return true;
  }
  if (!management) {
    // Retention policies go with their retention group at the close; the
    // others are not applied by this system.
    if (!retentionPolicy) {
      description.imported = true;
    }
    return true;
  }
  if (description.value != KQAPI_Access::sCapability_ATTR_KQ_RETENTION_DEFAULT) {
    mXSet->applyManagementPolicy(description.binding, description.value.c_str());
  }
  description.imported = true;
  return true;
}

std::string KVL_XSet_XOPStream::getRetentionId(const std::string& name) {
  if (startsWith(name, kRetentionListPrefix)) {
    const std::string rest = name.substr(strlen(kRetentionListPrefix));
    return rest.substr(0, rest.find('.'));
  }
  if (startsWith(name, kRetentionPrefix) &&
      (holds(name, ".enabled") || holds(name, ".duration") || holds(name, ".starttime"))) {
    const std::string rest = name.substr(strlen(kRetentionPrefix));
    return rest.substr(0, rest.find('.'));
  }
  return std::string();
}

void KVL_XSet_XOPStream::importRetentionProperty(size_t index) {
  StXOPTrace trace("importRetentionProperty");
  const std::string group = getRetentionId(mDescriptions[index]->name);
  if (group.empty()) {
    return;
  }
  const std::string listName = kRetentionListPrefix + group;
  const std::string prefix = kRetentionPrefix + group;
  const std::string enabledName = prefix + ".enabled";
  const std::string startName = prefix + ".starttime";
  const std::string durationName = prefix + ".duration";
  const std::string policyName = durationName + ".policy";
  KVL_Field_Description_t* list = nullptr;
  KVL_Field_Description_t* enabled = nullptr;
  KVL_Field_Description_t* start = nullptr;
  KVL_Field_Description_t* duration = nullptr;
  KVL_Field_Description_t* policy = nullptr;
  const size_t kGroupMembers = 5;
  size_t found = 0;
  for (size_t i = index; i < mDescriptions.size() && found < kGroupMembers; ++i) {
    KVL_Field_Description_t* d = mDescriptions[i].get();
    KVL_Field_Description_t** slot = d->name == listName       ? &list
                                     : d->name == enabledName  ? &enabled
                                     : d->name == startName    ? &start
                                     : d->name == durationName ? &duration
                                     : d->name == policyName   ? &policy
                                                               : nullptr;
    if (slot != nullptr && *slot == nullptr) {
      *slot = d;
      ++found;
    }
  }
  if (group == kBaseRetention) {
    if (list == nullptr || enabled == nullptr || start == nullptr || (duration == nullptr && policy == nullptr)) {
      mCorrupt.store(true);
      xopFail<VIMInvalidParamException>("importRetentionProperty 1");
    }
    // A negative duration but infinity stands for the exporting pool's
    // default, which a new XSet here has already: its own pool's.
    const long base = duration != nullptr ? kq_atoi(duration->value.c_str()) : 0;
    if (duration != nullptr && (base >= 0 || base == kInfiniteRetention)) {
      mXSet->setBaseRetention(duration->binding, base);
    }
    if (policy != nullptr && holds(policy->name, ".base.") && !policy->value.empty()) {
      mXSet->applyBaseRetentionPolicyHelper(policy->binding, policy->value.c_str(), true);
    }
  } else if (group == kEventRetention) {
    if (list == nullptr) {
      mCorrupt.store(true);
      xopFail<VIMInvalidParamException>("importRetentionProperty 1");
    }
    mXSet->createRetention(list->binding, kEventRetention);
    if (enabled != nullptr) {
      mXSet->setRetentionEnabledFlag(kEventRetention, enabled->binding, getBoolean(enabled->value.c_str()));
    }
    if (duration != nullptr) {
      mXSet->setRetentionDuration(kEventRetention, duration->binding, kq_atoi(duration->value.c_str()));
    }
    if (policy != nullptr && holds(policy->name, ".event.") && !policy->value.empty()) {
      mXSet->applyRetentionDurationPolicyHelper(kEventRetention, policy->binding, policy->value.c_str(), true);
    }
    if (start != nullptr) {
      mXSet->setRetentionStarttimeDuringImport(kEventRetention, start->binding, start->value.c_str());
    }
    mXSet->getPolicyManager()->applyEventRetentionState();
  } else {
    for (KVL_Field_Description_t* member : {list, enabled, start, duration, policy}) {
      if (member != nullptr && member->binding) {
        mCorrupt.store(true);
        xopFail<VIMInvalidParamException>("importRetentionProperty 2");
      }
    }
  }
  for (KVL_Field_Description_t* member : {list, enabled, start, duration, policy}) {
    if (member != nullptr) {
      member->imported = true;
    }
  }
}

void KVL_XSet_XOPStream::importHoldProperty(KVL_Field_Description_t& description) {
  StXOPTrace trace("importHoldProperty");
  if (description.name == kHoldField) {
    mHoldValue = getBoolean(description.value.c_str());
    description.imported = true;
  } else if (startsWith(description.name, kHoldListPrefix)) {
    mXSet->hold(description.name.c_str() + strlen(kHoldListPrefix));
    mHoldApplied = true;
    description.imported = true;
  }
}

void KVL_XSet_XOPStream::verifyMD5OnClip(KQClip* clip) {
  StXOPTrace trace("verifyMD5OnClip");
  TempStream stream(KQAPI_Access::KQStream_CreateTemporaryFile(kTempStreamBufferSize));
  if (!stream) {
    throw VIMOutOfMemoryException();
  }
  KQAPI_Access::KQClip_RawRead(clip, stream.get());
  stream->reset();
  stream->SetReadable();
  char address[KVL_XSet::kClipIDSize] = {};
  KQAPI_Access::KQStream_CalcClipID(stream.get(), -1, address);
  KQStringBuffer guid;
  KQAPI_Access::KQClip_GetImportGuid(clip, guid);
  const char* recorded = guid.toStringConst() != nullptr ? guid.toStringConst() : "";
  if (address[0] != '\0' && strncmp(recorded, address, strlen(address)) == 0) {
    return;
  }
  KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet_XOPStream exception] verifyMD5OnClip");
  bool validate = true;
  mXSet->getXSystem()->getBoolean(kValidateMD5OnImportField, &validate);
  if (validate) {
    markCorrupt();
    throw VIMXStreamCorruptException();
  }
}

// ---- closing ----

void KVL_XSet_XOPStream::finishImportFailure(const char* where, const VIM_Exception* cause) {
  freeBuffersIfAny();
  mCorrupt.store(true);
  mXSet->endXOPStream(true);
  if (cause != nullptr && cause->getStatus() == VIMFileSystemException::kStatus) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet_XOPStream exception] %s", where);
    throw *cause;
  }
  xopFail<VIMXStreamCorruptException>(where);
}

// Everything the package holds beyond its parts, in an order that checks
// before it writes: the properties after the last data part, the recorded
// clip ids, the retention groups, the hold value against the hold list,
// every description imported, the clips' descriptors against their ids,
// and only then the holds, recorded on the binding clip for the commit to
// store under the package's id.
void KVL_XSet_XOPStream::completeImportSteps() {
  if (mState != kEnd) {
    mClosing = true;
    processImportState();
  }
  if (mState != kEnd) {
    throw VIMXStreamCorruptException();
  }
  importPropertiesUpTo(mDescriptions.size());
  if (mVendorDataSeen) {
    KQAPI_Access::KQClip_SetImportGuid(mXSet->getClipByBinding(true), mBindingClipID.c_str());
    mBindingGuidSet = true;
    if (!mNonbindingClipID.empty() && mNonbindingClipID != KVL_XSet::sNullAttribValue) {
      KQAPI_Access::KQClip_SetImportGuid(mXSet->getClipByBinding(false), mNonbindingClipID.c_str());
      mNonbindingGuidSet = true;
    }
  }
  for (size_t i = 0; i < mDescriptions.size(); ++i) {
    if (!mDescriptions[i]->imported && startsWith(mDescriptions[i]->name, kRetentionPrefix)) {
      importRetentionProperty(i);
    }
  }
  bool holdListed = false;
  for (const std::unique_ptr<KVL_Field_Description_t>& description : mDescriptions) {
    if (description->imported) {
      continue;
    }
    if (description->name == kHoldField) {
      importHoldProperty(*description);
    } else if (startsWith(description->name, kHoldListPrefix)) {
      holdListed = true;
    } else {
      throw VIMXStreamCorruptException();
    }
  }
  if (mHoldValue != holdListed) {
    throw VIMXStreamCorruptException();
  }
  if (!mImportedXUIDBytes.empty()) {
    const KVL_XUID imported(mImportedXUIDBytes.data(), false);
    mXSet->setImportedXUID(&imported);
  }
  if (mVendorDataSeen) {
    mXSet->setKVLMetaReady(true);
    try {
      verifyMD5OnClip(mXSet->getClipByBinding(true));
      if (mNonbindingGuidSet) {
        verifyMD5OnClip(mXSet->getClipByBinding(false));
      }
    } catch (...) {
      mXSet->setImportedXUID(nullptr);
      mXSet->setKVLMetaReady(false);
      throw;
    }
  } else {
    mXSet->setExternalMetaReady(true);
  }
  try {
    for (const std::unique_ptr<KVL_Field_Description_t>& description : mDescriptions) {
      if (!description->imported) {
        importHoldProperty(*description);
      }
    }
  } catch (...) {
    mXSet->setImportedXUID(nullptr);
    throw;
  }
  if (mHoldValue != mHoldApplied) {
    mXSet->setImportedXUID(nullptr);
    throw VIMXStreamCorruptException();
  }
}

void KVL_XSet_XOPStream::closeImport() {
  bool changed = false;
  {
    StCriticalSection guard(&mStateLock);
    if (mAbandonedByCaller.load()) {
      // An import given up after it began to fill the XSet leaves a part
      // of a package there, which no commit may store.
      changed = mDescriptionRead;
      freeBuffersIfAny();
    } else {
      if (mState == kPackageHeaders || mState == kDescriptionHeaders) {
        finishImportFailure("close");
      }
      try {
        try {
          completeImportSteps();
        } catch (KQException& e) {
          passFileSystemFailure(e);
          throw;
        }
      } catch (const VIM_Exception& e) {
        KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_XSet_XOPStream] The import failed (status %d)",
                       e.getStatus());
        finishImportFailure("close", &e);
      } catch (...) {
        finishImportFailure("close");
      }
      freeBuffersIfAny();
    }
  }
  mXSet->endXOPStream(changed);
  KVL_XStream_Instance::close();
}
