// Anonymous temporary file.
#include "KQTempFile.h"

#include <errno.h>

#include "KQError.h"
#include "kqos.h"

KQTempFile::KQTempFile() : mFile(nullptr) {
  int status = createTempFile();
  if (status != 0) {
    // The error code itself is thrown as an int.
    throw status;
  }
}

KQTempFile::~KQTempFile() { closeFile(); }

int KQTempFile::createTempFile() {
  closeFile();
  // Cleared so that a stale errno is not reported. If the call fails without setting errno,
  // KQ_FILESYS_ERR is returned instead.
  errno = 0;
  mFile = kq_newTmpfile();
  if (mFile != nullptr) {
    return 0;
  }
  return errno != 0 ? errno : KQ_FILESYS_ERR;
}

void KQTempFile::closeFile() {
  if (mFile != nullptr) {
    kq_CloseHandle(mFile);
    mFile = nullptr;
  }
}
