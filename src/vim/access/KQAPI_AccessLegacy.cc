// The rows the conversion of a clip written by plain core calls needs: a
// tag's whole name and its renaming, whether a tag's element has any child
// node (read through the descriptor's own tree), and the copy of a clip's
// current mutable items into another clip. The core has no API function for
// these; they are members of its tag and clip classes, which fail only by
// throwing.
#include "KQAPI_Access.h"
#include "KQAPI_AccessFrame.h"
#include "KQClip.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KQTag.h"

namespace {

using Frame = KQAPI_AccessFrame;

const char kLegacyNullClip[] = "Clip reference is NULL";
const char kLegacyNullTag[] = "Tag reference is NULL";

KQTag& legacyTag(KQTag* tag) { return Frame::handle(tag, kLegacyNullTag); }

void legacyLogTag(const char* operation, KQTag* tag) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start %s(%p)", operation,
                   static_cast<void*>(tag));
  }
}

}  // namespace

void KQAPI_Access::KQTag_GetTagNameDirect(KQTag* tag, KQStringBuffer& name) {
  legacyLogTag("KQTag_GetTagNameDirect", tag);
  Frame::converted([&] { legacyTag(tag).GetTagName(name); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_GetTagNameDirect -> (\"%s\")",
                   Frame::logText(name.toStringConst()));
  }
}

void KQAPI_Access::KQTag_SetTagNameDirect(KQTag* tag, const char* name) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_SetTagNameDirect(%p, \"%s\")",
                   static_cast<void*>(tag), Frame::logText(name));
  }
  Frame::converted([&] { legacyTag(tag).SetTagName(name); });
  Frame::logEnd("KQTag_SetTagNameDirect");
}

bool KQAPI_Access::KQTag_HasChildNode(KQTag* tag) {
  legacyLogTag("KQTag_HasChildNode", tag);
  const bool hasChild = Frame::converted([&] { return legacyTag(tag).hasChildNode(); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_HasChildNode -> (%s)",
                   Frame::flagText(hasChild));
  }
  return hasChild;
}

void KQAPI_Access::KQClip_CopyCurrentMutableMetadata(KQClip* from, KQClip* to) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent,
                   "[KQAPI_Access] Start KQClip_CopyCurrentMutableMetadata(%p, %p)", static_cast<void*>(from),
                   static_cast<void*>(to));
  }
  Frame::converted([&] {
    KQClip& source = Frame::handle(from, kLegacyNullClip);
    source.copyCurrentMutableMetadata(&Frame::handle(to, kLegacyNullClip));
  });
  Frame::logEnd("KQClip_CopyCurrentMutableMetadata");
}
