// Untyped storage of ArrayTemplate: slot table growth, insertion, removal.
#include "ArrayTemplate.h"

#include <errno.h>

#include "KQException.h"
#include "kqos.h"

namespace {

// Slots allocated at construction, and added by each growth.
const int kInitialSlots = 10;
const int kSlotGrowth = 10;

}  // namespace

ArrayTemplateBase::ArrayTemplateBase(unsigned char ownsElements, ElemDestrunctMode mode)
    : mInitialCapacity(kInitialSlots),
      mGrowthStep(kSlotGrowth),
      mElemCnt(0),
      mCapacity(kInitialSlots),
      mSlots(nullptr),
      mOwnsElements(ownsElements),
      mMode(mode) {
  // arrAlloc throws on failure, so every constructed array starts with 10 slots.
  mSlots = arrAlloc(mCapacity);
}

// Only the slot table is freed here; the pointers it holds are not freed.
ArrayTemplateBase::~ArrayTemplateBase() { kq_free(mSlots); }

void** ArrayTemplateBase::arrAlloc(int n) {
  // Allocates n * sizeof(void*) bytes, left uninitialised. It throws instead of returning null.
  void** slots = static_cast<void**>(kq_malloc(n * sizeof(void*)));
  if (slots == nullptr) {
    KQOutOfMemException failure(ENOMEM);
    KQ_THROW_LOGGED(failure);
  }
  return slots;
}

void ArrayTemplateBase::growIfFull() {
  if (mElemCnt < mCapacity) {
    return;
  }
  // A full table grows by 10 slots, so 10 becomes 20 and then 30. Only the mElemCnt live pointers
  // are copied.
  void** grown = arrAlloc(mCapacity + mGrowthStep);
  kq_memcpy(grown, mSlots, mElemCnt * sizeof(void*));
  kq_free(mSlots);
  mSlots = grown;
  mCapacity += mGrowthStep;
}

void ArrayTemplateBase::checkIndex(int pIndex) const {
  // A negative index is refused as well: it would read before the table.
  if (!(mElemCnt > pIndex) || pIndex < 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mElemCnt>pIndex");
  }
}

void* ArrayTemplateBase::elementAt(int pIndex) const {
  checkIndex(pIndex);
  return mSlots[pIndex];
}

int ArrayTemplateBase::appendElement(void* element) {
  growIfFull();
  mSlots[mElemCnt] = element;
  // Returns the new element's index, which is the count before the append.
  return mElemCnt++;
}

int ArrayTemplateBase::insertElement(void* element, int position) {
  // A negative position inserts at the front, and a position at or past the end appends, so every
  // position is accepted.
  if (position < 0) {
    position = 0;
  }
  if (position >= mElemCnt) {
    return appendElement(element);
  }
  growIfFull();
  // The slots from position upward move up one place. With 3 elements, inserting at 1 moves slots
  // 1 and 2 to 2 and 3, and 1 is returned.
  kq_memcpy(mSlots + position + 1, mSlots + position, (mElemCnt - position) * sizeof(void*));
  mSlots[position] = element;
  ++mElemCnt;
  return position;
}

void* ArrayTemplateBase::removeElement(int pIndex) {
  checkIndex(pIndex);
  // The removed pointer is returned, not freed, and the slots after it move down one place.
  void* element = mSlots[pIndex];
  kq_memcpy(mSlots + pIndex, mSlots + pIndex + 1, (mElemCnt - pIndex - 1) * sizeof(void*));
  --mElemCnt;
  return element;
}

void ArrayTemplateBase::freeElement(void* element) { kq_free(element); }
