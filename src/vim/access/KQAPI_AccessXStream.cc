// The rows an XSet's XStream needs beside the core's API: the write lock of
// the field's tag, the segment size its tag's context asks for, and the
// strict mode of a buffer stream given up part-way. The core has no API
// function for these; they are members of its tag, context and stream
// classes, which fail only by throwing.
#include "KQAPI_Access.h"
#include "KQAPI_AccessFrame.h"
#include "KQBasicGenericStream.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQTag.h"
#include "KQTagContext.h"
#include "VIM_Exceptions.h"

namespace {

using Frame = KQAPI_AccessFrame;

const char kXStreamNullTag[] = "Tag reference is NULL";
const char kXStreamNullStream[] = "Stream reference is NULL";

KQTag& xstreamTag(KQTag* tag) { return Frame::handle(tag, kXStreamNullTag); }

void xstreamLogTag(const char* operation, KQTag* tag) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start %s(%p)", operation,
                   static_cast<void*>(tag));
  }
}

}  // namespace

void KQAPI_Access::KQTag_LockWrite(KQTag* tag) {
  xstreamLogTag("KQTag_LockWrite", tag);
  Frame::converted([&] {
    KQTag& locked = xstreamTag(tag);
    try {
      locked.lockWrite();
    } catch (const KQSDKInternalException&) {
      // The lock refuses the thread that holds it already.
      throw VIMFieldInUseException();
    }
  });
  Frame::logEnd("KQTag_LockWrite");
}

void KQAPI_Access::KQTag_UnlockWrite(KQTag* tag) {
  xstreamLogTag("KQTag_UnlockWrite", tag);
  Frame::converted([&] { xstreamTag(tag).unlockWrite(); });
  Frame::logEnd("KQTag_UnlockWrite");
}

int KQAPI_Access::KQTag_GetSegmentSizeOverride(KQTag* tag) {
  xstreamLogTag("KQTag_GetSegmentSizeOverride", tag);
  const int size = Frame::converted([&] {
    const KQTagContext* context = xstreamTag(tag).GetContext();
    return context != nullptr ? context->getSegmentSizeOverride() : kNoSegmentSizeOverride;
  });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent,
                   "[KQAPI_Access] End KQTag_GetSegmentSizeOverride -> (%i)", size);
  }
  return size;
}

void KQAPI_Access::KQStream_SetStrictMode(KQBasicGenericStream* stream, bool strict) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQStream_SetStrictMode(%p, %s)",
                   static_cast<void*>(stream), Frame::flagText(strict));
  }
  Frame::converted([&] { Frame::handle(stream, kXStreamNullStream).setStrictMode(strict ? 1 : 0); });
  Frame::logEnd("KQStream_SetStrictMode");
}
