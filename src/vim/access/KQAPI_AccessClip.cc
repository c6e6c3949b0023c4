// The clip operations of the call layer: opening, writing and deleting clips,
// their description and mutable attributes, retention and holds.
#include <cstddef>

#include "KQAPI_Access.h"
#include "KQAPI_AccessFrame.h"
#include "KQAPI_AccessUnits.h"
#include "KQClip.h"
#include "KQClipIDAPI.h"
#include "KQConstStringBuffer.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "VIM_Intercept_Router.h"

namespace {

using Frame = KQAPI_AccessFrame;
using Router = VIM_Intercept_Router;

// The lines of the description-item setters go to the core log at debug
// under APP (the other clip lines at the frame's level).
constexpr KQLogging::verbosity_level_t kMetaLineLevel = KQLogging::LEVEL_DEBUG;
// Paired with kMetaLineLevel, this component lets the two description-item setters log at debug
// even when the frame's own API lines are off, and the reverse.
constexpr KQLogging::component_t kMetaLineComponent = KQLogging::APP;

// Checked once before each start line and again before each end line, like apiLogOn, so a level
// change between the two can log one without the other; only SetMetaAttribute and
// RemoveMetaAttribute use it.
bool metaLogOn() { return KQLogging::isDebugLogging(kMetaLineLevel, kMetaLineComponent); }

}  // namespace

// Logs the start, runs the router's create inside the frame's check, then logs and returns
// whatever pointer came back; the name is printed through nullText, while clip IDs elsewhere in
// this file go through asIsText.
KQClip* KQAPI_Access::KQClip_Create(KQPool* pool, const char* name) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_Create(%p, \"%s\")",
                   static_cast<void*>(pool), Frame::nullText(name));
  }
  // Frame::checked hands back the lambda's return value, so the clip pointer comes straight from
  // the router and this layer neither tests nor adopts it.
  KQClip* clip = Frame::checked([&] { return Router::KQClip_Create(pool, name); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_Create -> (%p)",
                   static_cast<void*>(clip));
  }
  return clip;
}

// Same start, check and end pattern as create, but always opens in the tree form; a caller that
// wants the raw form uses KQClip_RawOpen instead.
KQClip* KQAPI_Access::KQClip_Open(KQPool* pool, const char* clipID) {
  // The tree form: the VIM walks the clip's tags.
  const int kOpenAsTree = 1;
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_Open(%p, \"%s\")",
                   static_cast<void*>(pool), Frame::asIsText(clipID));
  }
  KQClip* clip = Frame::checked([&] { return Router::KQClip_Open(pool, clipID, kOpenAsTree); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_Open -> (%p)",
                   static_cast<void*>(clip));
  }
  return clip;
}

// Passes the caller's stream through untouched and asks for no options; neither the stream pointer
// nor the options appear in the start line, only pool and clip ID.
KQClip* KQAPI_Access::KQClip_RawOpen(KQPool* pool, const char* clipID, KQBasicGenericStream* stream) {
  const long kNoRawOpenOptions = 0;
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_RawOpen(%p, \"%s\")",
                   static_cast<void*>(pool), Frame::asIsText(clipID));
  }
  KQClip* clip = Frame::checked([&] { return Router::KQClip_RawOpen(pool, clipID, stream, kNoRawOpenOptions); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_RawOpen -> (%p)",
                   static_cast<void*>(clip));
  }
  return clip;
}

// Closing a null clip is a no-op that still writes both log lines, so a caller may close
// unconditionally after a failed open.
void KQAPI_Access::KQClip_Close(KQClip* clip) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_Close(%p)",
                   static_cast<void*>(clip));
  }
  // The router is reached only with a real clip, so the frame's check never runs for a null one.
  if (clip != nullptr) {
    Frame::checked([&] { Router::KQClip_Close(clip); });
  }
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_Close");
  }
}

// Unlike close, there is no null test here: both pointers go to the router as given, and the end
// line comes from Frame::logEnd rather than an explicit Log call.
void KQAPI_Access::KQClip_RawRead(KQClip* clip, KQBasicGenericStream* stream) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_RawRead(%p, %p)",
                   static_cast<void*>(clip), static_cast<void*>(stream));
  }
  Frame::checked([&] { Router::KQClip_RawRead(clip, stream); });
  Frame::logEnd("KQClip_RawRead");
}

// The output buffer and the flag are shown as "-" in the log; the work is done by the class's own
// _KQClip_Write, called inside the frame's check like the router calls.
void KQAPI_Access::KQClip_Write(KQClip* clip, char* clipIDOut, unsigned char flag) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_Write(%p,-,-)",
                   static_cast<void*>(clip));
  }
  Frame::checked([&] { _KQClip_Write(clip, clipIDOut, flag); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_Write");
  }
}

// Deletes with no reason text and zero options; the core's reason and options parameters are
// filled in here rather than by the caller.
void KQAPI_Access::KQClip_Delete(KQPool* pool, const char* clipID) {
  const char* const kNoDeleteReason = nullptr;
  const long kNoDeleteOptions = 0;
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_Delete(%p, \"%s\")",
                   static_cast<void*>(pool), Frame::asIsText(clipID));
  }
  Frame::checked([&] { Router::KQClip_Delete(pool, clipID, kNoDeleteReason, kNoDeleteOptions); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_Delete");
  }
}

// The router's numeric answer is folded to bool with != 0, so any nonzero value reads as present.
bool KQAPI_Access::KQClip_Exists(KQPool* pool, const char* clipID) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_Exists(%p, \"%s\")",
                   static_cast<void*>(pool), Frame::asIsText(clipID));
  }
  const bool exists = Frame::checked([&] { return Router::KQClip_Exists(pool, clipID); }) != 0;
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_Exists -> {%s)",
                   Frame::flagText(exists));
  }
  return exists;
}

// Runs outside both checked and converted, since valid_content_address only answers and records
// nothing, and writes one combined line instead of a start and an end.
bool KQAPI_Access::KQClipID_IsWellFormed(const char* clipID) {
  // A check of the text that raises nothing: the core's own, called as it is.
  const bool wellFormed = valid_content_address(clipID);
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] KQClipID_IsWellFormed(\"%s\") -> %s",
                   Frame::asIsText(clipID), Frame::flagText(wellFormed));
  }
  return wellFormed;
}

// A null clip yields a null tag without calling the router, the same answer the caller gets from
// the core when nothing is left, so both cases look alike to the caller.
KQTag* KQAPI_Access::KQClip_FetchNext(KQClip* clip) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_FetchNext(%p)",
                   static_cast<void*>(clip));
  }
  KQTag* tag = clip == nullptr ? nullptr : Frame::checked([&] { return Router::KQClip_FetchNext(clip); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_FetchNext -> (%p)",
                   static_cast<void*>(tag));
  }
  return tag;
}

// Same null short-cut as KQClip_FetchNext: a null clip gives a null tag and the core is not asked.
KQTag* KQAPI_Access::KQClip_GetTopTag(KQClip* clip) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_GetTopTag(%p)",
                   static_cast<void*>(clip));
  }
  KQTag* tag = clip == nullptr ? nullptr : Frame::checked([&] { return Router::KQClip_GetTopTag(clip); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_GetTopTag -> (%p)",
                   static_cast<void*>(tag));
  }
  return tag;
}

// Goes through the router under the frame's check; the clip is printed as "-" while name and value
// are logged through nullText.
void KQAPI_Access::KQClip_SetDescriptionAttribute(KQClip* clip, const char* name, const char* value) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent,
                   "[KQAPI_Access] Start KQClip_SetDescriptionAttribute(-, \"%s\", \"%s\")", Frame::nullText(name),
                   Frame::nullText(value));
  }
  Frame::checked([&] { Router::KQClip_SetDescriptionAttribute(clip, name, value); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_SetDescriptionAttribute");
  }
}

// Same path as the setter: router call under the check, with the clip left out of the log.
void KQAPI_Access::KQClip_RemoveDescriptionAttribute(KQClip* clip, const char* name) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent,
                   "[KQAPI_Access] Start KQClip_RemoveDescriptionAttribute(-, \"%s\")", Frame::nullText(name));
  }
  Frame::checked([&] { Router::KQClip_RemoveDescriptionAttribute(clip, name); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_RemoveDescriptionAttribute");
  }
}

// The count is returned as the router gave it; the end line does not show it.
int KQAPI_Access::KQClip_GetNumDescriptionAttributes(KQClip* clip) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_GetNumDescriptionAttributes(-)");
  }
  const int count = Frame::checked([&] { return Router::KQClip_GetNumDescriptionAttributes(clip); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_GetNumDescriptionAttributes");
  }
  return count;
}

// Reads go straight to the clip's own member under converted instead of through the router; the
// name is wrapped in a KQConstStringBuffer because this GetMetaData overload takes a buffer for
// the key.
void KQAPI_Access::KQClip_GetDescriptionAttribute(KQClip* clip, const char* name, KQStringBuffer& value) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_GetDescriptionAttribute(-, \"%s\")",
                   Frame::logText(name));
  }
  Frame::converted([&] {
    KQConstStringBuffer itemName(name);
    clip->GetMetaData(itemName, value);
  });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_GetDescriptionAttribute");
  }
}

// Unlike the getter above, FindMetaData takes the plain name and reports presence, so a missing
// item gives false instead of relying on an empty value.
bool KQAPI_Access::KQClip_FindDescriptionAttribute(KQClip* clip, const char* name, KQStringBuffer& value) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent,
                   "[KQAPI_Access] Start KQClip_FindDescriptionAttribute(-, \"%s\")", Frame::logText(name));
  }
  // Starts false and is set only when FindMetaData returns, so the end line reads "missing" unless
  // the lookup completed and said found.
  bool found = false;
  Frame::converted([&] { found = clip->FindMetaData(name, value); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_FindDescriptionAttribute: %s",
                   found ? "found" : "missing");
  }
  return found;
}

// Index form of the lookup: one call fills both the name and the value buffers for the item at
// that position.
void KQAPI_Access::KQClip_GetDescriptionAttributeIndex(KQClip* clip, int index, KQStringBuffer& name,
                                                       KQStringBuffer& value) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent,
                   "[KQAPI_Access] Start KQClip_GetDescriptionAttributeIndex(-, %i, ...)", index);
  }
  Frame::converted([&] { clip->GetMetaData(index, name, value); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_GetDescriptionAttributeIndex");
  }
}

// Calls the clip's own SetMetaAttribute under converted and logs at the debug level under APP; the
// section is passed through as given.
void KQAPI_Access::KQClip_SetMetaAttribute(KQClip* clip, const char* name, const char* value, const char* section) {
  if (metaLogOn()) {
    KQLogging::Log(kMetaLineLevel, kMetaLineComponent,
                   "[KQAPI_Access] Start KQClip_SetMetaAttribute(%p, \"%s\", \"%s\", %s)", static_cast<void*>(clip),
                   Frame::asIsText(name), Frame::asIsText(value), Frame::asIsText(section));
  }
  Frame::converted([&] { clip->SetMetaAttribute(name, value, section); });
  if (metaLogOn()) {
    KQLogging::Log(kMetaLineLevel, kMetaLineComponent, "[KQAPI_Access] End KQClip_SetMetaAttribute");
  }
}

// Removal reuses the setter with a null value rather than a separate delete member, so both paths
// share the same section handling.
void KQAPI_Access::KQClip_RemoveMetaAttribute(KQClip* clip, const char* name, const char* section) {
  if (metaLogOn()) {
    KQLogging::Log(kMetaLineLevel, kMetaLineComponent, "[KQAPI_Access] Start KQClip_RemoveMetaAttribute(%p, \"%s\", %s)",
                   static_cast<void*>(clip), Frame::asIsText(name), Frame::asIsText(section));
  }
  // A null value removes the item.
  Frame::converted([&] { clip->SetMetaAttribute(name, nullptr, section); });
  if (metaLogOn()) {
    KQLogging::Log(kMetaLineLevel, kMetaLineComponent, "[KQAPI_Access] End KQClip_RemoveMetaAttribute");
  }
}

// Router form of the mutable-attribute setter; the three Direct variants below do the same jobs on
// the clip's members under converted instead.
void KQAPI_Access::KQClip_SetMutableAttribute(KQClip* clip, const char* name, const char* value) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_SetMutableAttribute(%p, \"%s\", \"%s\")",
                   static_cast<void*>(clip), Frame::nullText(name), Frame::nullText(value));
  }
  // The core records a failure of this setter as the last error; the check
  // of the frame turns it into the exception.
  Frame::checked([&] { Router::KQClip_SetMutableAttribute(clip, name, value); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_SetMutableAttribute");
  }
}

// Fills the caller's fixed buffer through the router, with size and ioLength passed unchanged;
// KQ_RETURN_UTF8 is the same flag every buffer getter in this file passes.
void KQAPI_Access::KQClip_GetMutableAttribute(KQClip* clip, const char* name, int size, char* buffer, int* ioLength) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_GetMutableAttribute(%p, \"%s\")",
                   static_cast<void*>(clip), Frame::nullText(name));
  }
  Frame::checked([&] { Router::KQClip_GetMutableAttribute(clip, name, size, buffer, ioLength, KQ_RETURN_UTF8); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_GetMutableAttribute");
  }
}

// Router form of the delete, under the frame's check; compare KQClip_DeleteMutableAttributeDirect,
// which first looks the attribute up.
void KQAPI_Access::KQClip_DeleteMutableAttribute(KQClip* clip, const char* name) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_DeleteMutableAttribute(%p, \"%s\")",
                   static_cast<void*>(clip), Frame::nullText(name));
  }
  Frame::checked([&] { Router::KQClip_DeleteMutableAttribute(clip, name); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_DeleteMutableAttribute");
  }
}

// Direct form: the clip's own SetMutableAttribute runs under converted, so failures arrive as
// throws rather than through the last error.
void KQAPI_Access::KQClip_SetMutableAttributeDirect(KQClip* clip, const char* name, const char* value) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent,
                   "[KQAPI_Access] Start KQClip_SetMutableAttributeDirect(%p, \"%s\", \"%s\")", static_cast<void*>(clip),
                   Frame::nullText(name), Frame::nullText(value));
  }
  Frame::converted([&] { clip->SetMutableAttribute(name, value); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_SetMutableAttributeDirect");
  }
}

// Direct form of the getter: the value lands in a growable KQStringBuffer instead of a sized char
// buffer with a length.
void KQAPI_Access::KQClip_GetMutableAttributeDirect(KQClip* clip, const char* name, KQStringBuffer& value) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent,
                   "[KQAPI_Access] Start KQClip_GetMutableAttributeDirect(%p, \"%s\")", static_cast<void*>(clip),
                   Frame::nullText(name));
  }
  Frame::converted([&] { clip->GetMutableAttribute(name, value); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_GetMutableAttributeDirect");
  }
}

// Reads first and deletes second, so it costs two calls on the clip when the attribute holds a
// value and one when it does not.
void KQAPI_Access::KQClip_DeleteMutableAttributeDirect(KQClip* clip, const char* name) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent,
                   "[KQAPI_Access] Start KQClip_DeleteMutableAttributeDirect(%p, \"%s\")", static_cast<void*>(clip),
                   Frame::nullText(name));
  }
  // An absent or empty attribute is left alone: the core is not asked to
  // delete what it does not hold.
  Frame::converted([&] {
    // A local buffer, so the caller sees nothing of the value read.
    KQStringBuffer current;
    clip->GetMutableAttribute(name, current);
    // Example: an attribute never set reads back empty, so DeleteMutableAttribute is not called
    // and nothing is raised for it.
    if (!current.isEmpty()) {
      clip->DeleteMutableAttribute(name);
    }
  });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_DeleteMutableAttributeDirect");
  }
}

// Callers speak milliseconds as long long while the router takes seconds as long; the conversion
// is done by KQAPI_AccessUnits before the core is reached.
void KQAPI_Access::KQClip_SetRetentionPeriod(KQClip* clip, long long milliseconds) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_SetRetentionPeriod(%p, %lld)",
                   static_cast<void*>(clip), milliseconds);
  }
  const long seconds = KQAPI_AccessUnits::secondsFromMillis(milliseconds);
  Frame::checked([&] { Router::KQClip_SetRetentionPeriod(clip, seconds); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_SetRetentionPeriod");
  }
}

// The reverse of the setter: the router's seconds are turned back into milliseconds with
// KQAPI_AccessUnits, and that value is what gets logged and returned.
long long KQAPI_Access::KQClip_GetRetentionPeriod(KQClip* clip) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_GetRetentionPeriod(%p)",
                   static_cast<void*>(clip));
  }
  const long seconds = Frame::checked([&] { return Router::KQClip_GetRetentionPeriod(clip); });
  const long long milliseconds = KQAPI_AccessUnits::millisFromSeconds(seconds);
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_GetRetentionPeriod -> (%lld)",
                   milliseconds);
  }
  return milliseconds;
}

// The class object is handed to the router as given; the start line carries no arguments.
void KQAPI_Access::KQClip_SetRetentionClass(KQClip* clip, KQRetentionClass* retentionClass) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_SetRetentionClass");
  }
  Frame::checked([&] { Router::KQClip_SetRetentionClass(clip, retentionClass); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_SetRetentionClass");
  }
}

void KQAPI_Access::KQClip_RemoveRetentionClass(KQClip* clip) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_RemoveRetentionClass");
  }
  Frame::checked([&] { Router::KQClip_RemoveRetentionClass(clip); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_RemoveRetentionClass");
  }
}

// Updates by class name rather than by class object, unlike KQClip_SetRetentionClass.
void KQAPI_Access::KQClip_UpdateRetentionClass(KQClip* clip, const char* className) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_UpdateRetentionClass");
  }
  Frame::checked([&] { Router::KQClip_UpdateRetentionClass(clip, className); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_UpdateRetentionClass");
  }
}

// Same sized-buffer shape as the mutable-attribute getter; the end line prints the buffer through
// nullText after the call.
void KQAPI_Access::KQClip_GetRetentionClassName(KQClip* clip, int size, char* buffer, int* ioLength) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_GetRetentionClassName");
  }
  Frame::checked([&] { Router::KQClip_GetRetentionClassName(clip, size, buffer, ioLength, KQ_RETURN_UTF8); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_GetRetentionClassName -> (%s)",
                   Frame::nullText(buffer));
  }
}

// Checks the clip against the given retention-class context; the router's numeric answer is folded
// to bool with != 0.
bool KQAPI_Access::KQClip_ValidateRetentionClass(KQRetentionClassContext* context, KQClip* clip) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_ValidateRetentionClass");
  }
  const bool valid = Frame::checked([&] { return Router::KQClip_ValidateRetentionClass(context, clip); }) != 0;
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_ValidateRetentionClass");
  }
  return valid;
}

// Same millisecond-to-second conversion as the retention setter, done before the router call so
// the core only sees seconds.
void KQAPI_Access::KQClip_EnableEBRWithPeriod(KQClip* clip, long long milliseconds) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_EnableEBRWithPeriod(-, %lld)",
                   milliseconds);
  }
  const long seconds = KQAPI_AccessUnits::secondsFromMillis(milliseconds);
  Frame::checked([&] { Router::KQClip_EnableEBRWithPeriod(clip, seconds); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_EnableEBRWithPeriod");
  }
}

void KQAPI_Access::KQClip_EnableEBRWithClass(KQClip* clip, KQRetentionClass* retentionClass) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_EnableEBRWithClass");
  }
  Frame::checked([&] { Router::KQClip_EnableEBRWithClass(clip, retentionClass); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_EnableEBRWithClass");
  }
}

void KQAPI_Access::KQClip_TriggerEBREvent(KQClip* clip) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_TriggerEBREvent(-)");
  }
  Frame::checked([&] { Router::KQClip_TriggerEBREvent(clip); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_TriggerEBREvent");
  }
}

// Converts milliseconds to seconds the same way as KQClip_EnableEBRWithPeriod before triggering.
void KQAPI_Access::KQClip_TriggerEBREventWithPeriod(KQClip* clip, long long milliseconds) {
  if (Frame::apiLogOn()) {
    // The line has no closing parenthesis: its text is kept as readers of
    // existing logs know it.
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_TriggerEBREventWithPeriod(-, %lld",
                   milliseconds);
  }
  const long seconds = KQAPI_AccessUnits::secondsFromMillis(milliseconds);
  Frame::checked([&] { Router::KQClip_TriggerEBREventWithPeriod(clip, seconds); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_TriggerEBREventWithPeriod");
  }
}

void KQAPI_Access::KQClip_TriggerEBREventWithClass(KQClip* clip, KQRetentionClass* retentionClass) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_TriggerEBREventWithClass(-,-)");
  }
  Frame::checked([&] { Router::KQClip_TriggerEBREventWithClass(clip, retentionClass); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_TriggerEBREventWithClass");
  }
}

// Seconds from the router come back as milliseconds, mirroring KQClip_GetRetentionPeriod.
long long KQAPI_Access::KQClip_GetEBRPeriod(KQClip* clip) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_GetEBRPeriod");
  }
  const long seconds = Frame::checked([&] { return Router::KQClip_GetEBRPeriod(clip); });
  const long long milliseconds = KQAPI_AccessUnits::millisFromSeconds(seconds);
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_GetEBRPeriod -> (%lld)",
                   milliseconds);
  }
  return milliseconds;
}

bool KQAPI_Access::KQClip_IsEBREnabled(KQClip* clip) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_IsEBREnabled");
  }
  const bool enabled = Frame::checked([&] { return Router::KQClip_IsEBREnabled(clip); }) != 0;
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_IsEBREnabled -> (%s)",
                   Frame::flagText(enabled));
  }
  return enabled;
}

void KQAPI_Access::KQClip_GetEBRClassName(KQClip* clip, int size, char* buffer, int* ioLength) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_GetEBRClassName");
  }
  Frame::checked([&] { Router::KQClip_GetEBRClassName(clip, size, buffer, ioLength, KQ_RETURN_UTF8); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_GetEBRClassName -> (%s)",
                   Frame::nullText(buffer));
  }
}

// The only buffer getter here whose end line prints the buffer through asIsText rather than
// nullText.
void KQAPI_Access::KQClip_GetEBREventTime(KQClip* clip, int size, char* buffer, int* ioLength) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_GetEBREventTime(%p,-,-,-)",
                   static_cast<void*>(clip));
  }
  Frame::checked([&] { Router::KQClip_GetEBREventTime(clip, size, buffer, ioLength, KQ_RETURN_UTF8); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_GetEBREventTime -> (\"%s\")",
                   Frame::asIsText(buffer));
  }
}

// The hold flag is logged as a boolean from hold != 0, so any nonzero byte shows as set, but the
// raw byte is what reaches the router.
void KQAPI_Access::KQClip_SetRetentionHold(KQClip* clip, unsigned char hold, const char* holdID) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_SetRetentionHold(-, %s, \"%s\")",
                   Frame::flagText(hold != 0), Frame::logText(holdID));
  }
  // Like the mutable-attribute setter, the core records a failure as the
  // last error.
  Frame::checked([&] { Router::KQClip_SetRetentionHold(clip, hold, holdID); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_SetRetentionHold");
  }
}

// Nonzero from the router means held; the answer is folded to bool with != 0.
bool KQAPI_Access::KQClip_GetRetentionHold(KQClip* clip) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_GetRetentionHold");
  }
  const bool held = Frame::checked([&] { return Router::KQClip_GetRetentionHold(clip); }) != 0;
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQClip_GetRetentionHold -> (%s)",
                   Frame::flagText(held));
  }
  return held;
}
