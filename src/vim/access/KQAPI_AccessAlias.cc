// The rows alias clips need beside the core's API: a clip's content address
// computed from a stream before any clip exists (the alias clip's id is
// derived from it), the pool id a write of the pool would go to, and a
// clip's exemption from the test-mode marker. The core has no API function
// for these; they are members of its stream, cloud and clip classes, which
// fail only by throwing.
#include <cstdio>

#include "ClusterCloud.h"
#include "KQAPI_Access.h"
#include "KQAPI_AccessFrame.h"
#include "KQBasicGenericStream.h"
#include "KQClip.h"
#include "KQClipGuid.h"
#include "KQLogging.h"
#include "KQPool.h"
#include "KQStringBuffer.h"
#include "KQTransactionContext.h"

namespace {

using Frame = KQAPI_AccessFrame;

const char kAliasNullStream[] = "Stream reference is NULL";
const char kAliasNullPool[] = "Pool reference is NULL";
const char kAliasNullClip[] = "Clip reference is NULL";
// The transaction the write pool is asked in: it carries no clip.
const char kAliasPoolContextId[] = "DummyID";

}  // namespace

void KQAPI_Access::KQStream_CalcClipID(KQBasicGenericStream* stream, long long length, char (&address)[65]) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQStream_CalcClipID(%p, %lld)",
                   static_cast<void*>(stream), length);
  }
  Frame::converted([&] {
    KQClipGuid computed;
    Frame::handle(stream, kAliasNullStream).calcID(computed, length);
    std::snprintf(address, sizeof address, "%s", computed.toString());
  });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQStream_CalcClipID -> (\"%s\")",
                   address);
  }
}

void KQAPI_Access::KQPool_GetPoolIDForWrite(KQPool* pool, KQStringBuffer& poolID) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQPool_GetPoolIDForWrite(%p)",
                   static_cast<void*>(pool));
  }
  Frame::converted([&] {
    KQTransactionContext context(kAliasPoolContextId);
    Frame::handle(pool, kAliasNullPool).GetClusterCloud()->GetPoolIDForWrite(poolID, context);
  });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQPool_GetPoolIDForWrite -> (\"%s\")",
                   Frame::nullText(poolID.toStringConst()));
  }
}

void KQAPI_Access::KQClip_SetTestModeExempt(KQClip* clip, bool exempt) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_SetTestModeExempt(%p, %s)",
                   static_cast<void*>(clip), Frame::flagText(exempt));
  }
  Frame::converted([&] { Frame::handle(clip, kAliasNullClip).mSuppressTestModeItem = exempt ? 1 : 0; });
  Frame::logEnd("KQClip_SetTestModeExempt");
}
