/*
 * KQMemStream: a stream over a caller's memory buffer, read in place (no
 * copy) or written into. Writing never grows the buffer: bytes beyond it are
 * dropped and the count kept is reported.
 *
 * Ownership: the buffer stays the caller's unless freeOnClose is set; then
 * the stream releases it with kq_free on close (and replaceBuffer releases
 * the buffer it replaces), so it must come from kq_malloc.
 *
 * Thread-safety: none; one thread uses a stream at a time.
 */
#ifndef KQMEMSTREAM_H
#define KQMEMSTREAM_H

#include "KQBasicGenericStream.h"

class KQSTREAMS_API KQMemStream : public KQBasicGenericStream {
public:
  enum EIoFlag { eInput = 0, eOutput = 1 };

  // The record mUserData points to.
  struct KQMemStreamInfo {
    char* mBuffer;
    KQLong mBufferLen;
  };

  // length bytes at buffer; the stream's length is the buffer's.
  KQMemStream(char* buffer, KQLong length, EIoFlag ioFlag, unsigned char freeOnClose);

  // Throws KQParameterException for a NULL buffer or a negative length.
  virtual void init();
  virtual void SetWritable();
  virtual void SetReadable();

  // Puts buffer in place of the current one; the position stays. The old
  // buffer is released only when the stream owns it (freeOnClose), and the
  // new one is then owned the same way.
  void replaceBuffer(char* buffer, KQLong length);
  KQLong getSize() const { return mMemInfo.mBufferLen; }
  // Copies min(n, size) bytes from the start of the buffer to dst; the count.
  int copyData(char* dst, int n) const;

protected:
  virtual int _prepareBuffer();
  virtual int _complete();
  virtual int _setMarker();
  virtual int _resetMarker();
  virtual int _close();
  virtual ~KQMemStream();

private:
  // The bytes a read or write can cover from the current position.
  KQLong bytesAtPosition() const;

  EIoFlag mIoFlag;
  KQMemStreamInfo mMemInfo;
  unsigned char mFreeOnClose;
};

#endif
