#include "KQStreamArray.h"

#include <stdarg.h>

#include "KQException.h"

namespace {

[[noreturn]] void raiseBadList() {
  KQParameterException failure(0);
  failure.addTrace("KQStreamArray.KQStreamArray");
  KQ_THROW_LOGGED(failure);
}

}  // namespace

KQStreamArray::KQStreamArray(KQBasicGenericStream* first, KQBasicGenericStream* second) {
  KQBasicGenericStream* list[] = {first, second};
  construct(2, list);
}

KQStreamArray::KQStreamArray(KQBasicGenericStream* first, KQBasicGenericStream* second, KQBasicGenericStream* third) {
  KQBasicGenericStream* list[] = {first, second, third};
  construct(3, list);
}

KQStreamArray::KQStreamArray(int count, ...) : mStreams(NULL), mCurrent(0), mCount(0), mStartPositions(NULL) {
  if (count < 0) raiseBadList();
  KQBasicGenericStream** list = new KQBasicGenericStream*[count > 0 ? count : 1];
  va_list args;
  va_start(args, count);
  for (int i = 0; i < count; ++i) list[i] = va_arg(args, KQBasicGenericStream*);
  va_end(args);
  try {
    construct(count, list);
  } catch (...) {
    delete[] list;
    throw;
  }
  delete[] list;
}

KQStreamArray::KQStreamArray(int count, KQBasicGenericStream** list) { construct(count, list); }

void KQStreamArray::construct(int count, KQBasicGenericStream* const* list) {
  if (count < 0 || (count > 0 && list == NULL)) raiseBadList();
  for (int i = 0; i < count; ++i) {
    if (list[i] == NULL) raiseBadList();
  }
  mStreams = new KQBasicGenericStream*[count > 0 ? count : 1];
  for (int i = 0; i < count; ++i) mStreams[i] = list[i];
  mCurrent = 0;
  mCount = count;
  mMarkedStream = kNoMark;
  mMarkedPos = 0;
  mStartPositions = NULL;
  mStreamInfo.mReadFlag = 1;
  mAutoMarker = 0;
}

KQStreamArray::~KQStreamArray() {
  delete[] mStreams;
  delete[] mStartPositions;
}

void KQStreamArray::requireReading() const {
  if (mStreamInfo.mReadFlag != 1) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mStreamInfo.mReadFlag == (KQBool)true");
  }
}

int KQStreamArray::nextWithData(int from) const {
  while (from < mCount && mStreams[from]->isAtEOF()) ++from;
  return from;
}

bool KQStreamArray::endIfPastTheLast() {
  if (mCurrent < mCount) return false;
  mStreamInfo.mEOF = 1;
  mStreamInfo.mTransferLen = 0;
  return true;
}

void KQStreamArray::noteStartPositions() {
  if (mStartPositions != NULL || mStreamInfo.mStreamPos != 0) return;
  mStartPositions = new KQLong[mCount > 0 ? mCount : 1];
  for (int i = 0; i < mCount; ++i) mStartPositions[i] = mStreams[i]->GetStreamPos();
}

void KQStreamArray::rewindToStart() {
  for (int i = 0; i < mCount; ++i) {
    const KQLong start = mStartPositions != NULL ? mStartPositions[i] : 0;
    // SetMark(0) is a plain reset; a later start moves the sub-stream there.
    mStreams[i]->SetMark(start);
  }
}

int KQStreamArray::_prepareBuffer() {
  requireReading();
  noteStartPositions();
  KQStreamInfo& s = mStreamInfo;
  const KQLong requested = s.mTransferLen;
  for (;;) {
    // A sub-stream that is already at its end has nothing to give: it must
    // not end the whole array.
    mCurrent = nextWithData(mCurrent);
    if (endIfPastTheLast()) return 0;
    KQBasicGenericStream* sub = mStreams[mCurrent];
    KQStreamInfo* subInfo = sub->GetInfo();
    sub->SetReadable();
    subInfo->mTransferLen = requested;
    sub->prepareBuffer();
    s.mBuffer = subInfo->mBuffer;
    s.mTransferLen = subInfo->mTransferLen;
    s.mStreamPos += s.mTransferLen;
    if (sub->isAtEOF() && nextWithData(mCurrent + 1) >= mCount) s.mEOF = 1;
    // A sub-stream returned to its end finds that out only now: the bytes
    // come from the next one, so that an empty answer always means the end.
    if (s.mTransferLen > 0 || !sub->isAtEOF() || s.mEOF) return 0;
    sub->complete();
    ++mCurrent;
  }
}

int KQStreamArray::_complete() {
  requireReading();
  if (endIfPastTheLast()) return 0;
  const KQStreamInfo& s = mStreamInfo;
  KQBasicGenericStream* sub = mStreams[mCurrent];
  KQStreamInfo* subInfo = sub->GetInfo();
  subInfo->mReadFlag = s.mReadFlag;
  subInfo->mBuffer = s.mBuffer;
  subInfo->mTransferLen = s.mTransferLen;
  sub->complete();
  if (sub->isAtEOF()) ++mCurrent;
  return 0;
}

int KQStreamArray::_setMarker() {
  requireReading();
  noteStartPositions();
  mMarkedStream = mCurrent < mCount ? mCurrent : mCount - 1;
  for (int i = 0; i < mCount; ++i) mStreams[i]->SetMark();
  mMarkedPos = mStreamInfo.mStreamPos;
  mStreamInfo.mMarkerPos = mStreamInfo.mStreamPos;
  return 0;
}

int KQStreamArray::_resetMarker() {
  requireReading();
  // Back to the mark: each sub-stream returns to its own mark, which for a
  // mark at the start is where it stood when the array began.
  if (mMarkedStream != kNoMark && mStreamInfo.mMarkerPos == mMarkedPos) {
    for (int i = 0; i < mCount; ++i) mStreams[i]->resetMark();
    mCurrent = mMarkedStream;
    return 0;
  }
  if (mStreamInfo.mMarkerPos == 0) {
    // A rewind, whatever mark was set before.
    rewindToStart();
    mCurrent = 0;
    return 0;
  }
  if (mMarkedStream < 0) KQSDKInternalException::Throw(__FILE__, __LINE__, "mMarkedStream >= 0");
  // The sub-streams can only return to the mark itself.
  return kMarkNotSupported;
}
