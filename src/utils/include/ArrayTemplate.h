/*
 * Growable array of pointers, the base of the system's named arrays (address
 * lists, connection lists, string lists, cluster lists). It grows by 10 slots
 * at a time. When it owns its elements, clear() and the destructor dispose of
 * them, last to first: with kDeleteElements through delete (and the element's
 * virtual destructor), with any other mode through kq_free.
 *
 * An index outside 0 .. size() - 1 raises the internal-error assertion
 * "mElemCnt>pIndex"; a failed growth throws KQOutOfMemException (system error
 * ENOMEM) and leaves the array as it was.
 *
 * Thread-safety: external synchronisation required. Not copyable.
 */
#ifndef ARRAYTEMPLATE_H
#define ARRAYTEMPLATE_H

#include "KQUtilsExport.h"

// How an owning array disposes of its elements.
enum ElemDestrunctMode {
  kFreeElements = 0,   // kq_free
  kDeleteElements = 1  // delete
};

// The untyped storage behind ArrayTemplate. Its allocations go through the OS
// layer, so they live in the library rather than in this header.
class KQUTILS_API ArrayTemplateBase {
public:
  int size() const { return mElemCnt; }

  ArrayTemplateBase(const ArrayTemplateBase&) = delete;
  ArrayTemplateBase& operator=(const ArrayTemplateBase&) = delete;

protected:
  ArrayTemplateBase(unsigned char ownsElements, ElemDestrunctMode mode);
  ~ArrayTemplateBase();

  void* elementAt(int pIndex) const;
  int appendElement(void* element);
  int insertElement(void* element, int position);
  void* removeElement(int pIndex);
  // Forgets the elements; the slot table stays.
  void resetCount() { mElemCnt = 0; }
  static void freeElement(void* element);

  int mInitialCapacity;
  int mGrowthStep;
  int mElemCnt;
  int mCapacity;
  void** mSlots;
  unsigned char mOwnsElements;
  ElemDestrunctMode mMode;

private:
  void** arrAlloc(int n);
  void growIfFull();
  void checkIndex(int pIndex) const;
};

template <class T>
class ArrayTemplate : public ArrayTemplateBase {
public:
  explicit ArrayTemplate(unsigned char ownsElements = 1, ElemDestrunctMode mode = kDeleteElements)
      : ArrayTemplateBase(ownsElements, mode) {}
  virtual ~ArrayTemplate() { clear(); }

  T* operator[](int pIndex) const { return static_cast<T*>(elementAt(pIndex)); }
  // Returns the new element's index.
  int push_back(T* element) { return appendElement(element); }
  // Inserts before position (clamped to 0 .. size()); returns the index.
  int insert(T* element, int position) { return insertElement(element, position); }
  // Takes the element out without disposing of it.
  T* remove(int pIndex) { return static_cast<T*>(removeElement(pIndex)); }

  // Disposes of the elements if the array owns them; the slot table stays.
  void clear() {
    if (mOwnsElements) {
      for (int i = mElemCnt - 1; i >= 0; --i) {
        T* element = static_cast<T*>(mSlots[i]);
        if (mMode == kDeleteElements) {
          delete element;
        } else {
          freeElement(element);
        }
      }
    }
    resetCount();
  }
};

#endif
