/*
 * What the examples of the internal API share: guards that close a pool,
 * clip, tag or stream when a failure leaves a block early, and the report of
 * a failure; with ExampleProgram.h, what every example shares.
 *
 * A guard's close on the way out of a failure drops the close's own failure,
 * which would hide the first one; on success the example closes explicitly
 * with close(), whose failure passes on.
 */
#ifndef EXAMPLEHANDLES_H
#define EXAMPLEHANDLES_H

#include <cstdio>
#include <memory>
#include <string>

#include "ExampleProgram.h"
#include "KQClipIDAPI.h"
#include "KQClipTagAPI.h"
#include "KQError.h"
#include "KQException.h"
#include "KQPoolAPI.h"
#include "KQStreamAPI.h"
#include "KQStringBuffer.h"

// Read-ahead of the file stream that feeds a blob write.
constexpr long kFileBufferSize = 64 * 1024;
// The tree form of an opened clip.
constexpr int kOpenClipAsTree = 1;
// Blob writes and reads with no options.
constexpr long kNoOptions = 0;

template <class Handle, void (*Close)(Handle*)>
class StHandle {
public:
  explicit StHandle(Handle* handle) : mHandle(handle) {}
  ~StHandle() {
    if (mHandle == nullptr) return;
    try {
      Close(mHandle);
    } catch (KQException&) {
    }
  }
  Handle* get() const { return mHandle; }
  void close() {
    Handle* handle = mHandle;
    mHandle = nullptr;
    Close(handle);
  }

  StHandle(const StHandle&) = delete;
  StHandle& operator=(const StHandle&) = delete;

private:
  Handle* mHandle;
};

using StPool = StHandle<KQPool, &_KQPool_Close>;
using StClip = StHandle<KQClip, &_KQClip_Close>;
using StTag = StHandle<KQTag, &_KQTag_Close>;
using StStream = StHandle<KQBasicGenericStream, &_KQStream_Close>;

// Writes the failure's code with its name, its message (the code's standard
// text when it has none) and its trace to standard error, in one line.
inline void reportFailure(const char* program, const KQException& failure) {
  const int code = failure.getErrorCode();
  const char* name = KQError::GetErrorString(static_cast<short>(code));
  const char* standardText = KQError::GetMessageString(static_cast<short>(code));
  std::unique_ptr<KQStringBuffer> message(failure.GetMessage());
  std::unique_ptr<KQStringBuffer> trace(failure.GetTrace(" < "));
  const std::string text = oneLine(message ? message->toStringConst() : (standardText ? standardText : "no message"));
  std::fprintf(stderr, "%s: error %d %s: %s (%s)\n", program, code, name ? name : "", text.c_str(),
               trace ? oneLine(trace->toStringConst()).c_str() : "no trace");
}

#endif
