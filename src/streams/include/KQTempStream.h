/*
 * KQTempStream: a scratch stream that keeps its first bytes in memory and
 * spills the rest to an anonymous temporary file (created on the first byte
 * beyond the memory part, removed on close). Typical use: write everything,
 * reset(), read it back. Temporary streams are never validated or traced.
 * A write that needs the file when none can be made fails with
 * KQFileSystemException (-10027) naming the directory and the reason.
 *
 * Thread-safety: none; one thread uses a stream at a time.
 */
#ifndef KQTEMPSTREAM_H
#define KQTEMPSTREAM_H

#include "KQBasicGenericStream.h"

class KQTempFile;

class KQSTREAMS_API KQTempStream : public KQBasicGenericStream {
public:
  // The record mUserData points to.
  struct KQTempStreamInfo {
    char* mMemBuffer;
    // Bytes kept in memory.
    int mMemSize;
    // Work buffer for reads from the temporary file.
    char* mReadBuffer;
    int mReadBufferSize;
    KQTempFile* mTempFile;
  };

  // Size of the work buffer through which the file part is read.
  static constexpr int kReadBufferSize = 16384;

  // Up to memorySize bytes stay in memory (0: everything goes to the file).
  explicit KQTempStream(int memorySize);

  // Throws KQParameterException for a negative memory size and
  // KQOutOfMemException when the buffers cannot be had.
  virtual void init();

protected:
  virtual int _prepareBuffer();
  virtual int _complete();
  virtual int _setMarker();
  virtual int _resetMarker();
  virtual int _close();
  virtual ~KQTempStream();

  // A new temporary file in place of any held one. Throws
  // KQFileSystemException, with the system's error and a message naming the
  // directory (kq_tmpdir) and the reason, when it cannot be made.
  void tempCreate();

private:
  // The stdio file needs a seek between a read and a write.
  enum EFileAccess { eNoAccess, eFileRead, eFileWrite };

  // The file offset that belongs to the stream position.
  KQLong fileOffsetAt(KQLong streamPos) const;
  int switchFileAccess(EFileAccess access);
  void releaseResources();

  KQTempStreamInfo mTempStreamInfo;
  int mRequestedMemSize;
  EFileAccess mLastFileAccess;
};

#endif
