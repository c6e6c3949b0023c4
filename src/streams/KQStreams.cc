/*
 * Holds the process-wide stream settings and the factory functions that build each stream kind on
 * the heap. Each factory forwards its arguments unchanged to the kind's constructor and checks
 * nothing itself, so argument errors surface in that constructor or in init.
 */
#include "KQStreams.h"

#include "KQCachedInputStream.h"
#include "KQNullStream.h"
#include "KQStreamArray.h"
#include "KQTempStream.h"
#include "kqos.h"

// Both flags start at 1 and are plain statics with no synchronisation.
unsigned char KQStreams::sStrictValidationMode = 1;
unsigned char KQStreams::sAllowFileTruncation = 1;

unsigned char KQStreams::getStreamStrictMode() { return sStrictValidationMode; }

// Any value is stored as given, and the getter returns it unchanged.
void KQStreams::setStreamStrictMode(unsigned char strict) { sStrictValidationMode = strict; }

unsigned char KQStreams::allowFileTruncation() { return sAllowFileTruncation; }

void KQStreams::setAllowFileTruncation(unsigned char allow) { sAllowFileTruncation = allow; }

KQBasicGenericStream* KQStreams::createCustomStream(KQCustomStream::StreamProc prepare,
                                                    KQCustomStream::StreamProc complete,
                                                    KQCustomStream::StreamProc setMarker,
                                                    KQCustomStream::StreamProc resetMarker,
                                                    KQCustomStream::StreamProc close, const void* userData) {
  return new KQCustomStream(prepare, complete, setMarker, resetMarker, close, userData);
}

KQBasicGenericStream* KQStreams::createMemStream(char* buffer, KQLong length, KQMemStream::EIoFlag ioFlag,
                                                 unsigned char freeOnClose) {
  // With freeOnClose 1 the stream later hands buffer to kq_free, so pass 1 only for a block that
  // kq_free may release.
  return new KQMemStream(buffer, length, ioFlag, freeOnClose);
}

KQBasicGenericStream* KQStreams::createFileStream(const char* path, const char* mode, KQLong bufferSize,
                                                  KQFileStream::EIoFlag ioFlag, unsigned char readSideOfInOut) {
  return new KQFileStream(path, mode, bufferSize, ioFlag, readSideOfInOut);
}

KQBasicGenericStream* KQStreams::createPartialFileStream(const char* path, const char* mode, KQLong bufferSize,
                                                         KQFileStream::EIoFlag ioFlag, KQLong offset, KQLong length,
                                                         KQLong maxFileLength) {
  return new KQFileStream(path, mode, bufferSize, ioFlag, offset, length, maxFileLength);
}

KQBasicGenericStream* KQStreams::createCachedInputStream(KQBasicGenericStream* source, KQLong cacheSize) {
  return new KQCachedInputStream(source, cacheSize);
}

// A negative memorySize is accepted here and rejected at init.
KQBasicGenericStream* KQStreams::createTempStream(int memorySize) { return new KQTempStream(memorySize); }

KQBasicGenericStream* KQStreams::createNullStream() { return new KQNullStream(); }

KQStreamArray* KQStreams::createStreamArray(KQBasicGenericStream* a, KQBasicGenericStream* b) {
  // The array keeps the sub-stream pointers without owning them: its destructor deletes only its
  // own pointer table, so the caller closes each sub-stream. A null entry throws
  // KQParameterException.
  return new KQStreamArray(a, b);
}

KQStreamArray* KQStreams::createStreamArray(KQBasicGenericStream* a, KQBasicGenericStream* b, KQBasicGenericStream* c) {
  return new KQStreamArray(a, b, c);
}

KQStreamArray* KQStreams::createStreamArray(int count, KQBasicGenericStream** list) {
  // A count of 0 builds an empty array; a negative count, or a null list with a positive count,
  // throws.
  return new KQStreamArray(count, list);
}

void KQStreams_Test() { kq_printf("KQStreams_Test\n"); }
