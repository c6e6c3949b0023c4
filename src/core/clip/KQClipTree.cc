// KQClipTree: the clip form that holds the whole descriptor in memory.
#include "KQBasicGenericStream.h"
#include "KQClip.h"
#include "KQClipContext.h"
#include "KQClipDescriptor.h"
#include "KQException.h"
#include "KQTag.h"
#include "KQTagContext.h"
#include "KQXMLTag.h"
#include "KQXMLReader.h"
#include "StCriticalSection.h"

KQClipTree::KQClipTree(int sequence, KQBasicStringBuffer& poolId) : KQClip(sequence, poolId) {}

KQClipTree::~KQClipTree() = default;

// The mark is set before parsing and reset after it.
void KQClipTree::Init(KQBasicGenericStream* stream) {
  // The clip owns the stream from here on, also when parsing fails.
  SetStream(stream);
  stream->SetMark();
  parseDocument(stream);
  stream->resetMark();
}

void KQClipTree::parseDocument(KQBasicGenericStream* stream) {
  // The size estimate is the number of stream bytes the parse consumed.
  const KQLong start = stream->GetStreamPos();
  KQXMLReader reader(*stream);
  KQXMLTagPtr document = reader.parseAll();
  // The document is parsed without the lock, and only the swap into mDocument and the estimate are
  // done under it.
  StCriticalSection guard(&mDataMutex);
  mDocument = document;
  mSizeEstimate = stream->GetStreamPos() - start;
}

// ---- Fetching tags ---------------------------------------------------------------------------------

namespace {

// The next node in document order: first child, else next sibling, else the
// next sibling of the nearest ancestor that has one.
KQXMLTag* nextInDocument(KQXMLTag* node) {
  // Depth-first, pre-order: for a leaf with no sibling whose parent has one, the parent's next
  // sibling is returned.
  if (node->GetFirstChild() != nullptr) {
    return node->GetFirstChild();
  }
  for (KQXMLTag* at = node; at != nullptr; at = at->GetParent()) {
    if (at->GetNextSibling() != nullptr) {
      return at->GetNextSibling();
    }
  }
  return nullptr;
}

}  // namespace

KQTag* KQClip::newTag(KQXMLTagPtr node) {
  KQStringBuffer id;
  mContext->createTagTransactionID(id);
  return new KQTag(node, this, id.toStringConst(), -1);
}

KQTag* KQClipTree::fetchFrom(KQXMLTagPtr& position) {
  KQXMLTag* candidate = nullptr;
  // A null position starts the walk at the first child of the contents section.
  if (position.isNull()) {
    candidate = GetSectionTagBasic("vclipcontents", 1)->GetFirstChild();
  } else {
    candidate = nextInDocument(position.get());
  }
  while (candidate != nullptr) {
    // The position moves to every candidate, reserved ones included, so the next call continues
    // after them; at the end the position stays on the last node visited.
    position = candidate;
    if (!KQTag::isaReservedTagName(candidate->GetName())) {
      break;
    }
    candidate = nextInDocument(candidate);
  }
  if (candidate == nullptr) {
    return nullptr;
  }
  KQTagContext* context = const_cast<KQTagContext*>(candidate->getContext());
  // A tag context with no element yet is tied to the node it is returned for.
  if (context != nullptr && context->getXMLTag() == nullptr) {
    context->setContainingXMLTag(candidate);
  }
  return newTag(position);
}

KQTag* KQClipTree::GetTopTag() {
  try {
    StCriticalSection guard(&mDataMutex);
    KQXMLTagPtr contents = GetSectionTagBasic("vclipcontents", 1);
    // Resets the FetchNext cursor, so the next FetchNext starts again from the first element.
    mFetchPosition = nullptr;
    return newTag(contents);
  } catch (KQException& e) {
    e.addTrace("KQClipTree::GetTopTag()");
    throw;
  }
}

KQTag* KQClipTree::GetRootTag() { return GetTopTag(); }

KQTag* KQClipTree::GetFirstTag() {
  try {
    StCriticalSection guard(&mDataMutex);
    // With an empty contents section the tag refers to no element.
    return newTag(GetSectionTagBasic("vclipcontents", 1)->GetFirstChild());
  } catch (KQException& e) {
    e.addTrace("KQClipTree.GetFirstTag");
    throw;
  }
}

KQTag* KQClipTree::FetchNext() {
  StCriticalSection guard(&mDataMutex);
  return UnlockedFetchNext();
}

// Does not lock, so the caller must already hold mDataMutex.
KQTag* KQClipTree::UnlockedFetchNext() { return fetchFrom(mFetchPosition); }

// Uses a cursor of its own, so it does not move the position that FetchNext uses.
KQTag* KQClipTree::InternalFetchNext() {
  StCriticalSection guard(&mDataMutex);
  return fetchFrom(mInternalFetchPosition);
}

void KQClipTree::resetInternalFetchNext() { mInternalFetchPosition = nullptr; }

// ---- Totals ----------------------------------------------------------------------------------------------

namespace {

enum Total { kTotalSize, kBlobCount, kTagCount };

}  // namespace

long KQClipTree::total(const char* item, int which) const {
  // An unchanged clip reports its stored item; a changed clip, or a missing item, leads to a walk
  // of the whole tree.
  if (!mModified) {
    try {
      return readCount(item);
    } catch (KQAttrNotFoundException&) {
      // Counted below.
    }
  }
  long counts[3] = {0, 0, 0};
  // The walk fills all three totals at once, and which picks one of them by its Total index.
  WalkTree(&counts[kTotalSize], &counts[kBlobCount], &counts[kTagCount]);
  return counts[which];
}

long KQClipTree::GetNumBlobs() const { return total("numfiles", kBlobCount); }

long KQClipTree::GetNumTags() const { return total("numtags", kTagCount); }

long KQClipTree::GetTotalSize() const { return total("totalsize", kTotalSize); }
