/*
 * KVL_TempFile: the anonymous temporary file into which a field value that
 * outgrew memory spills. The system removes the file when it is closed (by
 * the destructor) or when the process ends.
 *
 * Offsets and counts are 64-bit: a spilled XStream may be far larger than
 * 2 GiB. Positioning failures raise VIMFileSystemException (1018).
 *
 * write() reports a short count as the file write does; the callers that
 * must not lose bytes (the field's spill and its writes) refuse it with 1018.
 *
 * Thread-safety: external synchronization required (the file position is
 * shared by every call).
 */
#ifndef KVL_TEMPFILE_H
#define KVL_TEMPFILE_H

#include <stdint.h>
#include <stdio.h>

class KVL_TempFile {
public:
  // Throws VIMFileSystemException (1018) when the file cannot be created,
  // its message naming the directory (kq_tmpdir) and the system's reason,
  // which the error log shows too.
  KVL_TempFile();
  ~KVL_TempFile();

  // Writes length bytes at offset; returns how many reached the file (fewer
  // than length when the disk fills up or the file write fails).
  int64_t write(const void* data, int64_t offset, int64_t length);
  // Reads up to length bytes at offset into data; returns the count read.
  int64_t read(void* data, int64_t offset, int64_t length);

  KVL_TempFile(const KVL_TempFile&) = delete;
  KVL_TempFile& operator=(const KVL_TempFile&) = delete;

private:
  void seekTo(int64_t offset);

  FILE* mFile;
};

#endif
