/*
 * KQFileStream: a stream over the file system. It reads or writes a whole
 * file or a given part of one, reads and writes one file through a shared
 * descriptor (eInOut), or writes to standard output or standard error.
 * Created by KQStreams, opened by init(), destroyed by close(); the
 * descriptor and the read buffer live from init() to close().
 *
 * Positions count from the start of the stream: for a part of a file, byte 0
 * of the stream is byte `offset` of the file. Append-mode streams ("a",
 * "ab", "a+", "ab+", "a+b") count from the start of the file and start at
 * its end; their writes always land at the end, so an append-mode output
 * stream cannot be moved back (resetMark away from the position throws
 * KQMarkRequiredException) and never truncates.
 *
 * Thread-safety: none; one thread uses a stream at a time.
 */
#ifndef KQFILESTREAM_H
#define KQFILESTREAM_H

#include "KQBasicGenericStream.h"

class KQSTREAMS_API KQFileStream : public KQBasicGenericStream {
public:
  enum EIoFlag {
    eIn = 0,     // read a file
    eOut = 1,    // write a file
    eInOut = 2,  // read and write one file
    eStdio = 3,  // write to standard output
    eStderr = 4  // write to standard error
  };

  // The record mUserData points to for eIn and eOut.
  struct KQFileStreamInfo {
    // -1 while no file is open (0 is a descriptor like any other).
    int mFd;
    // The read buffer (eIn), owned by the stream.
    char* mFileBuffer;
    KQLong mBufferSize;
    // Where the stream begins in the file.
    KQLong mStartOffset;
    // Bytes read or written from mStartOffset.
    KQLong mFilePos;
    // -1: no limit.
    KQLong mMaxFileLength;
    // The stream covers a given part of the file.
    unsigned char mPartial;
  };

  // Granularity of read buffers: sizes are rounded up to a multiple of it.
  static constexpr KQLong kBufferUnit = 16384;

  // A whole file. path and mode (fopen-style, "rb", "w+", ...) are copied;
  // both may be NULL for eStdio and eStderr. bufferSize matters for eIn
  // only (at least 1). readSideOfInOut is set only for the inner stream of
  // an eInOut stream.
  KQFileStream(const char* path, const char* mode, KQLong bufferSize, EIoFlag ioFlag, unsigned char readSideOfInOut);
  // The part of a file from offset, length bytes long (-1: to the end of the
  // file); maxFileLength (-1: none) caps an output file, which init cuts to
  // that length when truncation is allowed.
  KQFileStream(const char* path, const char* mode, KQLong bufferSize, EIoFlag ioFlag, KQLong offset, KQLong length,
               KQLong maxFileLength);

  // Opens the file; on failure everything init acquired is released again
  // and the caller still closes the stream.
  virtual void init();

protected:
  virtual int _prepareBuffer();
  virtual int _complete();
  virtual int _setMarker();
  virtual int _resetMarker();
  virtual int _close();
  // eIn throws KQFileSystemException.
  virtual unsigned char isWriteAllowed();
  virtual ~KQFileStream();

  void ValidatePath(const char* path, EIoFlag ioFlag);
  void ValidatePermission(const char* mode, EIoFlag ioFlag);
  // Throws KQFileSystemException when the file cannot be examined.
  KQLong getFileSize(const char* path, const char* mode);
  void OptimizeBufferSize();

  int prepareInBuffer();
  int prepareInOutBuffer();
  int completeOut();
  int completeInOut();
  int stdioComplete();
  int stderrComplete();
  int SetMarkerInOrOut();
  int SetMarkerInOut();
  int resetMarkerInOrOut();
  int resetMarkerInOut();

private:
  // Read buffer of the inner stream of an eInOut stream.
  static constexpr KQLong kInnerBufferSize = 16384;

  void construct(const char* path, const char* mode, KQLong bufferSize, EIoFlag ioFlag, unsigned char readSideOfInOut);
  void openFile();
  void openInOut();
  bool isAppendMode() const;
  int consoleComplete(bool toStderr);
  // eInOut: the inner stream's record after its read or write step.
  void takeTransferFromInner();
  // eInOut: runs a marker step on the inner stream with the position fields
  // copied in and out.
  int markerStepOnInner(int (KQFileStream::*step)());
  void releaseResources();

  EIoFlag mIoFlag;
  KQFileStreamInfo mFileInfo;
  char* mPath;
  char* mMode;
  // Does the file work of an eInOut stream; owned.
  KQFileStream* mInner;
  unsigned char mReadSideOfInOut;
};

#endif
