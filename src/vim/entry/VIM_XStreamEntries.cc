// The exported functions of the XStream family: each resolves its handle in
// the family (1005 when it does not resolve) and calls the instance behind
// it. The asynchronous forms start a KVL_XAsync on the handle.
#include "KVL_XStream_Instance.h"
#include "VIM_API.h"
#include "VIM_EntryCalls.h"
#include "VIM_XAsyncStart.h"

namespace {

const VIM_HandleFamily kXStream = VIM_HandleFamily::XStream;

// The whence of a seek travels as 64 bits; the stream takes its low 32.
int32_t xstreamWhence(int64_t whence) { return static_cast<int32_t>(static_cast<uint32_t>(whence & 0xffffffff)); }

}  // namespace

int VIM_XStream_Abandon(int64_t xstream) {
  return vimCall<KVL_XStream_Instance>(__func__, kXStream, xstream, [&](KVL_XStream_Instance& s) { s.abandon(); });
}

int VIM_XStream_AsyncClose(int64_t xstream, int64_t xopid, VIM_XAsyncCallback callback, int64_t* xasyncOut) {
  return vimStartXAsync(__func__, xopid, callback, xasyncOut,
                        [&](KVL_XAsync& xasync) { xasync.closeXStream(xstream); });
}

// The buffer stays the application's, used in place until the operation
// has completed or has been halted.
int VIM_XStream_AsyncRead(int64_t xstream, char* buffer, int64_t length, int64_t xopid, VIM_XAsyncCallback callback,
                          int64_t* xasyncOut) {
  return vimStartXAsync(__func__, xopid, callback, xasyncOut,
                        [&](KVL_XAsync& xasync) { xasync.read(xstream, buffer, length); });
}

int VIM_XStream_AsyncWrite(int64_t xstream, const char* buffer, int64_t length, int64_t xopid,
                           VIM_XAsyncCallback callback, int64_t* xasyncOut) {
  return vimStartXAsync(__func__, xopid, callback, xasyncOut,
                        [&](KVL_XAsync& xasync) { xasync.write(xstream, buffer, length); });
}

int VIM_XStream_Close(int64_t xstream) {
  return vimEntry(__func__, [&] {
    if (xstream == 0) {
      return;
    }
    VIM_HandlePin pin(VIM_HandleRegistry::of(kXStream), xstream);
    pin.get<KVL_XStream_Instance>()->close();
  });
}

int VIM_XStream_Read(int64_t xstream, char* buffer, int64_t length, int64_t* countOut) {
  return vimCall<KVL_XStream_Instance>(__func__, kXStream, xstream, [&](KVL_XStream_Instance& s) {
    // -1, the end of the stream, reaches the application as it is.
    const int64_t count = s.read(buffer, length);
    *countOut = count;
  });
}

int VIM_XStream_Seek(int64_t xstream, int64_t offset, int64_t whence) {
  return vimCall<KVL_XStream_Instance>(__func__, kXStream, xstream,
                     [&](KVL_XStream_Instance& s) { s.seek(offset, xstreamWhence(whence), true); });
}

int VIM_XStream_Tell(int64_t xstream, int64_t* positionOut) {
  return vimCall<KVL_XStream_Instance>(__func__, kXStream, xstream, [&](KVL_XStream_Instance& s) {
    int64_t position = 0;
    s.tell(&position);
    *positionOut = position;
  });
}

int VIM_XStream_Write(int64_t xstream, const char* buffer, int64_t length, int64_t* countOut) {
  return vimCall<KVL_XStream_Instance>(__func__, kXStream, xstream, [&](KVL_XStream_Instance& s) {
    const int64_t count = s.write(buffer, length);
    *countOut = count;
  });
}
