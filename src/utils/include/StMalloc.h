/*
 * Scoped heap block from kq_malloc: freed when the holder is destroyed unless
 * release() hands it to the caller first. A block adopted from the caller (or
 * Set()) has no recorded size (GetSize() is -1); reset() and grow() need a
 * recorded size and raise the internal-error assertion "mSize >= 0"
 * otherwise. A failed allocation throws KQOutOfMemException (system error
 * ENOMEM) and leaves the held block as it was.
 *
 * Thread-safety: external synchronisation required. Not copyable.
 */
#ifndef STMALLOC_H
#define STMALLOC_H

#include "KQUtilsExport.h"

class KQUTILS_API StMalloc {
public:
  // Empty holder.
  StMalloc();
  // Allocates size uninitialised bytes; the second argument is not used.
  StMalloc(int size, int unused);
  // Adopts the caller's block (from kq_malloc); no size is recorded.
  explicit StMalloc(void* block);
  ~StMalloc();

  // Replaces the block by a new uninitialised one of size bytes.
  void* reset(int size);
  // Replaces the block by a new one of size bytes that starts with the first
  // min(old size, size) bytes of the old one.
  void* grow(int size);
  // Hands the block to the caller (who frees it with kq_free) and forgets it.
  void* release();

  void* Get() const { return mBlock; }
  int GetSize() const { return mSize; }
  // Takes block without freeing the one held; no size is recorded.
  void Set(void* block);

  StMalloc(const StMalloc&) = delete;
  StMalloc& operator=(const StMalloc&) = delete;

private:
  // Size of an adopted or missing block.
  static const int kNoSize = -1;

  void* mBlock;
  int mSize;
};

#endif
