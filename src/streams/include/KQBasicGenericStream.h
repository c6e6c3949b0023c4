/*
 * KQBasicGenericStream: the byte stream every blob, clip descriptor and
 * application data source or sink travels through. A caller asks for a buffer
 * (prepareBuffer), uses or fills it, and hands it back (complete); each kind
 * fills the five protected callbacks. The base adds marks (rewind points),
 * content-address calculation (calcID), a strict mode that checks every
 * callback against the protocol, debug tracing and uniform errors
 * (KQException tree).
 *
 * Ownership: streams are created on the heap by KQStreams, initialised with
 * init() and destroyed only by close(). Buffers a read stream offers belong
 * to the stream and stay valid until the next complete(); buffers handed
 * over for writing belong to the caller.
 *
 * Positions, lengths and counts are 64-bit (KQLong) everywhere.
 *
 * Thread-safety: none; one thread uses a stream at a time.
 */
#ifndef KQBASICGENERICSTREAM_H
#define KQBASICGENERICSTREAM_H

#include "KQLong.h"
#include "KQStreamInfo.h"
#include "KQStreamsExport.h"

class KQObjectGuid;

class KQSTREAMS_API KQBasicGenericStream {
public:
  // What validateStreamState checks: the callback that just ran.
  enum EStreamContext {
    ePrepareBufferContext = 1,
    eCompleteContext = 2,
    eSetMarkerContext = 3,
    eResetMarkerContext = 4,
    eCloseContext = 5
  };

  // mTransferLen before a read prepare when the caller sets no limit.
  static constexpr KQLong kNoTransferLimit = 9223372036854775807LL;
  // Callback status: the kind cannot mark (KQ_OPERATION_REQUIRES_MARK).
  static constexpr int kMarkNotSupported = -10201;
  // Size of the text toString hands out.
  static constexpr int kToStringSize = 512;

  KQBasicGenericStream();

  // Kinds open their resources here, then call the base. A second call is
  // absorbed and changes nothing.
  virtual void init();
  virtual void SetWritable();
  virtual void SetReadable();

  // Copies up to n bytes into buf; the count copied. Switches the stream to
  // reading first.
  int read(void* buf, int n);
  // Hands n bytes to the stream in one prepare/complete cycle; the count the
  // stream consumed. Switches the stream to writing first. data stays the
  // caller's.
  int write(const void* data, int n);
  // One callback cycle each, with validation, tracing and errors; the
  // stream's own record.
  KQStreamInfo* prepareBuffer();
  KQStreamInfo* complete();

  // Marks the current position.
  void SetMark();
  // Moves the stream to the absolute position offset (0: rewinds).
  void SetMark(KQLong offset);
  // Returns to the mark.
  void resetMark();
  // Rewinds to the start.
  void reset();
  // Releases the kind's resources and destroys the stream. When the kind's
  // close fails the exception leaves and the stream stays alive.
  void close();

  // Content address of the next length bytes (all remaining when negative),
  // with id's kind letter; the position is left unchanged. Needs a read
  // stream that can mark.
  void calcID(KQObjectGuid& id, KQLong length);
  // The same without the mark: the position moves. The bytes digested.
  KQLong calcIDWithChangeMark(KQObjectGuid& id, KQLong length);

  KQStreamInfo* GetInfo() { return &mStreamInfo; }
  // 0 silences this stream's debug tracing (and, with strict mode off, its
  // state saving): for writers that make many small writes.
  void SetDebugLog(unsigned char on) { mDebugLog = on; }
  // Throws KQStreamException "Negative position in stream" for a negative
  // position.
  KQLong GetStreamPos() const;
  KQLong GetLength() const { return mStreamInfo.mStreamLen; }
  KQLong GetMarker() const { return mStreamInfo.mMarkerPos; }
  unsigned char isAtEOF() const { return mStreamInfo.mEOF; }
  // Strict mode is copied from KQStreams at construction. A caller that
  // abandons a stream part-way clears it first, so that close releases the
  // stream without checking its byte count.
  unsigned char isStrictMode() const { return mStrictMode; }
  void setStrictMode(unsigned char strict) { mStrictMode = strict; }
  // The state as text in a kToStringSize buffer from new[]; the caller
  // releases it with delete[].
  char* toString() const;

  KQBasicGenericStream(const KQBasicGenericStream&) = delete;
  KQBasicGenericStream& operator=(const KQBasicGenericStream&) = delete;

protected:
  // Kind callbacks. Status 0 is success; kMarkNotSupported only from the two
  // marker callbacks; any other value becomes the system error of a
  // KQStreamException.
  virtual int _prepareBuffer();
  virtual int _complete();
  virtual int _setMarker();
  virtual int _resetMarker();
  virtual int _close();
  // Kinds that forbid writing throw here.
  virtual unsigned char isWriteAllowed();
  // Only close() destroys a stream.
  virtual ~KQBasicGenericStream();

  // A _prepareBuffer for kinds that can only be written: 0 while writing,
  // KQNotSupportedException while reading.
  int noReadPrepBuffer();
  int noErrProc() { return 0; }

  // Debug tracing is on for this stream.
  bool isDebugTracing() const;
  // Copies mStreamInfo aside when strict mode or debug tracing asks for it;
  // true when it did.
  bool saveStreamState();
  void validateStreamState(EStreamContext context);
  // Throw in strict mode (KQStreamValidationException /
  // KQStreamMismatchException, message = text); otherwise a logged warning.
  void reportValidationError(const char* text);
  void reportBytecountMismatchError(const char* text);

  unsigned char mStrictMode;
  // Heap copy taken before a callback, compared after it; freed by close.
  KQStreamInfo* mSavedInfo;
  // Bytes delivered so far, as validation counts them.
  KQLong mValidatedBytes;
  // 1: the base records mMarkerPos after _setMarker even in strict mode.
  unsigned char mAutoMarker;
  KQStreamInfo mStreamInfo;
  unsigned char mInited;
  // 0 silences this stream's debug tracing (and, outside strict mode, its
  // state saving).
  unsigned char mDebugLog;

private:
  // One wrapped callback of prepareBuffer or complete.
  struct BufferCycle {
    int (KQBasicGenericStream::*callback)();
    const char* beforeLine;
    const char* afterLine;
    const char* name;
    EStreamContext context;
  };

  // Trace lines, state saving, status check and validation around the
  // cycle's callback.
  void runBufferCallback(const BufferCycle& cycle);
  // The before/after lines of prepareBuffer and complete pass the log filter.
  bool isTracingLines() const;
  void requireInited() const;
  // Logs "KQ_STREAM_ERR in <what> callback (status=..)" and throws
  // KQStreamException(status).
  [[noreturn]] void throwCallbackError(const char* what, int status);
  void traceState(const char* format, int status, bool withStatus);
  // Checks what a read prepare offered against the count asked for and
  // returns the count offered.
  KQLong offeredCount(KQLong requested, const char* trace) const;
  // The marker rewind of resetMark; fromPos is the position before any move
  // the caller made ahead of it.
  void resetMarkFrom(KQLong fromPos);
};

#endif
