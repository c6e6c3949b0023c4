// What the reply harnesses do with a clip the client opened from what a
// cluster sent: everything an application reads of it through the internal
// API (its description, retention, event-based retention, holds and
// changeable attributes), every tag it holds with its attributes and blob
// (embedded data decoded, other blobs asked of the cluster), and its
// descriptor written out again. Refusals are KQExceptions and are expected.
#ifndef CLIPWALK_H
#define CLIPWALK_H

#include "KQAPITypes.h"
#include "KQClip.h"
#include "KQClipMetadataAPI.h"
#include "KQClipTagAPI.h"
#include "KQStreamAPI.h"
#include "KQStringBuffer.h"
#include "KQTagAttributeAPI.h"
#include "Refusals.h"

namespace fuzz {

// A walk stops after this many tags: a descriptor may hold more than a
// harness has time to read.
constexpr int kMaxWalkedTags = 256;
// Levels of tags below the top tag that a walk goes down.
constexpr int kMaxWalkedDepth = 32;
// Buffer of every text a walk reads; a longer text comes back cut.
constexpr int kWalkTextSize = 512;
// Description items and tag attributes read by index; a clip may hold more.
constexpr int kMaxWalkedItems = 64;

// The items of the clip's description and the changeable ones an
// application asks for by name.
inline void readClipItems(KQClip* clip) {
  char text[kWalkTextSize];
  char name[kWalkTextSize];
  int length = 0;
  int nameLength = 0;
  auto read = [&](auto getter) {
    length = kWalkTextSize;
    tolerant([&] { getter(text, &length); });
  };
  read([&](char* t, int* l) { _KQClip_GetName(clip, kWalkTextSize, t, l, KQ_RETURN_UTF8); });
  read([&](char* t, int* l) { _KQClip_GetCreationDate(clip, kWalkTextSize, t, l, KQ_RETURN_UTF16); });
  int items = 0;
  tolerant([&] { items = _KQClip_GetNumDescriptionAttributes(clip); });
  for (int i = 0; i < items && i < kMaxWalkedItems; ++i) {
    nameLength = kWalkTextSize;
    length = kWalkTextSize;
    if (tolerant([&] {
          _KQClip_GetDescriptionAttributeIndex(clip, i, kWalkTextSize, name, &nameLength, kWalkTextSize, text, &length,
                                               KQ_RETURN_CHARACTERS);
        })) {
      read([&](char* t, int* l) { _KQClip_GetDescriptionAttribute(clip, name, kWalkTextSize, t, l, KQ_RETURN_UCS4); });
    }
  }
  tolerant([&] { _KQClip_GetRetentionPeriod(clip); });
  read([&](char* t, int* l) { _KQClip_GetRetentionClassName(clip, kWalkTextSize, t, l, KQ_RETURN_UTF8); });
  tolerant([&] { _KQClip_IsEBREnabled(clip); });
  tolerant([&] { _KQClip_GetEBRPeriod(clip); });
  read([&](char* t, int* l) { _KQClip_GetEBRClassName(clip, kWalkTextSize, t, l, KQ_RETURN_UTF8); });
  read([&](char* t, int* l) { _KQClip_GetEBREventTime(clip, kWalkTextSize, t, l, KQ_RETURN_UTF8); });
  tolerant([&] { _KQClip_GetRetentionHold(clip); });
  // The changeable items: an application's through the internal API, the
  // library's own (which the API keeps to itself) as the XAM front end
  // reads them, from the clip.
  read([&](char* t, int* l) { _KQClip_GetMutableAttribute(clip, "application", kWalkTextSize, t, l, KQ_RETURN_UTF8); });
  static const char* const kReservedItems[] = {"vclipdescription.retention.hold", "vclipdescription.retention.etime",
                                               "vclipdescription.retention.class", "vclipdescription.retention.period"};
  for (const char* item : kReservedItems) {
    KQStringBuffer value;
    tolerant([&] { clip->GetMutableAttribute(item, value); });
  }
  tolerant([&] { _KQClip_GetNumBlobs(clip); });
  tolerant([&] { _KQClip_GetNumTags(clip); });
  tolerant([&] { _KQClip_GetTotalSize(clip); });
}

// The tag's name, attributes and blob. A blob goes to a stream that drops
// it; one that is not embedded is asked of the cluster.
inline void readTag(KQTag* tag) {
  char text[kWalkTextSize];
  char name[kWalkTextSize];
  int length = kWalkTextSize;
  tolerant([&] { _KQTag_GetTagName(tag, kWalkTextSize, text, &length, KQ_RETURN_UTF8); });
  int attributes = 0;
  tolerant([&] { attributes = _KQTag_GetNumAttributes(tag); });
  for (int i = 0; i < attributes && i < kMaxWalkedItems; ++i) {
    int nameLength = kWalkTextSize;
    length = kWalkTextSize;
    if (tolerant([&] {
          _KQTag_GetIndexAttribute(tag, i, kWalkTextSize, name, &nameLength, kWalkTextSize, text, &length,
                                   KQ_RETURN_UCS2);
        })) {
      tolerant([&] { _KQTag_GetLongAttribute(tag, name); });
      tolerant([&] { _KQTag_GetBoolAttribute(tag, name); });
      tolerant([&] { _KQTag_GetDoubleAttribute(tag, name); });
    }
  }
  tolerant([&] { _KQTag_GetBlobSize(tag); });
  KQBasicGenericStream* sink = nullptr;
  if (tolerant([&] { sink = _KQStream_CreateToNull(); })) {
    tolerant([&] { _KQTag_BlobRead(tag, sink, 0); });
    tolerant([&] { _KQStream_Close(sink); });
  }
}

// Every tag of a flat clip, in descriptor order.
inline void walkFlat(KQClip* clip) {
  for (int walked = 0; walked < kMaxWalkedTags; ++walked) {
    KQTag* tag = nullptr;
    if (!tolerant([&] { tag = _KQClip_FetchNext(clip); }) || tag == nullptr) {
      return;
    }
    readTag(tag);
    tolerant([&] { _KQTag_Close(tag); });
  }
}

// The tag and the tags below it, depth first, as long as the walk may go
// on; the tags of the walk are closed again.
inline void walkSubtree(KQTag* tag, int depth, int& walked) {
  readTag(tag);
  ++walked;
  for (KQTag* (*neighbour)(KQTag*) : {_KQTag_GetParent, _KQTag_GetPrevSibling}) {
    KQTag* found = nullptr;
    tolerant([&] { found = neighbour(tag); });
    tolerant([&] { _KQTag_Close(found); });
  }
  if (depth >= kMaxWalkedDepth) {
    return;
  }
  KQTag* child = nullptr;
  tolerant([&] { child = _KQTag_GetFirstChild(tag); });
  while (child != nullptr && walked < kMaxWalkedTags) {
    walkSubtree(child, depth + 1, walked);
    KQTag* next = nullptr;
    tolerant([&] { next = _KQTag_GetSibling(child); });
    tolerant([&] { _KQTag_Close(child); });
    child = next;
  }
  tolerant([&] { _KQTag_Close(child); });
}

inline void walkTree(KQClip* clip) {
  KQTag* top = nullptr;
  if (tolerant([&] { top = _KQClip_GetTopTag(clip); }) && top != nullptr) {
    int walked = 0;
    walkSubtree(top, 0, walked);
    tolerant([&] { _KQTag_Close(top); });
  }
}

// Everything above, and the descriptor written into a stream that drops it.
inline void walkClip(KQClip* clip, bool tree) {
  readClipItems(clip);
  if (tree) {
    walkTree(clip);
  } else {
    walkFlat(clip);
  }
  KQBasicGenericStream* sink = nullptr;
  if (tolerant([&] { sink = _KQStream_CreateToNull(); })) {
    tolerant([&] { _KQClip_RawRead(clip, sink); });
    tolerant([&] { _KQStream_Close(sink); });
  }
}

}  // namespace fuzz

#endif
