// The exported functions of the XStream family. The XStream classes come
// with the field XStreams; until then nothing is registered in the family
// and every call with a handle other than a close of 0 answers 1005.
#include "VIM_API.h"
#include "VIM_EntryCalls.h"

namespace {

const VIM_HandleFamily kXStream = VIM_HandleFamily::XStream;

}  // namespace

int VIM_XStream_Abandon(int64_t xstream) {
  return vimEntry(__func__, [&] { vimNotBuiltYet(kXStream, xstream); });
}

int VIM_XStream_AsyncClose(int64_t xstream, int64_t, VIM_XAsyncCallback, int64_t*) {
  return vimEntry(__func__, [&] { vimNotBuiltYet(kXStream, xstream); });
}

int VIM_XStream_AsyncRead(int64_t xstream, char*, int64_t, int64_t, VIM_XAsyncCallback, int64_t*) {
  return vimEntry(__func__, [&] { vimNotBuiltYet(kXStream, xstream); });
}

int VIM_XStream_AsyncWrite(int64_t xstream, const char*, int64_t, int64_t, VIM_XAsyncCallback, int64_t*) {
  return vimEntry(__func__, [&] { vimNotBuiltYet(kXStream, xstream); });
}

int VIM_XStream_Close(int64_t xstream) {
  return vimEntry(__func__, [&] {
    if (xstream != 0) {
      vimNotBuiltYet(kXStream, xstream);
    }
  });
}

int VIM_XStream_Read(int64_t xstream, char*, int64_t, int64_t*) {
  return vimEntry(__func__, [&] { vimNotBuiltYet(kXStream, xstream); });
}

int VIM_XStream_Seek(int64_t xstream, int64_t, int64_t) {
  return vimEntry(__func__, [&] { vimNotBuiltYet(kXStream, xstream); });
}

int VIM_XStream_Tell(int64_t xstream, int64_t*) {
  return vimEntry(__func__, [&] { vimNotBuiltYet(kXStream, xstream); });
}

int VIM_XStream_Write(int64_t xstream, const char*, int64_t, int64_t*) {
  return vimEntry(__func__, [&] { vimNotBuiltYet(kXStream, xstream); });
}
