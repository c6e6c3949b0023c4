#include "KVL_TempFile.h"

#include "kq_os.h"
#include "VIM_Exceptions.h"

static_assert(sizeof(off_t) >= sizeof(int64_t), "spill files need 64-bit offsets");

KVL_TempFile::KVL_TempFile() : mFile(kq_tmpfile()) {
  if (mFile == nullptr) {
    throw VIMFileSystemException();
  }
}

KVL_TempFile::~KVL_TempFile() { kq_fclose(mFile); }

void KVL_TempFile::seekTo(int64_t offset) {
  if (offset < 0 || kq_fseeko(mFile, static_cast<off_t>(offset), SEEK_SET) != 0) {
    throw VIMFileSystemException();
  }
}

int64_t KVL_TempFile::write(const void* data, int64_t offset, int64_t length) {
  seekTo(offset);
  if (length <= 0) {
    return 0;
  }
  const size_t written = kq_fwrite(data, 1, static_cast<size_t>(length), mFile);
  // Bytes still in the stream's buffer are not on disk yet: a disk that
  // fills up shows only when they are flushed, and then none of this
  // write's count can be trusted.
  if (kq_fflush(mFile) != 0) {
    return 0;
  }
  return static_cast<int64_t>(written);
}

int64_t KVL_TempFile::read(void* data, int64_t offset, int64_t length) {
  seekTo(offset);
  if (length <= 0) {
    return 0;
  }
  return static_cast<int64_t>(kq_fread(data, 1, static_cast<size_t>(length), mFile));
}
