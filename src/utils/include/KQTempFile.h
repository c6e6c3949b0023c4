/*
 * KQTempFile: owns one anonymous temporary stdio file, which the system
 * deletes when it is closed (by the destructor, or when the process ends).
 * The temporary streams keep their spill data in one.
 *
 * The constructor does not throw an exception object: when the file cannot
 * be made it throws the plain int that createTempFile returned (the system
 * error, or -10027 when the system gave none).
 *
 * Thread-safety: none. An object is used by one thread at a time. Not
 * copyable.
 */
#ifndef KQTEMPFILE_H
#define KQTEMPFILE_H

#include <stdio.h>

#include "KQUtilsExport.h"

class KQUTILS_API KQTempFile {
public:
  // Throws int (see above).
  KQTempFile();
  ~KQTempFile();

  // Makes a new temporary file, closing the one held; 0 on success, else
  // errno, or -10027 when errno is 0. The object then holds no file.
  int createTempFile();
  // The file, or null when there is none. It stays owned by this object.
  FILE* getFile() const { return mFile; }

  KQTempFile(const KQTempFile&) = delete;
  KQTempFile& operator=(const KQTempFile&) = delete;

private:
  void closeFile();

  FILE* mFile;
};

#endif
