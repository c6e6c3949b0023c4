#include "KVL_TempFile.h"

#include <errno.h>
#include <string.h>

#include "KQLogging.h"
#include "VIM_Exceptions.h"
#include "VIM_Utils.h"
#include "kq_os.h"

static_assert(sizeof(off_t) >= sizeof(int64_t), "spill files need 64-bit offsets");

KVL_TempFile::KVL_TempFile() : mFile(kq_tmpfile()) {
  if (mFile == nullptr) {
    // The directory and the system's reason: a TMPDIR that names no
    // directory must read as that.
    const int error = errno;
    VIMFileSystemException failure;
    failure.setMessage("cannot make a temporary file in %s: %s", kq_tmpdir(),
                       error != 0 ? strerror(error) : "the system gave no reason");
    KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[KVL_TempFile] %s",
                   VIM_Utils::adjustPercentStringForLogging(failure.getMessage()));
    throw failure;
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
