// KQClipTree: the clip form that holds the whole descriptor in memory.
#include "KQBasicGenericStream.h"
#include "KQClip.h"
#include "KQClipDescriptor.h"
#include "KQException.h"
#include "KQXMLReader.h"
#include "StCriticalSection.h"

namespace {

[[noreturn]] void notImplemented(const char* operation) {
  KQSDKInternalException::Throw(__FILE__, __LINE__, operation);
}

}  // namespace

KQClipTree::KQClipTree(int sequence, KQBasicStringBuffer& poolId) : KQClip(sequence, poolId) {}

KQClipTree::~KQClipTree() = default;

void KQClipTree::Init(KQBasicGenericStream* stream) {
  // The clip owns the stream from here on, also when parsing fails.
  SetStream(stream);
  stream->SetMark();
  parseDocument(stream);
  stream->resetMark();
}

void KQClipTree::parseDocument(KQBasicGenericStream* stream) {
  const KQLong start = stream->GetStreamPos();
  KQXMLReader reader(*stream);
  KQXMLTagPtr document = reader.parseAll();
  StCriticalSection guard(&mDataMutex);
  mDocument = document;
  mSizeEstimate = stream->GetStreamPos() - start;
}

void KQClipTree::RawRead(KQBasicGenericStream*) { notImplemented("KQClipTree::RawRead() NOT IMPLEMENTED"); }

KQClipGuid KQClipTree::Write(KQPool*, unsigned char) { notImplemented("KQClipTree::Write() NOT IMPLEMENTED"); }

KQTag* KQClipTree::GetTopTag() { notImplemented("KQClipTree::GetTopTag() NOT IMPLEMENTED"); }

KQTag* KQClipTree::GetRootTag() { notImplemented("KQClipTree::GetRootTag() NOT IMPLEMENTED"); }

KQTag* KQClipTree::GetFirstTag() { notImplemented("KQClipTree::GetFirstTag() NOT IMPLEMENTED"); }

KQTag* KQClipTree::FetchNext() { notImplemented("KQClipTree::FetchNext() NOT IMPLEMENTED"); }

KQTag* KQClipTree::InternalFetchNext() { notImplemented("KQClipTree::InternalFetchNext() NOT IMPLEMENTED"); }

void KQClipTree::resetInternalFetchNext() { mInternalFetchPosition = nullptr; }

KQTag* KQClipTree::UnlockedFetchNext() { notImplemented("KQClipTree::UnlockedFetchNext() NOT IMPLEMENTED"); }

void KQClipTree::SetRetentionHold(unsigned char, const char*) {
  notImplemented("KQClipTree::SetRetentionHold() NOT IMPLEMENTED");
}

void KQClipTree::SetMutableAttribute(const char*, const char*) {
  notImplemented("KQClipTree::SetMutableAttribute() NOT IMPLEMENTED");
}

void KQClipTree::DeleteMutableAttribute(const char*) {
  notImplemented("KQClipTree::DeleteMutableAttribute() NOT IMPLEMENTED");
}
