/*
 * KQCustomStream: a stream whose five callbacks are the application's
 * procedures. Each procedure receives the stream's KQStreamInfo (mUserData
 * is the pointer given at creation) and follows the callback contract of
 * KQBasicGenericStream; a missing procedure behaves as the base default.
 * The base does not record marks for a custom stream: in strict mode the
 * set-marker procedure sets mMarkerPos = mStreamPos itself.
 *
 * A procedure's result is the status: 0 success, -10201 "cannot mark" from
 * the marker procedures; any other value (also one outside 32 bits) is a
 * failure.
 *
 * Thread-safety: none; one thread uses a stream at a time.
 */
#ifndef KQCUSTOMSTREAM_H
#define KQCUSTOMSTREAM_H

#include "KQBasicGenericStream.h"

class KQSTREAMS_API KQCustomStream : public KQBasicGenericStream {
public:
  typedef long (*StreamProc)(KQStreamInfo* info);

  KQCustomStream(StreamProc prepare, StreamProc complete, StreamProc setMarker, StreamProc resetMarker,
                 StreamProc close, const void* userData);

  // Throws KQParameterException without any procedure, or with only one of
  // the two marker procedures.
  virtual void init();

  virtual int _prepareBuffer();
  virtual int _complete();
  virtual int _setMarker();
  virtual int _resetMarker();
  virtual int _close();

protected:
  virtual ~KQCustomStream();

private:
  int callProc(StreamProc proc);

  StreamProc mPrepareProc;
  StreamProc mCompleteProc;
  StreamProc mSetMarkerProc;
  StreamProc mResetMarkerProc;
  StreamProc mCloseProc;
};

#endif
