/*
 * C entry points for streams and for logging state, each running its body in a KQAPIFrame untraced
 * frame. Stream makers pass their arguments to a KQStreams factory and call init on the result
 * before returning it. The stream array maker first turns each variadic reference into a stream
 * pointer. Operations on an existing stream or log state go through onObject, which raises
 * KQWrongReferenceException on a null handle. The log state setters check their ranges before
 * storing, so a refused value leaves the state as it was.
 */
#include "KQStreamAPI.h"

#include <vector>

#include "KQAPIFrame.h"
#include "KQAPIHandles.h"
#include "KQLoggingState.h"
#include "KQRefPointer.h"
#include "KQStreamArray.h"
#include "KQStreams.h"

namespace {

// The type byte of stream references.
const unsigned char kStreamReferenceType = 6;
// The smallest poll interval (-1: never poll) and the maximum log size
// that stands for no limit.
const int kMinPollInterval = -1;
const long kNoLogSizeLimit = -1;

const char kStateIsNull[] = "KQLogState reference is NULL";

// A new stream, initialised; the factory's and init's errors pass.
template <class Create>
KQBasicGenericStream* created(Create create) {
  // The factory's result is used as returned, and init runs on it before the caller sees it. Any
  // exception from either step leaves this function.
  return KQAPIFrame::untraced([&] {
    KQBasicGenericStream* stream = create();
    stream->init();
    return stream;
  });
}

// One operation on an object that must be there; a null one raises
// KQWrongReferenceException nullText.
template <class Object, class Operation>
auto onObject(Object* object, const char* nullText, Operation operation) {
  return KQAPIFrame::untraced([&] {
    if (object == nullptr) {
      KQAPIFrame::raiseUnlogged<KQWrongReferenceException>(nullText);
    }
    // The operation receives a reference, so it never has to test for null itself.
    return operation(*object);
  });
}

template <class Operation>
auto onStream(KQBasicGenericStream* stream, Operation operation) {
  return onObject(stream, kStreamIsNull, operation);
}

template <class Operation>
auto onState(KQLoggingState* state, Operation operation) {
  return onObject(state, kStateIsNull, operation);
}

}  // namespace

KQBasicGenericStream* _KQStream_CreateGenericStream(long (*prepareBuffer)(KQStreamInfo*),
                                                    long (*complete)(KQStreamInfo*), long (*setMarker)(KQStreamInfo*),
                                                    long (*resetMarker)(KQStreamInfo*), long (*close)(KQStreamInfo*),
                                                    const void* userData) {
  // The five callbacks and the user data go to the factory unchanged; this layer never calls them.
  return created(
      [&] { return KQStreams::createCustomStream(prepareBuffer, complete, setMarker, resetMarker, close, userData); });
}

KQBasicGenericStream* _KQStream_CreateToNull() {
  return created([] { return KQStreams::createNullStream(); });
}

KQBasicGenericStream* _KQStream_CreateToStdio() {
  // Standard I/O takes no path or mode, so both are passed as null.
  return created([] { return KQStreams::createFileStream(nullptr, nullptr, 0, KQFileStream::eStdio, 0); });
}

KQBasicGenericStream* _KQStream_CreateFileForOutput(const char* path, const char* mode) {
  return created([&] { return KQStreams::createFileStream(path, mode, 0, KQFileStream::eOut, 0); });
}

KQBasicGenericStream* _KQStream_CreateFileForInput(const char* path, const char* mode, long bufferSize) {
  // Only the input file stream takes a buffer size; the output and in-out makers pass 0.
  return created([&] { return KQStreams::createFileStream(path, mode, bufferSize, KQFileStream::eIn, 0); });
}

KQBasicGenericStream* _KQStream_CreateWithFile(char* path, char* mode) {
  return created([&] { return KQStreams::createFileStream(path, mode, 0, KQFileStream::eInOut, 0); });
}

KQBasicGenericStream* _KQStream_CreatePartialFileForOutput(const char* path, const char* mode, long bufferSize,
                                                           long offset, long length, long maxFileSize) {
  return created([&] {
    return KQStreams::createPartialFileStream(path, mode, bufferSize, KQFileStream::eOut, offset, length, maxFileSize);
  });
}

KQBasicGenericStream* _KQStream_CreatePartialFileForInput(const char* path, const char* mode, long bufferSize,
                                                          long offset, long length) {
  return created([&] {
    // The input side has no maximum file size parameter, so a fixed -1 goes in that position.
    return KQStreams::createPartialFileStream(path, mode, bufferSize, KQFileStream::eIn, offset, length, -1);
  });
}

KQBasicGenericStream* _KQStream_CreateBufferForOutput(char* buffer, unsigned long size) {
  // The unsigned size is converted to KQLong for the memory stream.
  return created(
      [&] { return KQStreams::createMemStream(buffer, static_cast<KQLong>(size), KQMemStream::eOutput, 0); });
}

KQBasicGenericStream* _KQStream_CreateBufferForInput(char* buffer, unsigned long size) {
  return created([&] { return KQStreams::createMemStream(buffer, static_cast<KQLong>(size), KQMemStream::eInput, 0); });
}

KQBasicGenericStream* _KQStream_CreateTemporaryFile(long memorySize) {
  // memorySize is narrowed to int before it reaches the temporary stream.
  return created([&] { return KQStreams::createTempStream(static_cast<int>(memorySize)); });
}

KQBasicGenericStream* _KQStream_CreateStreamArray(int count, va_list streams) {
  return KQAPIFrame::untraced([&] {
    // A negative count is refused before any variadic argument is read. A count of zero gives an
    // empty list.
    if (count < 0) {
      KQAPIFrame::raiseUnlogged<KQParameterException>("Stream count is invalid");
    }
    std::vector<KQBasicGenericStream*> list(static_cast<size_t>(count));
    for (KQBasicGenericStream*& stream : list) {
      // Each variadic argument is read as a KQLong reference and mapped to a stream pointer with
      // the stream type byte, in argument order. count must equal the number of arguments actually
      // passed.
      stream =
          static_cast<KQBasicGenericStream*>(KQRefPointer::RefToPointer(va_arg(streams, KQLong), kStreamReferenceType));
    }
    KQStreamArray* array = KQStreams::createStreamArray(count, list.data());
    try {
      // If init fails, the array is closed, any exception from that close is swallowed, and the
      // init failure is rethrown to the caller.
      array->init();
    } catch (KQException&) {
      KQAPIFrame::swallowed([&] { array->close(); });
      throw;
    }
    return static_cast<KQBasicGenericStream*>(array);
  });
}

void _KQStream_Close(KQBasicGenericStream* stream) {
  // Close goes through tolerantClose, with close as the closing step.
  KQAPIFrame::tolerantClose(stream, [](KQBasicGenericStream* s) { s->close(); });
}

void _KQStream_ResetStream(KQBasicGenericStream* stream) {
  // Reset takes the same tolerantClose path as _KQStream_Close but runs reset on the stream
  // instead of close.
  KQAPIFrame::tolerantClose(stream, [](KQBasicGenericStream* s) { s->reset(); });
}

void _KQStream_SetMark(KQBasicGenericStream* stream) {
  onStream(stream, [](KQBasicGenericStream& s) { s.SetMark(); });
}

void _KQStream_ResetMark(KQBasicGenericStream* stream) {
  onStream(stream, [](KQBasicGenericStream& s) { s.resetMark(); });
}

KQStreamInfo* _KQStream_PrepareBuffer(KQBasicGenericStream* stream) {
  return onStream(stream, [](KQBasicGenericStream& s) { return s.prepareBuffer(); });
}

KQStreamInfo* _KQStream_Complete(KQBasicGenericStream* stream) {
  return onStream(stream, [](KQBasicGenericStream& s) { return s.complete(); });
}

KQStreamInfo* _KQStream_GetInfo(KQBasicGenericStream* stream) {
  // Unlike the onStream calls, a null stream gives a null result rather than an exception.
  return KQAPIFrame::untraced([&] { return stream != nullptr ? stream->GetInfo() : nullptr; });
}

int _KQStream_WriteStream(KQBasicGenericStream* stream, void* data, int length) {
  // A null stream or null data returns 0 without raising. Otherwise the count comes from the
  // stream's write.
  return KQAPIFrame::untraced([&] { return stream != nullptr && data != nullptr ? stream->write(data, length) : 0; });
}

KQLoggingState* _KQLogging_CreateLogState() {
  // A new state is allocated here; _KQLogState_Delete is the matching release.
  return KQAPIFrame::untraced([] { return new KQLoggingState(); });
}

KQLoggingState* _KQLogging_OpenLogState(char* path) {
  return KQAPIFrame::untraced([&] { return new KQLoggingState(path); });
}

void _KQLogging_Start(KQLoggingState* state) {
  onState(state, [](KQLoggingState& s) { KQLogging::Start(&s); });
}

void _KQLogging_Stop() {
  // Stop takes no state argument.
  KQAPIFrame::untraced([] { KQLogging::Stop(); });
}

void _KQLogging_Log(KQLogLevel level, const char* message) {
  KQAPIFrame::untraced([&] { KQLogging::Log(static_cast<int>(level), message); });
}

void _KQLogging_RegisterCallback(int (*callback)(char*)) {
  KQAPIFrame::untraced([&] { KQLogging::RegisterCallback(callback); });
}

void _KQLogState_Delete(KQLoggingState* state) {
  KQAPIFrame::tolerantClose(state, [](KQLoggingState* s) { delete s; });
}

void _KQLogState_Save(KQLoggingState* state, char* path) {
  onState(state, [&](KQLoggingState& s) { s.writeToFile(path); });
}

char* _KQLogState_GetLogPath(KQLoggingState* state) {
  // The state's path pointer is returned directly, with const removed to fit the C signature.
  return onState(state, [](KQLoggingState& s) { return const_cast<char*>(s.getLogPath()); });
}

unsigned char _KQLogState_GetAppendMode(KQLoggingState* state) {
  return onState(state, [](KQLoggingState& s) { return s.getAppend(); });
}

KQLogLevel _KQLogState_GetLogLevel(KQLoggingState* state) {
  return onState(state, [](KQLoggingState& s) { return static_cast<KQLogLevel>(s.getLevel()); });
}

int _KQLogState_GetLogFilter(KQLoggingState* state) {
  return onState(state, [](KQLoggingState& s) { return static_cast<int>(s.getComponents()); });
}

KQLogFormat _KQLogState_GetLogFormat(KQLoggingState* state) {
  return onState(state, [](KQLoggingState& s) { return static_cast<KQLogFormat>(s.getFormat()); });
}

long _KQLogState_GetMaxLogSize(KQLoggingState* state) {
  return onState(state, [](KQLoggingState& s) { return static_cast<long>(s.getMaxSizeInKb()); });
}

int _KQLogState_GetMaxOverflows(KQLoggingState* state) {
  return onState(state, [](KQLoggingState& s) { return s.getMaxOverflows(); });
}

unsigned char _KQLogState_GetDisableCallback(KQLoggingState* state) {
  return onState(state, [](KQLoggingState& s) { return s.getDisableCallback(); });
}

int _KQLogState_GetPollInterval(KQLoggingState* state) {
  return onState(state, [](KQLoggingState& s) { return s.getPollIntervalInMins(); });
}

void _KQLogState_SetLogPath(KQLoggingState* state, char* path) {
  onState(state, [&](KQLoggingState& s) { s.setPath(path); });
}

void _KQLogState_SetAppendMode(KQLoggingState* state, unsigned char append) {
  onState(state, [&](KQLoggingState& s) {
    // Setting the append mode also sets keep-existing to 0, whatever value append has.
    s.setAppend(append);
    s.setKeepExisting(0);
  });
}

void _KQLogState_SetLogLevel(KQLoggingState* state, KQLogLevel level) {
  onState(state, [&](KQLoggingState& s) { s.setLevel(level); });
}

void _KQLogState_SetLogFilter(KQLoggingState* state, int mask) {
  onState(state, [&](KQLoggingState& s) { s.setComponents(static_cast<KQLogging::component_t>(mask)); });
}

void _KQLogState_SetLogFormat(KQLoggingState* state, KQLogFormat format) {
  onState(state, [&](KQLoggingState& s) { s.setFormat(format); });
}

void _KQLogState_SetDisableCallback(KQLoggingState* state, unsigned char disable) {
  onState(state, [&](KQLoggingState& s) { s.setDisableCallback(disable); });
}

void _KQLogState_SetPollInterval(KQLoggingState* state, int minutes) {
  onState(state, [&](KQLoggingState& s) {
    // -1 is the lowest accepted value. For example, -1 and 0 pass, while -2 raises
    // KQParameterException and leaves the interval unchanged.
    if (minutes < kMinPollInterval) {
      KQAPIFrame::raiseUnlogged<KQParameterException>("Invalid poll interval specified");
    }
    s.setPollIntervalInMins(minutes);
  });
}

void _KQLogState_SetMaxOverflows(KQLoggingState* state, int count) {
  onState(state, [&](KQLoggingState& s) {
    // At least one overflow is required. 1 passes; 0 and negative counts raise
    // KQParameterException.
    if (count <= 0) {
      KQAPIFrame::raiseUnlogged<KQParameterException>("KQLogState_SetMaxOverflows: inMaxOverflows <= 0");
    }
    s.setMaxOverflows(count);
  });
}

void _KQLogState_SetMaxLogSize(KQLoggingState* state, long kilobytes) {
  onState(state, [&](KQLoggingState& s) {
    // Positive sizes and the no-limit value -1 pass. 0 or -2 raise KQParameterException and
    // nothing is stored.
    if (kilobytes <= 0 && kilobytes != kNoLogSizeLimit) {
      KQAPIFrame::raiseUnlogged<KQParameterException>("KQLogState_SetMaxLogSize: inMaxSizeInKb <= 0");
    }
    s.setMaxSizeInKb(kilobytes);
  });
}
