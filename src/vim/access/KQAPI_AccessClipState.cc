// The clip state the XSet keeps beside the descriptor: the clip's flags, its
// context's texts and packets, the pool id a write goes to, the cached
// description items, the creation time a copy is given, and the blob count
// of a tag. The core has no API
// function for these; they are members of its clip, context and tag classes,
// which fail only by throwing.
#include "ClusterCloud.h"
#include "KQAPI_Access.h"
#include "KQAPI_AccessFrame.h"
#include "KQClip.h"
#include "KQClipContext.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQPool.h"
#include "KQStringBuffer.h"
#include "KQTag.h"

namespace {

using Frame = KQAPI_AccessFrame;

const char kClipStateNullClip[] = "Clip reference is NULL";
const char kClipStateNullTag[] = "Tag reference is NULL";

// Every row below reaches its clip through this, inside converted. A null clip therefore becomes a
// wrong-reference core failure carrying kClipStateNullClip, converted like any other, and is never
// dereferenced.
KQClip& clipStateClip(KQClip* clip) { return Frame::handle(clip, kClipStateNullClip); }

// Start line for rows whose only argument is the clip. Like every log helper here, it formats
// nothing unless apiLogOn() is true.
void clipStateLogClip(const char* operation, KQClip* clip) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start %s(%p)", operation,
                   static_cast<void*>(clip));
  }
}

// Start line for a flag setter, showing the flag as "true" or "false".
void clipStateLogFlagSet(const char* operation, KQClip* clip, bool flag) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start %s(%p, %s)", operation,
                   static_cast<void*>(clip), Frame::flagText(flag));
  }
}

// Start line for a text setter: a null text is shown as "null" and any other text is passed to
// "%s" as given.
void clipStateLogTextSet(const char* operation, KQClip* clip, const char* text) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start %s(%p, \"%s\")", operation,
                   static_cast<void*>(clip), Frame::nullText(text));
  }
}

void clipStateLogFlagResult(const char* operation, bool flag) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End %s -> (%s)", operation,
                   Frame::flagText(flag));
  }
}

// Reads the buffer after the row's call, so the end line shows what the row left in it.
void clipStateLogTextResult(const char* operation, const KQStringBuffer& text) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End %s -> (\"%s\")", operation,
                   Frame::nullText(text.toStringConst()));
  }
}

// The flag rows: one getter and one setter of a clip flag each.
template <class Read>
bool clipStateReadFlag(const char* operation, KQClip* clip, Read&& read) {
  // The start line is written before the clip is checked, so a null clip still gets a start line.
  // When converted throws, the exception leaves before the end line, so none is written.
  clipStateLogClip(operation, clip);
  // read gets the checked clip and returns a bool. For example, a stored mModified of 2 reaches
  // KQClip_IsModified's lambda and comes back true through its != 0.
  const bool flag = Frame::converted([&] { return read(clipStateClip(clip)); });
  clipStateLogFlagResult(operation, flag);
  return flag;
}

template <class Write>
void clipStateWriteFlag(const char* operation, KQClip* clip, bool flag, Write&& write) {
  clipStateLogFlagSet(operation, clip, flag);
  // The bool is narrowed to exactly 1 or 0 before write, so these setters only ever store those
  // two values in the clip's unsigned char flags.
  Frame::converted([&] { write(clipStateClip(clip), static_cast<unsigned char>(flag ? 1 : 0)); });
  Frame::logEnd(operation);
}

}  // namespace

bool KQAPI_Access::KQClip_IsModified(KQClip* clip) {
  // Reads the field directly, so any nonzero value counts as modified.
  return clipStateReadFlag("KQClip_IsModified", clip, [](KQClip& c) { return c.mModified != 0; });
}

void KQAPI_Access::KQClip_SetModified(KQClip* clip, bool modified) {
  clipStateWriteFlag("KQClip_SetModified", clip, modified, [](KQClip& c, unsigned char f) { c.mModified = f; });
}

bool KQAPI_Access::KQClip_IsKVLMetaReady(KQClip* clip) {
  return clipStateReadFlag("KQClip_IsKVLMetaReady", clip, [](KQClip& c) { return c.IsKVLMetaReady() != 0; });
}

void KQAPI_Access::KQClip_SetKVLMetaReady(KQClip* clip, bool ready) {
  clipStateWriteFlag("KQClip_SetKVLMetaReady", clip, ready, [](KQClip& c, unsigned char f) { c.SetKVLMetaReady(f); });
}

bool KQAPI_Access::KQClip_IsExternalMetaReady(KQClip* clip) {
  return clipStateReadFlag("KQClip_IsExternalMetaReady", clip,
                           [](KQClip& c) { return c.IsExternalMetaReady() != 0; });
}

void KQAPI_Access::KQClip_SetExternalMetaReady(KQClip* clip, bool ready) {
  clipStateWriteFlag("KQClip_SetExternalMetaReady", clip, ready,
                     [](KQClip& c, unsigned char f) { c.SetExternalMetaReady(f); });
}

// This flag has a setter here but no getter.
void KQAPI_Access::KQClip_SetVerifyMutableMetadata(KQClip* clip, bool verify) {
  clipStateWriteFlag("KQClip_SetVerifyMutableMetadata", clip, verify,
                     [](KQClip& c, unsigned char f) { c.mVerifyMutableMetadata = f; });
}

void KQAPI_Access::KQClip_GetClipKindText(KQClip* clip, KQStringBuffer& text) {
  clipStateLogClip("KQClip_GetClipKindText", clip);
  // The kind text is held on the clip's context, not on the clip itself; it is copied into the
  // caller's buffer.
  Frame::converted([&] { text.strcpy(clipStateClip(clip).GetContext()->mXSetClipRole.toStringConst()); });
  clipStateLogTextResult("KQClip_GetClipKindText", text);
}

void KQAPI_Access::KQClip_SetClipKindText(KQClip* clip, const char* text) {
  clipStateLogTextSet("KQClip_SetClipKindText", clip, text);
  Frame::converted([&] { clipStateClip(clip).GetContext()->mXSetClipRole.strcpy(text); });
  Frame::logEnd("KQClip_SetClipKindText");
}

void KQAPI_Access::KQClip_GetResidencyTimeDirect(KQClip* clip, KQStringBuffer& text) {
  clipStateLogClip("KQClip_GetResidencyTimeDirect", clip);
  Frame::converted([&] {
    // The buffer is emptied before the clip fills it, so the caller's earlier text cannot carry
    // into the result.
    text.clear();
    clipStateClip(clip).getResidencyTimeString(text);
  });
  clipStateLogTextResult("KQClip_GetResidencyTimeDirect", text);
}

void KQAPI_Access::KQClip_GetDescriptorModifiedStamp(KQClip* clip, KQStringBuffer& stamp) {
  clipStateLogClip("KQClip_GetDescriptorModifiedStamp", clip);
  // The getter reads the context field directly, while the setter below goes through
  // setGDFModifiedTimeStamp.
  Frame::converted([&] { stamp.strcpy(clipStateClip(clip).GetContext()->mGDFModifiedTimeStamp.toStringConst()); });
  clipStateLogTextResult("KQClip_GetDescriptorModifiedStamp", stamp);
}

void KQAPI_Access::KQClip_SetDescriptorModifiedStamp(KQClip* clip, const char* stamp) {
  clipStateLogTextSet("KQClip_SetDescriptorModifiedStamp", clip, stamp);
  Frame::converted([&] { clipStateClip(clip).GetContext()->setGDFModifiedTimeStamp(stamp); });
  Frame::logEnd("KQClip_SetDescriptorModifiedStamp");
}

void KQAPI_Access::KQClip_SetSpecialDiscriminator(KQClip* clip, char (&clipID)[65]) {
  // Ties the 65-byte array to kMaxDiscriminatorLength + 1, so a change to that constant stops the
  // build instead of mismatching the buffer.
  static_assert(sizeof(clipID) == KQClip::kMaxDiscriminatorLength + 1, "a clip id buffer holds a discriminator");
  if (Frame::apiLogOn()) {
    // The "%.*s" precision caps the logged text at kMaxDiscriminatorLength (64) characters, so the
    // line never reads past the array even if clipID holds no terminator.
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent,
                   "[KQAPI_Access] Start KQClip_SetSpecialDiscriminator(%p, \"%.*s\")", static_cast<void*>(clip),
                   KQClip::kMaxDiscriminatorLength, clipID);
  }
  Frame::converted([&] { clipStateClip(clip).setSpecialDiscriminator(clipID); });
  Frame::logEnd("KQClip_SetSpecialDiscriminator");
}

void KQAPI_Access::KQClip_ClearSpecialDiscriminator(KQClip* clip) {
  clipStateLogClip("KQClip_ClearSpecialDiscriminator", clip);
  Frame::converted([&] { clipStateClip(clip).clearSpecialDiscriminator(); });
  Frame::logEnd("KQClip_ClearSpecialDiscriminator");
}

void KQAPI_Access::KQClip_SetCreationTime(KQClip* clip, const char* time) {
  clipStateLogTextSet("KQClip_SetCreationTime", clip, time);
  // A null time is handed on as an empty string, while the start line above still shows it as
  // "null".
  Frame::converted([&] { clipStateClip(clip).setCreationTime(time != nullptr ? time : ""); });
  Frame::logEnd("KQClip_SetCreationTime");
}

void KQAPI_Access::KQClip_SetModificationTime(KQClip* clip, const char* time) {
  clipStateLogTextSet("KQClip_SetModificationTime", clip, time);
  // Same null handling as the creation time.
  Frame::converted([&] { clipStateClip(clip).setModificationTime(time != nullptr ? time : ""); });
  Frame::logEnd("KQClip_SetModificationTime");
}

void KQAPI_Access::KQClip_ClearMetaData(KQClip* clip) {
  clipStateLogClip("KQClip_ClearMetaData", clip);
  Frame::converted([&] { clipStateClip(clip).clearMetaData(); });
  Frame::logEnd("KQClip_ClearMetaData");
}

void KQAPI_Access::KQClip_CopyRoundTripPacket(KQClip* from, KQClip* to) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_CopyRoundTripPacket(%p, %p)",
                   static_cast<void*>(from), static_cast<void*>(to));
  }
  Frame::converted([&] {
    // Both clips are checked before anything is copied, so a null target throws without the source
    // being touched.
    KQClipContext* source = clipStateClip(from).GetContext();
    KQClipContext* target = clipStateClip(to).GetContext();
    // When both clips share one context (from == to included), the packet would be assigned to
    // itself, so the copy is skipped.
    if (source != target) target->getClipRoundTripPacket() = source->getClipRoundTripPacket();
  });
  Frame::logEnd("KQClip_CopyRoundTripPacket");
}

void KQAPI_Access::KQClip_GetPoolIDForWrite(KQClip* clip, KQStringBuffer& poolID) {
  clipStateLogClip("KQClip_GetPoolIDForWrite", clip);
  Frame::converted([&] {
    KQClip& checked = clipStateClip(clip);
    // The pool id is decided by the clip's pool's cluster cloud from the clip's context and
    // written straight into poolID. The end line then shows whatever that call left there.
    checked.GetPool()->GetClusterCloud()->GetPoolIDForWrite(poolID, *checked.GetContext());
  });
  clipStateLogTextResult("KQClip_GetPoolIDForWrite", poolID);
}

void KQAPI_Access::KQClip_CacheMetadata(KQClip* clip, KQHashMap* standard, KQHashMap* profile, KQHashMap* custom) {
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQClip_CacheMetadata(%p, %p, %p, %p)",
                   static_cast<void*>(clip), static_cast<void*>(standard), static_cast<void*>(profile),
                   static_cast<void*>(custom));
  }
  // The three caches are set in this order. If one throws, the ones before it stay cached and the
  // ones after are not set. Each map pointer is passed on as given, null included.
  Frame::converted([&] {
    KQClip& checked = clipStateClip(clip);
    checked.cacheStandardMetadata(standard);
    checked.cacheProfileMetadata(profile);
    checked.cacheCustomMetadata(custom);
  });
  Frame::logEnd("KQClip_CacheMetadata");
}

int KQAPI_Access::KQTag_GetNumVclipBlobTags(KQTag* tag) {
  // The tag counts under its clip's data mutex.
  const unsigned char kUnderClipLock = 1;
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQTag_GetNumVclipBlobTags(%p)",
                   static_cast<void*>(tag));
  }
  // A null tag throws the wrong-reference failure with kClipStateNullTag, and then no end line is
  // written.
  const int count = Frame::converted(
      [&] { return Frame::handle(tag, kClipStateNullTag).getNumVclipBlobTags(kUnderClipLock); });
  if (Frame::apiLogOn()) {
    KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQTag_GetNumVclipBlobTags -> (%i)",
                   count);
  }
  return count;
}
