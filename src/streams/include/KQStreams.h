/*
 * KQStreams: the entry point of the streams library. Static functions create
 * each kind of stream on the heap (without calling init: the caller calls
 * init() at once, uses the stream and ends it with close()), and hold the two
 * process-wide stream settings.
 *
 * Thread-safety: the create functions are thread-safe. The settings are plain
 * bytes without a lock, meant to be set during start-up before streams are
 * in use; strict mode is copied into each stream at construction, truncation
 * is read by each file stream init and output write.
 */
#ifndef KQSTREAMS_H
#define KQSTREAMS_H

#include "KQBasicGenericStream.h"
#include "KQCustomStream.h"
#include "KQFileStream.h"
#include "KQMemStream.h"
#include "KQStreamInfo.h"
#include "KQStreamsExport.h"

class KQStreamArray;

class KQSTREAMS_API KQStreams {
public:
  KQStreams() {}
  KQStreams(const KQStreams&) {}
  KQStreams& operator=(const KQStreams&) { return *this; }
  ~KQStreams() {}

  // Application callbacks; any may be NULL (see KQCustomStream).
  static KQBasicGenericStream* createCustomStream(KQCustomStream::StreamProc prepare,
                                                  KQCustomStream::StreamProc complete,
                                                  KQCustomStream::StreamProc setMarker,
                                                  KQCustomStream::StreamProc resetMarker,
                                                  KQCustomStream::StreamProc close, const void* userData);
  // The caller's buffer; freed with kq_free by close when freeOnClose is 1.
  static KQBasicGenericStream* createMemStream(char* buffer, KQLong length, KQMemStream::EIoFlag ioFlag,
                                               unsigned char freeOnClose);
  // A whole file, standard output or standard error (path and mode NULL).
  static KQBasicGenericStream* createFileStream(const char* path, const char* mode, KQLong bufferSize,
                                                KQFileStream::EIoFlag ioFlag, unsigned char readSideOfInOut);
  // length bytes of a file from offset (-1: to the end of the file);
  // maxFileLength -1 for no limit.
  static KQBasicGenericStream* createPartialFileStream(const char* path, const char* mode, KQLong bufferSize,
                                                       KQFileStream::EIoFlag ioFlag, KQLong offset, KQLong length,
                                                       KQLong maxFileLength);
  // A read cache in front of source, which stays the caller's (not closed
  // with the cache). Throws KQWrongStreamException for a write stream.
  static KQBasicGenericStream* createCachedInputStream(KQBasicGenericStream* source, KQLong cacheSize);
  // Keeps its first memorySize bytes in memory, the rest in a temporary file.
  static KQBasicGenericStream* createTempStream(int memorySize);
  // The null stream, a write stream whose base records marks.
  static KQBasicGenericStream* createNullStream();
  // Streams read one after the other. The sub-streams stay the caller's, who
  // closes them; the list is copied.
  static KQStreamArray* createStreamArray(KQBasicGenericStream* a, KQBasicGenericStream* b);
  static KQStreamArray* createStreamArray(KQBasicGenericStream* a, KQBasicGenericStream* b, KQBasicGenericStream* c);
  static KQStreamArray* createStreamArray(int count, KQBasicGenericStream** list);

  // New streams validate every callback and throw on a protocol violation.
  // Default 1.
  static unsigned char getStreamStrictMode();
  static void setStreamStrictMode(unsigned char strict);
  // Output file streams cut the file where their writing ends. Default 1.
  static unsigned char allowFileTruncation();
  static void setAllowFileTruncation(unsigned char allow);

private:
  static unsigned char sStrictValidationMode;
  static unsigned char sAllowFileTruncation;
};

// Writes "KQStreams_Test\n" to standard output: proves the library loads.
KQSTREAMS_C_API void KQStreams_Test();

#endif
