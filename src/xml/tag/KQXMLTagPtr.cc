#include "KQXMLTagPtr.h"

#include "KQException.h"
#include "KQXMLTag.h"

namespace {

// Drops one count of tag, destroying it when that was the last (a count
// already at 0 or below also means nobody else holds it). The decrement's own
// result decides, so two holders dropped at once cannot both leave it alive.
void releaseCount(KQXMLTag* tag) {
  if (tag == nullptr) {
    return;
  }
  if (tag->decCount() > 0) {
    return;
  }
  tag->SetCount(0);
  delete tag;
}

}  // namespace

KQXMLTagPtr::KQXMLTagPtr(KQXMLTag* tag) : mTag(tag) {
  if (mTag != nullptr) {
    mTag->incCount();
  }
}

KQXMLTagPtr::KQXMLTagPtr(const KQXMLTagPtr& other) : mTag(other.mTag) {
  if (mTag != nullptr) {
    mTag->incCount();
  }
}

KQXMLTagPtr::~KQXMLTagPtr() { releaseTag(); }

KQXMLTagPtr& KQXMLTagPtr::operator=(KQXMLTag* tag) {
  if (tag != nullptr) {
    tag->incCount();
  }
  KQXMLTag* old = mTag;
  mTag = tag;
  releaseCount(old);
  return *this;
}

KQXMLTagPtr& KQXMLTagPtr::operator=(const KQXMLTagPtr& other) { return operator=(other.mTag); }

KQXMLTagPtr& KQXMLTagPtr::operator=(const void* raw) {
  KQXMLTag* old = mTag;
  mTag = static_cast<KQXMLTag*>(const_cast<void*>(raw));
  releaseCount(old);
  return *this;
}

KQXMLTag* KQXMLTagPtr::operator->() const {
  if (mTag == nullptr) {
    throwError();
  }
  return mTag;
}

KQXMLTag& KQXMLTagPtr::operator*() const {
  if (mTag == nullptr) {
    throwError();
  }
  return *mTag;
}

void KQXMLTagPtr::releaseTag() {
  KQXMLTag* old = mTag;
  mTag = nullptr;
  releaseCount(old);
}

void KQXMLTagPtr::makeUnique() {
  if (mTag == nullptr) {
    return;
  }
  int count = mTag->GetCount();
  if (count < 1) {
    mTag->SetCount(1);
  } else if (count > 1) {
    KQXMLTag* old = mTag;
    mTag = old->clone();
    mTag->incCount();
    releaseCount(old);
  }
}

void KQXMLTagPtr::throwError() {
  KQSDKInternalException failure(0);
  failure.SetMessage("%s", "null KQXMLTag pointer");
  throw failure;
}
