/*
 * Builds a stream whose five steps are callbacks supplied by the application, each called with the
 * stream's KQStreamInfo. A step without a callback falls back to the KQBasicGenericStream
 * behaviour. init rejects a stream with no callbacks at all, and one where only one of the two
 * marker callbacks is given, so marker setting and resetting are either both custom or both
 * default. The userData pointer reaches every callback as mStreamInfo.mUserData.
 */
#include "KQCustomStream.h"

#include <limits.h>

#include "KQError.h"
#include "KQException.h"

KQCustomStream::KQCustomStream(StreamProc prepare, StreamProc complete, StreamProc setMarker, StreamProc resetMarker,
                               StreamProc close, const void* userData)
    : mPrepareProc(prepare),
      mCompleteProc(complete),
      mSetMarkerProc(setMarker),
      mResetMarkerProc(resetMarker),
      mCloseProc(close) {
  // The application's data: the streams library never writes through it.
  mStreamInfo.mUserData = const_cast<void*>(userData);
}

KQCustomStream::~KQCustomStream() {}

// Checked only on the first init. Both failures throw KQParameterException; the all-NULL case
// carries no message of its own.
void KQCustomStream::init() {
  if (!mInited) {
    const char* problem = NULL;
    bool invalid = false;
    if (mPrepareProc == NULL && mCompleteProc == NULL && mSetMarkerProc == NULL && mResetMarkerProc == NULL &&
        mCloseProc == NULL) {
      invalid = true;
    } else if (mSetMarkerProc != NULL && mResetMarkerProc == NULL) {
      problem = "SetMarkerProc defined without ResetMarkerProc\n";
    } else if (mResetMarkerProc != NULL && mSetMarkerProc == NULL) {
      problem = "ResetMarkerProc defined without SetMarkerProc\n";
    }
    if (invalid || problem != NULL) {
      KQParameterException failure(0);
      if (problem != NULL) failure.SetMessage("%s", problem);
      failure.addTrace("KQCustomStream.init");
      KQ_THROW_LOGGED(failure);
    }
  }
  KQBasicGenericStream::init();
}

// A callback returns a long. For example, with a 64-bit long, a return of 4294967296 lies above
// INT_MAX and maps to KQ_STREAM_ERR rather than being cast.
int KQCustomStream::callProc(StreamProc proc) {
  const long status = proc(&mStreamInfo);
  // A result that does not fit a status must not turn into success.
  if (status < INT_MIN || status > INT_MAX) return KQ_STREAM_ERR;
  return static_cast<int>(status);
}

// Each step below calls its callback when one is set and otherwise defers to the base class.
int KQCustomStream::_prepareBuffer() {
  return mPrepareProc != NULL ? callProc(mPrepareProc) : KQBasicGenericStream::_prepareBuffer();
}

int KQCustomStream::_complete() {
  return mCompleteProc != NULL ? callProc(mCompleteProc) : KQBasicGenericStream::_complete();
}

int KQCustomStream::_setMarker() {
  return mSetMarkerProc != NULL ? callProc(mSetMarkerProc) : KQBasicGenericStream::_setMarker();
}

int KQCustomStream::_resetMarker() {
  return mResetMarkerProc != NULL ? callProc(mResetMarkerProc) : KQBasicGenericStream::_resetMarker();
}

int KQCustomStream::_close() { return mCloseProc != NULL ? callProc(mCloseProc) : KQBasicGenericStream::_close(); }
