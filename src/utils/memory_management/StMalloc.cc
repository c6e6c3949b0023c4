// Scoped heap block.
#include "StMalloc.h"

#include <errno.h>

#include "KQException.h"
#include "kqos.h"

namespace {

[[noreturn]] void throwOutOfMemory(const char* file, long line) {
  KQOutOfMemException failure(ENOMEM);
  KQThrowLogged(failure, file, line);
}

}  // namespace

StMalloc::StMalloc() : mBlock(nullptr), mSize(kNoSize) {}

StMalloc::StMalloc(int size, int) : mBlock(kq_malloc(size)), mSize(size) {
  if (mBlock == nullptr) {
    throwOutOfMemory(__FILE__, __LINE__);
  }
}

StMalloc::StMalloc(void* block) : mBlock(block), mSize(kNoSize) {}

StMalloc::~StMalloc() { kq_free(mBlock); }

void* StMalloc::reset(int size) {
  if (mSize < 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mSize >= 0");
  }
  void* block = kq_malloc(size);
  if (block == nullptr) {
    throwOutOfMemory(__FILE__, __LINE__);
  }
  kq_free(mBlock);
  mBlock = block;
  mSize = size;
  return mBlock;
}

void* StMalloc::grow(int size) {
  if (mSize < 0) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mSize >= 0");
  }
  void* block = kq_malloc(size);
  if (block == nullptr) {
    throwOutOfMemory(__FILE__, __LINE__);
  }
  if (mBlock != nullptr) {
    kq_memcpy(block, mBlock, mSize < size ? mSize : size);
  }
  kq_free(mBlock);
  mBlock = block;
  mSize = size;
  return mBlock;
}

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
