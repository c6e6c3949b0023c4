/*
 * A stream base class that moves data through one shared KQStreamInfo record by calling
 * overridable callbacks for buffer preparation, completion, marks and close. read and write drive
 * cycles of prepareBuffer then complete: read asks the kind for up to mTransferLen bytes and
 * copies what it offers, and write hands the kind the caller's bytes. In strict mode or with debug
 * tracing, each callback runs between a saved copy of the record and a check of the record
 * afterwards, so that positions, markers and known lengths follow the protocol. init must run
 * before any cycle or mark call, and close ends the object's life by deleting it. Marks let calcID
 * digest a stretch of data and return to where it began.
 */
#include "KQBasicGenericStream.h"

#include <string.h>

#include "KQEmptyReadBound.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQMD5_Router.h"
#include "KQObjectGuid.h"
#include "KQStreams.h"
#include "KQStringConversion.h"
#include "StreamFailure.h"
#include "kqos.h"

namespace {

// Digest text: 27 characters (or more with a library), NUL included.
const int kDigestTextSize = 65;
// The digest update takes a 32-bit count: larger buffers are fed in pieces.
const KQLong kMaxDigestPiece = 1LL << 30;

const char kTransferTooLarge[] = "Transferlen is larger than requested";
const char kTransferWithoutBuffer[] = "Transferlen without buffer";
const char kNegativeTransfer[] = "Transferlen is negative";

// A refused transfer or position: message and one trace line.
KQStreamException streamError(const char* message, const char* trace) {
  KQStreamException e(0);
  e.SetMessage("%s", message);
  e.addTrace("%s", trace);
  return e;
}

// Frees a digest context on every way out.
class StMD5Context {
public:
  // The context is created with the holder and deleted with it, and copying is removed so it is
  // deleted once; callers check get() for null.
  StMD5Context() : mContext(KQMD5_Router::createContext()) {}
  ~StMD5Context() { KQMD5_Router::deleteContext(mContext, false); }
  StMD5Context(const StMD5Context&) = delete;
  StMD5Context& operator=(const StMD5Context&) = delete;
  void* get() const { return mContext; }

private:
  void* mContext;
};

}  // namespace

// mStreamLen -1 marks an unknown length, which turns off the length checks of validation;
// mTransferLen starts at kNoTransferLimit.
KQBasicGenericStream::KQBasicGenericStream()
    : mStrictMode(KQStreams::getStreamStrictMode()),
      mSavedInfo(NULL),
      mValidatedBytes(0),
      mAutoMarker(0),
      mInited(0),
      mDebugLog(1) {
  // Zeroing first makes position, marker, EOF and read flag start at 0.
  kq_memset(&mStreamInfo, 0, sizeof(mStreamInfo));
  mStreamInfo.mVersion = KQ_STREAM_INFO_VERSION;
  mStreamInfo.mUserData = NULL;
  mStreamInfo.mBuffer = NULL;
  mStreamInfo.mStreamLen = -1;
  mStreamInfo.mTransferLen = kNoTransferLimit;
}

KQBasicGenericStream::~KQBasicGenericStream() { kq_free(mSavedInfo); }

void KQBasicGenericStream::init() {
  // A second init is absorbed: the stream is already in use.
  if (mInited) return;
  mInited = 1;
  // A kind that starts in the middle of its data has delivered nothing yet
  // but validation counts from the start.
  if (mStreamInfo.mStreamPos != 0) mValidatedBytes = mStreamInfo.mStreamPos;
}

void KQBasicGenericStream::SetWritable() { mStreamInfo.mReadFlag = 0; }

void KQBasicGenericStream::SetReadable() { mStreamInfo.mReadFlag = 1; }

// The default callbacks succeed and move no data; 0 is success, and any other status is raised as
// a stream error by the callers.
int KQBasicGenericStream::_prepareBuffer() { return 0; }

int KQBasicGenericStream::_complete() { return 0; }

// Without an override marks are unsupported: SetMark turns this into a mark-required exception,
// and resetMarkFrom accepts it only when no move is needed.
int KQBasicGenericStream::_setMarker() { return kMarkNotSupported; }

int KQBasicGenericStream::_resetMarker() { return kMarkNotSupported; }

int KQBasicGenericStream::_close() { return 0; }

unsigned char KQBasicGenericStream::isWriteAllowed() { return 1; }

// Write streams get 0; on a read stream it throws a not-supported exception.
int KQBasicGenericStream::noReadPrepBuffer() {
  if (!mStreamInfo.mReadFlag) return 0;
  KQNotSupportedException e(0);
  e.addTrace("KQBasicGenericStream.noReadPrepBuffer");
  KQ_THROW_LOGGED(e);
}

bool KQBasicGenericStream::isDebugTracing() const { return mDebugLog == 1 && KQLogging::isDebugLogging(); }

bool KQBasicGenericStream::isTracingLines() const {
  // The state text is built only when the line will be written.
  return mDebugLog == 1 && KQLogging::isDebugLogging(KQLogging::LEVEL_DEBUG, KQLogging::STREAM);
}

// Guards every cycle and mark entry point: without init an internal exception is thrown.
void KQBasicGenericStream::requireInited() const {
  if (mInited != 1) KQSDKInternalException::Throw(__FILE__, __LINE__, "mInited == (KQBool)true");
}

// toString allocates with new[], freed here; with a status, it is passed as long before the state
// text, matching the "%ld, %s" of the after-lines.
void KQBasicGenericStream::traceState(const char* format, int status, bool withStatus) {
  char* text = toString();
  const char* safe = KQStringConversion::removePercent(text);
  if (withStatus) {
    KQLogging::Debug(KQLogging::STREAM, format, static_cast<long>(status), safe);
  } else {
    KQLogging::Debug(KQLogging::STREAM, format, safe);
  }
  delete[] text;
}

// The status becomes the exception's code, and this always ends in a throw.
void KQBasicGenericStream::throwCallbackError(const char* what, int status) {
  if (isDebugTracing()) {
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::STREAM, "KQ_STREAM_ERR in %s callback (status=%ld)", what,
                   static_cast<long>(status));
  }
  KQStreamException e(status);
  // A positive status is the system's error of the failed call: its text
  // says what went wrong, where the code's own says only "stream".
  if (status > 0) e.SetMessage("%s", strerror(status));
  KQ_THROW_LOGGED(e);
}

// A copy is taken only in strict mode (exactly 1) or with debug tracing; otherwise false tells
// callers to skip validation. The storage is allocated on first use, reused by later cycles and
// freed in the destructor; failure to allocate throws out-of-memory.
bool KQBasicGenericStream::saveStreamState() {
  if (mStrictMode != 1 && !isDebugTracing()) return false;
  if (mSavedInfo == NULL) {
    mSavedInfo = static_cast<KQStreamInfo*>(kq_malloc(sizeof(KQStreamInfo)));
    if (mSavedInfo == NULL) {
      KQOutOfMemException e(kStreamNoMemory);
      KQ_THROW_LOGGED(e);
    }
  }
  *mSavedInfo = mStreamInfo;
  return true;
}

namespace {

// Position arithmetic of validation: callbacks may leave any value behind, so
// sums wrap instead of overflowing.
bool sumEquals(KQLong a, KQLong b, KQLong expected) {
  return static_cast<unsigned long long>(a) + static_cast<unsigned long long>(b) ==
         static_cast<unsigned long long>(expected);
}

KQLong wrappingAdd(KQLong a, KQLong b) {
  return static_cast<KQLong>(static_cast<unsigned long long>(a) + static_cast<unsigned long long>(b));
}

}  // namespace

// Compares the record after a callback with the copy saved just before it, so saveStreamState must
// have filled mSavedInfo for this same call. Outside strict mode each report returns, so later
// rules are still checked.
void KQBasicGenericStream::validateStreamState(EStreamContext context) {
  const KQStreamInfo& saved = *mSavedInfo;
  const KQStreamInfo& now = mStreamInfo;
  const bool reading = now.mReadFlag == 1;

  if (now.mVersion != saved.mVersion) reportValidationError("mVersion");
  if (now.mReadFlag != saved.mReadFlag) reportValidationError("mReadFlag");
  if (reading && now.mStreamLen != saved.mStreamLen) reportValidationError("mStreamLen");

  switch (context) {
    case ePrepareBufferContext:
      if (reading) {
        // A read prepare must move the position by exactly what it offers: saved position 100 with
        // mTransferLen 40 must leave 140.
        if (!sumEquals(saved.mStreamPos, now.mTransferLen, now.mStreamPos)) {
          reportValidationError("PrepareBufferProc: mStreamPos");
        }
        if (now.mStreamLen != -1) {
          // With a known length, mValidatedBytes sums the bytes offered so far; 60 then 50 against
          // a length of 100 is a byte-count mismatch.
          mValidatedBytes = wrappingAdd(mValidatedBytes, now.mTransferLen);
          if (mValidatedBytes > now.mStreamLen) reportBytecountMismatchError("PrepareBufferProc: mStreamLen");
        }
      }
      if (now.mMarkerPos != saved.mMarkerPos) reportValidationError("PrepareBufferProc: mMarkerPos");
      break;
    case eCompleteContext:
      if (reading) {
        // Completing a read moves nothing, while completing a write advances the position by the
        // bytes taken.
        if (now.mStreamPos != saved.mStreamPos) reportValidationError("CompleteProc: mStreamPos (input)");
      } else if (!sumEquals(saved.mStreamPos, now.mTransferLen, now.mStreamPos)) {
        reportValidationError("CompleteProc: mStreamPos (output)");
      }
      if (now.mMarkerPos != saved.mMarkerPos) reportValidationError("CompleteProc: mMarkerPos");
      break;
    case eSetMarkerContext:
      if (now.mStreamPos != now.mMarkerPos) reportValidationError("SetMarkerProc: mMarkerPos");
      if (now.mStreamPos != saved.mStreamPos) reportValidationError("SetMarkerProc: mStreamPos");
      break;
    case eResetMarkerContext:
      if (now.mStreamPos != now.mMarkerPos) reportValidationError("ResetMarkerProc: mStreamPos");
      if (reading && now.mStreamLen != -1) {
        // A rewind takes the bytes back.
        mValidatedBytes = wrappingAdd(mValidatedBytes, wrappingAdd(now.mStreamPos, -saved.mStreamPos));
      }
      if (now.mMarkerPos != saved.mMarkerPos) reportValidationError("ResetMarkerProc: mMarkerPos");
      break;
    case eCloseContext:
      // At close a read of known length must have delivered exactly that many bytes, unless
      // nothing was counted; the counter is cleared before reporting so it is 0 even when the
      // report throws.
      if (reading && now.mStreamLen != -1 && mValidatedBytes > 0 && mValidatedBytes != now.mStreamLen) {
        mValidatedBytes = 0;
        reportBytecountMismatchError("CloseProc: mStreamLen");
      }
      mValidatedBytes = 0;
      break;
  }
}

namespace {

// A protocol violation: thrown in strict mode, otherwise only a warning (and
// only with debug tracing on).
template <class E>
void reportProtocolError(bool strict, bool tracing, const char* label, const char* text) {
  if (tracing) {
    KQLogging::Log(strict ? KQLogging::LEVEL_ERROR : KQLogging::LEVEL_WARN, KQLogging::STREAM, "%s (%s)", label,
                   KQStringConversion::removePercent(text));
  }
  if (strict) {
    E e(0);
    e.SetMessage("%s", text);
    KQ_THROW_LOGGED(e);
  }
}

}  // namespace

void KQBasicGenericStream::reportValidationError(const char* text) {
  reportProtocolError<KQStreamValidationException>(mStrictMode != 0, isDebugTracing(), "KQ_STREAM_VALIDATION_ERR",
                                                   text);
}

void KQBasicGenericStream::reportBytecountMismatchError(const char* text) {
  reportProtocolError<KQStreamMismatchException>(mStrictMode != 0, isDebugTracing(), "KQ_STREAM_BYTECOUNT_MISMATCH_ERR",
                                                 text);
}

// The state is traced and saved before the callback so the after-line and validation compare
// against it; a nonzero status throws before validation, so a failed callback is never judged on
// the positions it left.
void KQBasicGenericStream::runBufferCallback(const BufferCycle& cycle) {
  const bool tracing = isTracingLines();
  if (tracing) traceState(cycle.beforeLine, 0, false);
  const bool saved = saveStreamState();
  const int status = (this->*cycle.callback)();
  if (tracing) traceState(cycle.afterLine, status, true);
  if (status != 0) throwCallbackError(cycle.name, status);
  if (saved) validateStreamState(cycle.context);
}

KQStreamInfo* KQBasicGenericStream::prepareBuffer() {
  static const BufferCycle kPrepare = {&KQBasicGenericStream::_prepareBuffer, "before prepare %s",
                                       "after prepare, status=%ld, %s", "prepareBuffer", ePrepareBufferContext};
  try {
    requireInited();
    // For writes the buffer and count are cleared, so anything offered comes from the kind in this
    // cycle; reads keep the mTransferLen their caller set as the request.
    if (!mStreamInfo.mReadFlag) {
      mStreamInfo.mBuffer = NULL;
      mStreamInfo.mTransferLen = 0;
    }
    runBufferCallback(kPrepare);
    return &mStreamInfo;
  } catch (KQException& e) {
    e.addTrace("KQBasicGenericStream.prepareBuffer");
    throw;
  }
}

KQStreamInfo* KQBasicGenericStream::complete() {
  static const BufferCycle kComplete = {&KQBasicGenericStream::_complete, "before complete %s",
                                        "after complete, status=%ld, %s", "complete", eCompleteContext};
  try {
    requireInited();
    runBufferCallback(kComplete);
    // A known length grows with the position.
    if (mStreamInfo.mStreamLen >= 0 && mStreamInfo.mStreamLen <= mStreamInfo.mStreamPos) {
      mStreamInfo.mStreamLen = mStreamInfo.mStreamPos;
    }
    // After a read cycle the next request starts unlimited until the caller sets mTransferLen
    // again.
    if (mStreamInfo.mReadFlag == 1) mStreamInfo.mTransferLen = kNoTransferLimit;
    return &mStreamInfo;
  } catch (KQException& e) {
    e.addTrace("KQBasicGenericStream.complete");
    throw;
  }
}

// Checks the kind's offer after prepare: negative, more than requested, or a positive count with
// no buffer each throw a stream exception with the given trace; zero with no buffer passes.
KQLong KQBasicGenericStream::offeredCount(KQLong requested, const char* trace) const {
  const KQLong count = mStreamInfo.mTransferLen;
  if (count < 0) KQ_THROW_LOGGED(streamError(kNegativeTransfer, trace));
  if (count > requested) KQ_THROW_LOGGED(streamError(kTransferTooLarge, trace));
  if (count > 0 && mStreamInfo.mBuffer == NULL) KQ_THROW_LOGGED(streamError(kTransferWithoutBuffer, trace));
  return count;
}

int KQBasicGenericStream::read(void* buf, int n) {
  static const char kTrace[] = "KQBasicGenericStream.read";
  if (buf == NULL || n < 0) {
    KQParameterException e(0);
    e.addTrace(kTrace);
    KQ_THROW_LOGGED(e);
  }
  SetReadable();
  char* out = static_cast<char*>(buf);
  KQLong remaining = n;
  KQLong total = 0;
  for (;;) {
    // Each cycle requests what is left: for n = 100 with 60 then 40 offered, the second request is
    // 40 and the loop ends with total 100.
    mStreamInfo.mTransferLen = remaining;
    prepareBuffer();
    const KQLong count = offeredCount(remaining, kTrace);
    if (count > 0) kq_memcpy(out + total, mStreamInfo.mBuffer, static_cast<size_t>(count));
    total += count;
    // At EOF the loop leaves before complete, so the last cycle's bytes are copied but that cycle
    // is never completed.
    if (mStreamInfo.mEOF) break;
    complete();
    remaining -= count;
    // n = 0 makes one cycle with a zero request, whose offer must be 0, and returns 0.
    if (remaining <= 0) break;
  }
  return static_cast<int>(total);
}

int KQBasicGenericStream::write(const void* data, int n) {
  // Called before the parameter checks; its return value is not used.
  isWriteAllowed();
  if (data == NULL || n < 0) {
    KQParameterException e(0);
    e.addTrace("KQBasicGenericStream.write");
    KQ_THROW_LOGGED(e);
  }
  SetWritable();
  // prepareBuffer clears mBuffer and mTransferLen for writes, so the caller's data is attached
  // only after it.
  prepareBuffer();
  // The kind only reads the caller's bytes.
  mStreamInfo.mBuffer = static_cast<char*>(const_cast<void*>(data));
  mStreamInfo.mTransferLen = n;
  complete();
  // The count the kind left in mTransferLen after complete is returned, which may differ from n.
  return static_cast<int>(mStreamInfo.mTransferLen);
}

void KQBasicGenericStream::SetMark() {
  try {
    requireInited();
    const bool saved = saveStreamState();
    const int status = _setMarker();
    if (status == kMarkNotSupported) {
      KQMarkRequiredException e(0);
      KQ_THROW_LOGGED(e);
    }
    if (status != 0) throwCallbackError("setMarker", status);
    // The marker is moved here only with automatic marking or outside strict mode; otherwise the
    // kind must have set it, which validation checks when enabled.
    if (mAutoMarker == 1 || mStrictMode == 0) mStreamInfo.mMarkerPos = mStreamInfo.mStreamPos;
    if (saved) validateStreamState(eSetMarkerContext);
  } catch (KQException& e) {
    e.addTrace("KQBasicGenericStream.SetMark");
    throw;
  }
}

void KQBasicGenericStream::SetMark(KQLong offset) {
  try {
    requireInited();
    if (offset < 0) {
      KQParameterException e(0);
      e.SetMessage("param negative offset");
      KQ_THROW_LOGGED(e);
    }
    if (offset == 0) {
      reset();
      return;
    }
    const KQLong oldPos = mStreamInfo.mStreamPos;
    const KQLong oldMark = mStreamInfo.mMarkerPos;
    // Marker and position move to the target before the kind is asked to seek: for position 10 and
    // offset 50 the kind sees 50, while the move is validated from 10.
    mStreamInfo.mMarkerPos = offset;
    mStreamInfo.mStreamPos = offset;
    try {
      resetMarkFrom(oldPos);
    } catch (KQException&) {
      // The data did not move: the stream stays where it was.
      mStreamInfo.mMarkerPos = oldMark;
      mStreamInfo.mStreamPos = oldPos;
      throw;
    }
  } catch (KQException& e) {
    e.addTrace("KQBasicGenericStream.SetMark");
    throw;
  }
}

void KQBasicGenericStream::resetMarkFrom(KQLong fromPos) {
  const bool saved = saveStreamState();
  // Validation counts the move from where the data really was.
  if (saved) mSavedInfo->mStreamPos = fromPos;
  const int status = _resetMarker();
  if (status == kMarkNotSupported) {
    // A kind without marks can only "return" to where it already is.
    if (mStreamInfo.mMarkerPos != fromPos) {
      KQMarkRequiredException e(0);
      KQ_THROW_LOGGED(e);
    }
  } else if (status != 0) {
    throwCallbackError("resetMarker", status);
  }
  // On success the position follows the marker and EOF is cleared so reading can resume.
  mStreamInfo.mStreamPos = mStreamInfo.mMarkerPos;
  mStreamInfo.mEOF = 0;
  if (saved) validateStreamState(eResetMarkerContext);
}

void KQBasicGenericStream::resetMark() {
  try {
    requireInited();
    resetMarkFrom(mStreamInfo.mStreamPos);
  } catch (KQException& e) {
    e.addTrace("KQBasicGenericStream.resetMark");
    throw;
  }
}

void KQBasicGenericStream::reset() {
  const KQLong oldMark = mStreamInfo.mMarkerPos;
  // reset rewinds to 0 and leaves the marker there on success; on failure the old marker is put
  // back.
  mStreamInfo.mMarkerPos = 0;
  try {
    resetMark();
  } catch (KQException&) {
    mStreamInfo.mMarkerPos = oldMark;
    throw;
  }
}

void KQBasicGenericStream::close() {
  // There is no init check here. A failing close callback throws and leaves the object alive; past
  // that point the object is deleted whether validation throws or not, so the caller must not
  // touch it afterwards.
  const bool saved = saveStreamState();
  const int status = _close();
  if (status != 0) {
    if (isDebugTracing()) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::STREAM, "KQ_STREAM_ERR in close callback (status=%ld)",
                     static_cast<long>(status));
    }
    KQStreamException e(status);
    e.addTrace("KQBasicGenericStream.close");
    KQ_THROW_LOGGED(e);
  }
  // The kind has released its resources: the stream goes even when the final
  // byte count does not match, so that nothing is released twice.
  try {
    if (saved) validateStreamState(eCloseContext);
  } catch (...) {
    delete this;
    throw;
  }
  delete this;
}

KQLong KQBasicGenericStream::calcIDWithChangeMark(KQObjectGuid& id, KQLong length) {
  static const char kTrace[] = "KQBasicGenericStream.calcIDWithChangeMark";
  if (mStreamInfo.mReadFlag != 1) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mStreamInfo.mReadFlag == (KQBool)true");
  }
  StMD5Context context;
  if (context.get() == NULL) {
    KQOutOfMemException e(0);
    KQ_THROW_LOGGED(e);
  }
  // A negative length digests until EOF.
  KQLong remaining = length < 0 ? kNoTransferLimit : length;
  KQLong total = 0;
  KQEmptyReadBound emptyReads(mStreamInfo.mStreamLen >= 0);
  do {
    mStreamInfo.mTransferLen = remaining;
    prepareBuffer();
    const KQLong count = offeredCount(remaining, kTrace);
    const char* data = mStreamInfo.mBuffer;
    for (KQLong done = 0; done < count;) {
      // Feeding at most 2^30 bytes per update keeps each count within unsigned int: a 3 GiB offer
      // becomes three updates.
      const KQLong piece = count - done < kMaxDigestPiece ? count - done : kMaxDigestPiece;
      KQMD5_Router::update(context.get(), data + done, static_cast<unsigned int>(piece), false);
      done += piece;
    }
    remaining -= count;
    // Unlike read, complete runs even on the cycle that reports EOF.
    complete();
    total += count;
    if (!mStreamInfo.mEOF) emptyReads.count(count);
  } while (!mStreamInfo.mEOF && remaining > 0);

  char text[kDigestTextSize] = {0};
  // The digest text is finished with the id's type character and stored in id; the position is
  // left after the digested bytes.
  KQMD5_Router::complete(context.get(), id.GetTypeChar(), text, kDigestTextSize, false);
  id.SetID(text);
  return total;
}

// The mark brackets the digest so the position returns to where it started; kinds without mark
// support throw from SetMark.
void KQBasicGenericStream::calcID(KQObjectGuid& id, KQLong length) {
  SetMark();
  calcIDWithChangeMark(id, length);
  resetMark();
}

KQLong KQBasicGenericStream::GetStreamPos() const {
  if (mStreamInfo.mStreamPos < 0) {
    KQ_THROW_LOGGED(streamError("Negative position in stream", "KQBasicGenericStream.GetStreamPos"));
  }
  return mStreamInfo.mStreamPos;
}

// The caller owns the returned new[] buffer and frees it with delete[], as traceState does.
char* KQBasicGenericStream::toString() const {
  char* text = new char[kToStringSize];
  kq_snprintf(
      text, kToStringSize, "{buffer=%lx, len=%s, pos=%s, mark=%s, len=%s, eof=%s, read=%s}",
      static_cast<unsigned long>(reinterpret_cast<size_t>(mStreamInfo.mBuffer)),
      KQStringConversion::toString(mStreamInfo.mTransferLen), KQStringConversion::toString(mStreamInfo.mStreamPos),
      KQStringConversion::toString(mStreamInfo.mMarkerPos), KQStringConversion::toString(mStreamInfo.mStreamLen),
      KQStringConversion::toString(mStreamInfo.mEOF), KQStringConversion::toString(mStreamInfo.mReadFlag));
  return text;
}
