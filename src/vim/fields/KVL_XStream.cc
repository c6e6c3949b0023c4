/*
 * Implements the XStream field's open path and its single-writer claim. open() checks the
 * container's status and, for any mode but readonly, claims the writer slot before the instance is
 * built; the instance is then created at the start or the end of the value. A failed construction
 * or an unknown mode gives the claim back. The instance is counted as open and recorded as the
 * writer only after it exists. closeInstance() releases the claim only for the instance that holds
 * it, uncounts the instance, and tells the caller whether a stand-alone field must now be deleted.
 */
#include "KVL_XStream.h"

#include <cstring>

#include "KVL_XStream_Instance.h"
#include "StCriticalSection.h"
#include "VIM_Exceptions.h"

const char KVL_XStream::READ_ONLY_MODE[] = "readonly";
const char KVL_XStream::WRITE_ONLY_MODE[] = "writeonly";
const char KVL_XStream::APPEND_ONLY_MODE[] = "appendonly";

namespace {

// A null mode never matches. open() therefore treats it as a write mode: it claims the field and
// then ends in the invalid-mode refusal, which drops the claim again.
bool xstreamModeIs(const char* mode, const char* expected) { return mode != nullptr && std::strcmp(mode, expected) == 0; }

}  // namespace

KVL_XStream::KVL_XStream(KVL_FieldContainer* container, std::shared_ptr<KVL_IndirectionObject> containerIndirection,
                         const char* name, const char* mimeType, bool binding, bool readOnly, bool keepOnClose)
    : KVL_Field(name, mimeType, binding, readOnly, nullptr, 0),
      mContainer(container),
      mContainerIndirection(std::move(containerIndirection)),
      mKeepOnClose(keepOnClose),
      mOpenForWrite(false),
      mWriter(nullptr) {}

KVL_XStream::~KVL_XStream() {}

void KVL_XStream::reset() {
  assertNotCorrupted();
  if (isReadOnly()) {
    throw VIMReadOnlyFieldException();
  }
  discardValue();
}

void KVL_XStream::assertNotCorrupted() {
  if (mContainerIndirection) {
    mContainerIndirection->assertParentNotCorrupted();
  }
}

void KVL_XStream::assertNotAbandoned() {
  if (mContainerIndirection) {
    mContainerIndirection->assertParentNotAbandoned();
  }
}

void KVL_XStream::open(const char* mode, int64_t* handle) {
  assertNotCorrupted();
  assertNotAbandoned();
  // Any mode other than exactly readonly takes the writer path first. An unknown mode on a
  // read-only field therefore answers 1014, and one tried while another writer is open answers
  // 1016, before the invalid-mode check is reached.
  const bool reading = xstreamModeIs(mode, READ_ONLY_MODE);
  if (!reading) {
    if (isReadOnly()) {
      throw VIMReadOnlyFieldException();
    }
    // The claim is taken before the instance exists, so two openers racing for write cannot both
    // pass; mWriter stays null until setWriter runs.
    claimWriter();
  }
  KVL_XStream_Instance* instance = nullptr;
  try {
    if (reading) {
      instance = new KVL_XStream_Instance(this, true, 0, kXStreamFromStart);
    } else if (xstreamModeIs(mode, WRITE_ONLY_MODE)) {
      // Truncation comes after the claim, so it cannot cut a value that another writer is still
      // writing. reset() also checks corruption and the read-only state again.
      reset();
      instance = new KVL_XStream_Instance(this, false, 0, kXStreamFromStart);
    } else if (xstreamModeIs(mode, APPEND_ONLY_MODE)) {
      // Append starts at the current size: whence from-end with offset 0 gives base = size, so a
      // 500-byte value puts the position at 500.
      instance = new KVL_XStream_Instance(this, false, 0, kXStreamFromEnd);
    } else {
      throw VIMInvalidStreamModeException();
    }
  } catch (...) {
    // A reader took no claim, so only a writer's failed opening gives one back. The bare rethrow
    // passes the original exception on.
    if (!reading) {
      dropWriterClaim();
    }
    throw;
  }
  // The instance is counted only after it was built, so each instance handed out adds one count
  // and its closeInstance removes exactly that one.
  addOpenInstance();
  if (!reading) {
    setWriter(instance);
  }
  *handle = static_cast<int64_t>(reinterpret_cast<intptr_t>(instance));
}

bool KVL_XStream::isOpenForWrite() const {
  StCriticalSection guard(&mWriterLock);
  return mOpenForWrite;
}

void KVL_XStream::claimWriter() {
  StCriticalSection guard(&mWriterLock);
  if (mOpenForWrite) {
    throw VIMFieldInUseException();
  }
  mOpenForWrite = true;
  mWriter = nullptr;
}

void KVL_XStream::setWriter(const KVL_XStream_Instance* writer) {
  StCriticalSection guard(&mWriterLock);
  mWriter = writer;
}

void KVL_XStream::dropWriterClaim() {
  StCriticalSection guard(&mWriterLock);
  mOpenForWrite = false;
  mWriter = nullptr;
}

bool KVL_XStream::closeInstance(const KVL_XStream_Instance* instance) {
  {
    StCriticalSection guard(&mWriterLock);
    // The instance != nullptr test stops a null close from matching the null mWriter that is held
    // while an opening is still running.
    if (mOpenForWrite && mWriter == instance && instance != nullptr) {
      mOpenForWrite = false;
      mWriter = nullptr;
    }
  }
  const int stillOpen = removeOpenInstance();
  // Example: a stand-alone stream (keepOnClose false) with two instances returns false on the
  // first close (one left) and true on the second (none left). A contained stream always returns
  // false.
  return !mKeepOnClose && stillOpen == 0;
}
