// The retention rows the policy manager needs beside the clip rows: the
// pool's retention limits and offers, the cluster's clock in milliseconds,
// forgetting a mutable item, and the clip's creation date. The first three
// are core class methods (they fail only by throwing); the creation date
// goes through the router, so the intercept stand-in can fail it.
#include <cstdint>

#include "ClusterCloud.h"
#include "KQAPI_Access.h"
#include "KQAPI_AccessFrame.h"
#include "KQClip.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQPool.h"
#include "KQStringBuffer.h"
#include "VIM_Intercept_Router.h"

namespace {

using Frame = KQAPI_AccessFrame;

// Messages handed to Frame::handle for a null pool or clip pointer.
const char kRetentionNullPool[] = "Pool reference is NULL";
const char kRetentionNullClip[] = "Clip reference is NULL";
// The core's API text for a null attribute name.
const char kRetentionNullName[] = "Clip attribute name is NULL";

}  // namespace

void KQAPI_Access::KQPool_GetRetentionLimits(KQPool* pool, KQRetentionLimits& limits) {
  // The start line is written before Frame::converted, so it appears even when the handle check
  // fails.
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQPool_GetRetentionLimits(%p)",
                   static_cast<void*>(pool));
  }
  Frame::converted([&] {
    // Frame::handle turns the pointer into a reference, taking the message to use when it is null.
    const KQPool& p = Frame::handle(pool, kRetentionNullPool);
    // The values are read into a local record, and limits is assigned only after every getter has
    // returned, so a throwing getter leaves the caller's record as it was.
    KQRetentionLimits read{};
    // The core's flags are integers; any non-zero value becomes true.
    read.minMaxSupported = p.getMinMaxSupported() != 0;
    read.fixedMinimum = p.getFixedRetentionMinimum();
    read.fixedMaximum = p.getFixedRetentionMaximum();
    read.variableMinimum = p.getVariableRetentionMinimum();
    read.variableMaximum = p.getVariableRetentionMaximum();
    read.retentionDefault = p.getRetentionDefault();
    read.ebrSupported = p.getEventBasedRetentionSupported() != 0;
    read.holdSupported = p.getRetentionHoldSupported() != 0;
    read.holdAllowed = p.getRetentionHoldAllowed() != 0;
    limits = read;
  });
  if (Frame::apiLogOn()) {
    // The end line prints limits as the caller now holds them.
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent,
                   "[KQAPI_Access] End KQPool_GetRetentionLimits -> (min-max %s, fixed %lld..%lld, variable "
                   "%lld..%lld, default %lld, ebr %s, hold %s, allowed %s)",
                   Frame::flagText(limits.minMaxSupported), static_cast<long long>(limits.fixedMinimum),
                   static_cast<long long>(limits.fixedMaximum), static_cast<long long>(limits.variableMinimum),
                   static_cast<long long>(limits.variableMaximum), static_cast<long long>(limits.retentionDefault),
                   Frame::flagText(limits.ebrSupported), Frame::flagText(limits.holdSupported),
                   Frame::flagText(limits.holdAllowed));
  }
}

int64_t KQAPI_Access::KQPool_GetClusterTimeMillis(KQPool* pool) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQPool_GetClusterTimeMillis(%p)",
                   static_cast<void*>(pool));
  }
  const int64_t millis = Frame::converted([&] {
    // The core's clock value is cast to int64_t; the pool goes through the null check before
    // GetClusterCloud is reached.
    return static_cast<int64_t>(Frame::handle(pool, kRetentionNullPool).GetClusterCloud()->GetClusterTime(-1));
  });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQPool_GetClusterTimeMillis -> (%lld)",
                   static_cast<long long>(millis));
  }
  return millis;
}

void KQAPI_Access::KQClip_ForgetMutableAttribute(KQClip* clip, const char* name) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent,
                   "[KQAPI_Access] Start KQClip_ForgetMutableAttribute(%p, \"%s\")", static_cast<void*>(clip),
                   Frame::nullText(name));
  }
  Frame::converted([&] {
    // The clip is checked before the name, so when both are null the clip failure is reported.
    KQClip& c = Frame::handle(clip, kRetentionNullClip);
    if (name == nullptr) {
      KQParameterException failure(0);
      // The message goes in as the argument of "%s", so a '%' in it is not read as a format.
      failure.SetMessage("%s", kRetentionNullName);
      KQ_THROW_LOGGED(failure);
    }
    c.removeMutableMetadataItem(name);
  });
  // logEnd sits outside converted and runs after it returns.
  Frame::logEnd("KQClip_ForgetMutableAttribute");
}

void KQAPI_Access::KQClip_GetCreationDate(KQClip* clip, KQStringBuffer& date) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_GetCreationDate(%p)",
                   static_cast<void*>(clip));
  }
  char buffer[kTimeTextSize] = {};
  int length = kTimeTextSize;
  // The router call sits outside converted, unlike the other bodies in this file; a failure leaves
  // through checked directly.
  Frame::checked(
      [&] { VIM_Intercept_Router::KQClip_GetCreationDate(clip, kTimeTextSize, buffer, &length, KQ_RETURN_UTF8); });
  // Forced terminator, so strcpy stops inside the buffer whatever the core wrote.
  buffer[kTimeTextSize - 1] = '\0';
  // Only the copy into the caller's string runs inside converted.
  Frame::converted([&] { date.strcpy(buffer); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_GetCreationDate -> (\"%s\")",
                   buffer);
  }
}
