// The rows an XSet's commit needs beside the core's API: the import GUID of
// a clip, the clip id an import carried for it, which the core's write then
// stores the clip under. The core has no API function for it; it is a member
// of its clip class, which fails only by throwing.
#include "KQAPI_Access.h"
#include "KQAPI_AccessFrame.h"
#include "KQClip.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"

namespace {

using Frame = KQAPI_AccessFrame;

const char kCommitNullClip[] = "Clip reference is NULL";

}  // namespace

void KQAPI_Access::KQClip_GetImportGuid(KQClip* clip, KQStringBuffer& guid) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_GetImportGuid(%p)",
                   static_cast<void*>(clip));
  }
  Frame::converted([&] { guid.strcpy(Frame::handle(clip, kCommitNullClip).GetImportGuid()); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_GetImportGuid -> (\"%s\")",
                   Frame::nullText(guid.toStringConst()));
  }
}

void KQAPI_Access::KQClip_SetImportGuid(KQClip* clip, const char* guid) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_SetImportGuid(%p, \"%s\")",
                   static_cast<void*>(clip), Frame::logText(guid));
  }
  Frame::converted([&] { Frame::handle(clip, kCommitNullClip).SetImportGuid(guid); });
  Frame::logEnd("KQClip_SetImportGuid");
}
