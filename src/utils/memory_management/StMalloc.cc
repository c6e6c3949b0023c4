// Scoped heap block.
#include "StMalloc.h"

#include <errno.h>

#include "KQException.h"
#include "kqos.h"

// An empty holder: it owns no block, and its size is kNoSize.
StMalloc::StMalloc() : mBlock(nullptr), mSize(kNoSize) {}

// The second int is ignored. If kq_malloc fails, KQOutOfMemException is thrown, so a holder built
// this way never ends up with a null block.
StMalloc::StMalloc(int size, int) : mBlock(kq_malloc(size)), mSize(size) {
  if (mBlock == nullptr) {
    KQ_THROW_LOGGED(KQOutOfMemException(ENOMEM));
  }
}

StMalloc::StMalloc(void* block) : mBlock(block), mSize(kNoSize) {}

StMalloc::~StMalloc() { kq_free(mBlock); }

// Only a block whose size is known can be replaced, so a block adopted through the pointer
// constructor or Set is refused. The new block is allocated before the old one is freed, so a
// failed allocation keeps the old block and size. The old contents are not kept.
void* StMalloc::reset(int size) {
  if (mSize < 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mSize >= 0");
  }
  void* block = kq_malloc(size);
  if (block == nullptr) {
    KQ_THROW_LOGGED(KQOutOfMemException(ENOMEM));
  }
  kq_free(mBlock);
  mBlock = block;
  mSize = size;
  return mBlock;
}

// Works like reset but copies the smaller of the old and new sizes. Growing 100 bytes to 300
// copies 100, and shrinking 300 to 100 also copies 100.
void* StMalloc::grow(int size) {
  if (mSize < 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mSize >= 0");
  }
  void* block = kq_malloc(size);
  if (block == nullptr) {
    KQ_THROW_LOGGED(KQOutOfMemException(ENOMEM));
  }
  if (mBlock != nullptr) {
    kq_memcpy(block, mBlock, mSize < size ? mSize : size);
  }
  kq_free(mBlock);
  mBlock = block;
  mSize = size;
  return mBlock;
}

// Hands the block to the caller and forgets it, so the destructor then frees nothing.
void* StMalloc::release() {
  void* block = mBlock;
  mBlock = nullptr;
  mSize = kNoSize;
  return block;
}

void StMalloc::Set(void* block) {
  mBlock = block;
  mSize = kNoSize;
}
