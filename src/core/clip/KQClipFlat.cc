// KQClipFlat: the clip form that reads its descriptor progressively; it
// cannot be written and refuses most changes.
#include "KQBasicGenericStream.h"
#include "KQClip.h"
#include "KQException.h"
#include "KQTag.h"
#include "KQXMLTag.h"
#include "KQStringConversion.h"
#include "KQXMLReader.h"
#include "StCriticalSection.h"

// Starts with no reader and mAtEnd cleared, so GetReader throws until Init has built a reader.
KQClipFlat::KQClipFlat(int sequence, KQBasicStringBuffer& poolId)
    : KQClip(sequence, poolId), mReader(nullptr), mAtEnd(0) {}

KQClipFlat::~KQClipFlat() = default;

// Init sets the clip's stream, marks it and builds a progressive reader over it. The size estimate
// is the number of bytes the reader used for the opening description; for example, a start
// position of 100 and a position of 1300 after initProgressiveParsing give an estimate of 1200.
void KQClipFlat::Init(KQBasicGenericStream* stream) {
  SetStream(stream);
  stream->SetMark();
  const KQLong start = stream->GetStreamPos();
  mReader = new KQXMLReader(*stream);
  // The reader goes on from where the description ends: the stream is not
  // returned to its mark.
  KQXMLTagPtr document = mReader->initProgressiveParsing();
  // The reader is built before the lock is taken; only the shared document and the estimate are
  // published under the data mutex, so they change together.
  StCriticalSection guard(&mDataMutex);
  mDocument = document;
  mSizeEstimate = stream->GetStreamPos() - start;
}

// The raise flag decides what a failure does. With raise zero, Close returns quietly and the clip
// stays open. Otherwise the failure gets two trace lines and is rethrown. A successful Close
// deletes the object, so the caller must not use the pointer afterwards.
void KQClipFlat::Close(unsigned char raise) {
  try {
    // Refused before anything is released: a clip that stays open keeps its
    // reader and can still be read.
    refuseWhileInUse();
    delete mReader;
    mReader = nullptr;
    closeClip();
  } catch (KQException& e) {
    if (!raise) {
      return;
    }
    e.addTrace("KQClip::Close(true)");
    e.addTrace("KQClipFlat::Close(true)");
    throw;
  }
  // This line is reached only when the whole try block succeeded; no member may be touched after
  // it.
  delete this;
}

// ResetClipStream restarts progressive parsing over mEDFStream under the data mutex. It throws an
// internal exception when either the reader or that stream is missing.
void KQClipFlat::ResetClipStream() {
  StCriticalSection guard(&mDataMutex);
  if (mReader == nullptr || mEDFStream == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "(mReader != NULL)&&(mEDFStream != NULL)");
  }
  // The old tree and the walk position are dropped before the reader that produced them is deleted
  // and the stream is reset.
  mDocument = nullptr;
  mCurrentNode = nullptr;
  mEDFStream->reset();
  delete mReader;
  mReader = nullptr;
  mReader = new KQXMLReader(*mEDFStream);
  mDocument = mReader->initProgressiveParsing();
}

// Write and every other changing call below hand a trace text to refuseOnFlat instead of acting on
// the clip.
KQClipGuid KQClipFlat::Write(KQPool*, unsigned char) { refuseOnFlat("KQClipFlat::Write()"); }

void KQClipFlat::SetMetaData(const char*, const char*) { refuseOnFlat("KQClipFlat.SetMetaData"); }

void KQClipFlat::SetRetentionClass(const char*, const KQRetentionClass*) { refuseOnFlat("KQClipFlat.SetMetaData"); }

void KQClipFlat::UpdateRetentionClass(const char*, const char*) { refuseOnFlat("KQClipFlat.SetMetaData"); }

void KQClipFlat::EnableEBRWithPeriod(long period) {
  // The period is formatted into the trace text; for example, a period of 30 gives
  // "KQClipFlat::EnableEBRWithPeriod(30)".
  KQStringBuffer line(0, "KQClipFlat::EnableEBRWithPeriod(%s)",
                      KQStringConversion::toString(static_cast<KQLong>(period)));
  refuseOnFlat(line.toStringConst());
}

void KQClipFlat::EnableEBRWithClass(const KQRetentionClass*) {
  refuseOnFlat("KQClipFlat::EnableEBRWithClass(KQRetentionClass*)");
}

void KQClipFlat::TriggerEBREvent() { refuseOnFlat("KQClipFlat::TriggerEBREvent(-)"); }

void KQClipFlat::TriggerEBREventWithPeriod(long period) {
  KQStringBuffer line(0, "KQClipFlat::TriggerEBREventWithPeriod(%s)",
                      KQStringConversion::toString(static_cast<KQLong>(period)));
  refuseOnFlat(line.toStringConst());
}

void KQClipFlat::TriggerEBREventWithClass(const KQRetentionClass*) {
  refuseOnFlat("KQClipFlat::TriggerEBREventWithClass(KQRetentionClass*)");
}

void KQClipFlat::SetRetentionHold(unsigned char, const char*) { refuseOnFlat("KQClipFlat::SetRetentionHold()"); }

void KQClipFlat::SetMutableAttribute(const char*, const char*) { refuseOnFlat("KQClipFlat::SetMutableAttribute()"); }

void KQClipFlat::DeleteMutableAttribute(const char*) { refuseOnFlat("KQClipFlat::DeleteMutableAttribute()"); }

// ---- Fetching tags --------------------------------------------------------------------------------------

KQXMLReader* KQClipFlat::GetReader() {
  // There is no reader before Init and after a successful Close, so any fetch at those times ends
  // in this internal exception.
  if (mReader == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mReader != NULL");
  }
  return mReader;
}

// Pulls elements from the reader one at a time and skips those with reserved names. The first null
// result sets mAtEnd, and from then on every call returns null without asking the reader again.
KQXMLTagPtr KQClipFlat::readNextUserElement() {
  if (mAtEnd) {
    return KQXMLTagPtr();
  }
  for (;;) {
    // Each parseNext extends mDocument, so the elements read become part of the tree that the walk
    // and LoadBlobTags see.
    KQXMLTagPtr element = GetReader()->parseNext(mDocument, nullptr);
    if (element.isNull()) {
      mAtEnd = 1;
      return element;
    }
    if (!KQTag::isaReservedTagName(element->GetName())) {
      return element;
    }
  }
}

// Callers must hold the data mutex. mCurrentNode is the next candidate of the walk: a sibling
// reached through GetNext or, when there is none, the next element from the stream. The result is
// a new tag for the first candidate whose name is not reserved, or null when both sources are
// exhausted.
KQTag* KQClipFlat::UnlockedFetchNext() {
  // Called only for its check, so that a clip without a reader throws before the walk starts.
  GetReader();
  if (mCurrentNode.isNull()) {
    mCurrentNode = readNextUserElement();
  }
  while (!mCurrentNode.isNull()) {
    KQXMLTagPtr candidate = mCurrentNode;
    KQXMLTagPtr next = candidate->GetNext();
    // The walk moves past the candidate before it is returned, so the next call starts after it.
    mCurrentNode = next.isNull() ? readNextUserElement() : next;
    // Siblings reached through GetNext were not filtered by readNextUserElement, so reserved names
    // have to be skipped here as well.
    if (!KQTag::isaReservedTagName(candidate->GetName())) {
      return newTag(candidate);
    }
  }
  return nullptr;
}

KQTag* KQClipFlat::FetchNext() {
  StCriticalSection guard(&mDataMutex);
  return UnlockedFetchNext();
}

// Moves the walk back to the first node of the "vclipcontents" section whose name is not reserved,
// then fetches it. When that section is missing, the walk carries on from its current position.
KQTag* KQClipFlat::GetTopTag() {
  try {
    StCriticalSection guard(&mDataMutex);
    KQXMLTagPtr contents = GetSectionTagBasic("vclipcontents", 0);
    if (!contents.isNull()) {
      mCurrentNode = contents;
      while (!mCurrentNode.isNull() && KQTag::isaReservedTagName(mCurrentNode->GetName())) {
        mCurrentNode = mCurrentNode->GetNext();
      }
    }
    return UnlockedFetchNext();
  } catch (KQException& e) {
    e.addTrace("KQClipFlat::GetTopTag()");
    throw;
  }
}

// This clip form has no root tag to offer; the call always fails with a not-supported exception.
KQTag* KQClipFlat::GetRootTag() {
  KQNotSupportedException failure(0);
  failure.addTrace("KQClipFlat.GetRootTag");
  KQ_THROW_LOGGED(failure);
}

// This is the same call as GetTopTag, so it also moves the walk back.
KQTag* KQClipFlat::GetFirstTag() { return GetTopTag(); }

// Returns 1 at once when the tag's node is already fully loaded. Returns 0 when the walk has no
// current position. Otherwise it reads on until the node is complete or the stream ends, and
// reports whether the node has blob data.
unsigned char KQClipFlat::LoadBlobTags(KQTag* tag) {
  StCriticalSection guard(&mDataMutex);
  KQXMLTag* node = tag->getNode().get();
  if (node->isTagFullyLoaded()) {
    return 1;
  }
  if (mCurrentNode.isNull()) {
    return 0;
  }
  // The elements read here join the tree; the walk's position stays.
  while (!node->isTagFullyLoaded() && !mAtEnd) {
    if (GetReader()->parseNext(mDocument, nullptr).isNull()) {
      mAtEnd = 1;
    }
  }
  return node->tagHasBlobData();
}
