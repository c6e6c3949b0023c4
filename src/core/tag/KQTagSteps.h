// Helpers of the tag's own code, shared by its source files: the refusal
// without a message, the guard of a tag's busy marker, the mark set on a
// caller's stream, the working copy of an element's context for one cluster
// call, and the digest of one pass over data.
//
// Thread-safety: the busy marker belongs to the handle's own thread, as the
// guard does.
#ifndef KQTAGSTEPS_H
#define KQTAGSTEPS_H

#include "KQBasicGenericStream.h"
#include "KQError.h"
#include "KQException.h"
#include "KQMD5_Router.h"
#include "KQObjectGuid.h"
#include "KQTag.h"
#include "KQTagContext.h"

namespace kqtag {

// System error of the tag's out-of-memory refusals (a stream the setter
// refuses, a decode buffer that cannot be had).
inline constexpr int kNoMemory = 12;

// Raises E with system error 0 and, when given, the message.
template <class E>
[[noreturn]] void raise(const char* message = nullptr) {
  E failure(0);
  if (message != nullptr) {
    failure.SetMessage("%s", message);
  }
  KQ_THROW_LOGGED(failure);
}

// Keeps and restores a tag's busy marker around an internal step.
class StBusy {
public:
  explicit StBusy(unsigned char& marker) : mMarker(marker), mSaved(marker) { mMarker = 1; }
  ~StBusy() { mMarker = mSaved; }
  StBusy(const StBusy&) = delete;
  StBusy& operator=(const StBusy&) = delete;

private:
  unsigned char& mMarker;
  unsigned char mSaved;
};

// Marks the stream so that a retried transfer can return to here. A stream
// that cannot mark is still used; only the failures of the stream itself
// pass on.
inline void markStream(KQBasicGenericStream& stream) {
  try {
    stream.SetMark();
  } catch (KQException& e) {
    const int code = e.getErrorCode();
    if (code == KQ_STREAM_ERR || code == KQ_STREAM_BYTECOUNT_MISMATCH_ERR || code == KQ_STREAM_VALIDATION_ERR) {
      throw;
    }
  }
}

// A working copy of an element's context for one call into the cluster
// layer (KQTagContext::lendTo). Without an element context the copy is a new
// context of the tag and nothing is taken back. takeBack only after the call
// returned: a failed call leaves the copy to be destroyed with what it holds.
class StWorkingCopy {
public:
  StWorkingCopy(KQTagContext* element, const KQTag* tag, KQStringBuffer& transactionID, KQTagContext::Lending lending)
      : mElement(element), mCopy(tag, transactionID), mLending(lending) {
    if (mElement != nullptr) {
      mElement->lendTo(mCopy, transactionID, mLending);
    }
  }
  StWorkingCopy(const StWorkingCopy&) = delete;
  StWorkingCopy& operator=(const StWorkingCopy&) = delete;

  KQTagContext& get() { return mCopy; }
  void takeBack() {
    if (mElement != nullptr) {
      mElement->takeBack(mCopy, mLending);
    }
  }

private:
  KQTagContext* mElement;
  KQTagContext mCopy;
  KQTagContext::Lending mLending;
};

// An MD5 context of the digest router for one pass over data, freed on every
// path.
class StDigest {
public:
  // Room for the digest text with its type character and a NUL.
  static constexpr int kTextSize = KQObjectGuid::kMaxIDLength + 1;

  StDigest() = default;
  ~StDigest() {
    if (mContext != nullptr) {
      KQMD5_Router::deleteContext(mContext, false);
    }
  }
  StDigest(const StDigest&) = delete;
  StDigest& operator=(const StDigest&) = delete;

  // KQOutOfMemException when the router makes no context.
  void start() {
    mContext = KQMD5_Router::createContext();
    if (mContext == nullptr) {
      KQ_THROW_LOGGED(KQOutOfMemException(0));
    }
  }
  void update(const char* data, long length) {
    if (length > 0) {
      KQMD5_Router::update(mContext, data, static_cast<unsigned int>(length), false);
    }
  }
  // The digest text with its type character.
  void finish(char (&text)[kTextSize]) { KQMD5_Router::complete(mContext, 'x', text, kTextSize, false); }

private:
  void* mContext = nullptr;
};

}  // namespace kqtag

#endif
