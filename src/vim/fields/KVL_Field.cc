/*
 * Keeps a field's value in a heap buffer and moves it into a KVL_TempFile once a write would take
 * it past kSpillLimit bytes. After that move, writes and reads use the file until discardValue
 * frees both buffer and file and sets the size back to 0. write and read take mValueLock
 * themselves; the WithoutLock helpers run only under that lock, held by write. The constructor
 * stores the initial bytes before it applies readOnly, so a read-only field can still start with a
 * value.
 */
#include "KVL_Field.h"

#include <cstring>

#include "KVL_TempFile.h"
#include "StCriticalSection.h"
#include "VIM_Exceptions.h"
#include "kq_os.h"

namespace {

// A null text leaves target terminated at index 0; longer text is cut to kTextSize - 1 bytes, and
// the last byte is always set to NUL.
void fieldCopyText(char (&target)[KVL_Field::kTextSize], const char* text) {
  target[0] = '\0';
  if (text != nullptr) {
    kq_strncpy(target, text, sizeof(target) - 1);
    target[sizeof(target) - 1] = '\0';
  }
}

}  // namespace

KVL_Field::KVL_Field(const char* name, const char* mimeType, bool binding, bool readOnly, const void* value,
                     int64_t length)
    : mBinding(binding), mReadOnly(false), mOpen(0), mBuffer(nullptr), mSize(0) {
  fieldCopyText(mName, name);
  fieldCopyText(mMimeType, mimeType);
  if (value != nullptr && length > 0) {
    write(value, 0, length);
  }
  mReadOnly = readOnly;
}

KVL_Field::~KVL_Field() { discardValue(); }

bool KVL_Field::isOpen() const { return mOpen.load() > 0; }

int64_t KVL_Field::getSize() const {
  StCriticalSection guard(&mValueLock);
  return mSize;
}

void KVL_Field::reset() { discardValue(); }

void KVL_Field::discardValue() {
  StCriticalSection guard(&mValueLock);
  kq_free(mBuffer);
  mBuffer = nullptr;
  mFile.reset();
  mSize = 0;
}

int64_t KVL_Field::write(const void* data, int64_t offset, int64_t length) {
  if (mReadOnly) {
    throw VIMReadOnlyFieldException();
  }
  // The last test keeps offset + length from overflowing int64 before it is used as the new size.
  if (offset < 0 || length < 0 || (data == nullptr && length > 0) || length > INT64_MAX - offset) {
    throw VIMInvalidParamException();
  }
  StCriticalSection guard(&mValueLock);
  if (mFile) {
    return writeToFileWithoutLock(data, offset, length);
  }
  // total is the size after the write. With mSize 100, offset 50 and length 10 it stays 100; with
  // offset 120 and length 10 it becomes 130, and bytes 100 to 119 are zeroed below.
  const int64_t total = offset + length > mSize ? offset + length : mSize;
  // A total of kSpillLimit stays in memory; one byte more moves the whole value to the file before
  // this write.
  if (total > kSpillLimit) {
    spillWithoutLock();
    return writeToFileWithoutLock(data, offset, length);
  }
  if (total > mSize) {
    char* grown = static_cast<char*>(kq_realloc(mBuffer, static_cast<size_t>(total)));
    if (grown == nullptr) {
      throw VIMOutOfMemoryException();
    }
    mBuffer = grown;
    // A write past the end leaves no stale bytes in the gap.
    std::memset(mBuffer + mSize, 0, static_cast<size_t>(total - mSize));
  }
  if (length > 0) {
    std::memcpy(mBuffer + offset, data, static_cast<size_t>(length));
  }
  mSize = total;
  return length;
}

int64_t KVL_Field::writeToFileWithoutLock(const void* data, int64_t offset, int64_t length) {
  // Bytes that reached the file beyond mSize before a failure stay unseen:
  // reads end at mSize.
  if (mFile->write(data, offset, length) != length) {
    throw VIMFileSystemException();
  }
  if (offset + length > mSize) {
    mSize = offset + length;
  }
  return length;
}

void KVL_Field::spillWithoutLock() {
  // The value moves only once the file holds all of it: a failure keeps it
  // in memory as it was.
  std::unique_ptr<KVL_TempFile> file(new KVL_TempFile());
  if (mSize > 0 && file->write(mBuffer, 0, mSize) != mSize) {
    throw VIMFileSystemException();
  }
  mFile = std::move(file);
  kq_free(mBuffer);
  mBuffer = nullptr;
}

int64_t KVL_Field::read(void* data, int64_t offset, int64_t length) const {
  if (offset < 0 || length < 0) {
    throw VIMInvalidParamException();
  }
  StCriticalSection guard(&mValueLock);
  // count is clamped to the bytes that exist: with mSize 100, offset 90 and length 50, count is
  // 10; any offset of 100 or more gives 0.
  const int64_t count = offset >= mSize ? 0 : (length < mSize - offset ? length : mSize - offset);
  if (data == nullptr || count == 0) {
    return count;
  }
  if (mFile) {
    return mFile->read(data, offset, count);
  }
  std::memcpy(data, mBuffer + offset, static_cast<size_t>(count));
  return count;
}
