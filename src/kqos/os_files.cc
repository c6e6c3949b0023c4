// File, directory and temporary-file services of the OS layer.
#include "kq_os.h"
#include "os_test_hooks.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <unistd.h>

namespace {

// New files get these permission bits, less the process's umask.
const mode_t kNewFileMode = 0755;

// Where kq_tmpname creates its files; short enough that every name fits L_tmpnam.
const char kTmpNameTemplate[] = P_tmpdir "/kqXXXXXX";
static_assert(sizeof(kTmpNameTemplate) <= L_tmpnam, "temporary names must fit L_tmpnam");

struct ModeFlags {
  const char* modes[3];
  int flags;
};

// fopen-style modes and the open flags they stand for. Append modes carry
// O_APPEND so that writers sharing a file never overwrite each other's data.
const ModeFlags kModeTable[] = {
    {{"r", "rb", nullptr}, O_RDONLY},
    {{"w", "wb", nullptr}, O_WRONLY | O_CREAT | O_TRUNC},
    {{"a", "ab", nullptr}, O_WRONLY | O_CREAT | O_APPEND},
    {{"r+", "rb+", "r+b"}, O_RDWR},
    {{"a+", "ab+", "a+b"}, O_RDWR | O_CREAT | O_APPEND},
    {{"w+", "wb+", "w+b"}, O_RDWR | O_CREAT | O_TRUNC},
    {{"wx", "wbx", nullptr}, O_WRONLY | O_CREAT | O_EXCL},
};

int openFlagsForMode(const char* mode) {
  for (const ModeFlags& entry : kModeTable) {
    for (const char* m : entry.modes) {
      if (m != nullptr && strcasecmp(mode, m) == 0) return entry.flags;
    }
  }
  return O_RDONLY;
}

thread_local char tTmpNameBuffer[L_tmpnam];

// Where anonymous temporary files go when TMPDIR names no directory.
const char kDefaultTmpDirectory[] = "/tmp";
const char kTmpDirectoryVariable[] = "TMPDIR";
// The name a file system without unnamed files gets for the moment between
// its making and its unlinking.
const char kTmpFileName[] = "/kqXXXXXX";
// Anonymous files hold an application's data: its owner's only.
const mode_t kTmpFileMode = 0600;

// The user's TMPDIR, so that large spills go to the disk chosen for them,
// not to a /tmp that may be held in memory. Read as the C library's own
// temporary names read it: a set-user-ID program does not take it from its
// caller.
const char* tmpDirectory() {
  const char* named = secure_getenv(kTmpDirectoryVariable);
  return named != nullptr && named[0] != '\0' ? named : kDefaultTmpDirectory;
}

// A descriptor of a new, unnamed file in directory, or -1 with errno set.
int openAnonymousFile(const char* directory) {
  const int fd = open(directory, O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, kTmpFileMode);
  if (fd >= 0) return fd;
  // A file system (or kernel) without unnamed files: a named one, gone
  // from the directory at once. mkostemp makes it 0600.
  char path[PATH_MAX];
  if (snprintf(path, sizeof path, "%s%s", directory, kTmpFileName) >= static_cast<int>(sizeof path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int named = mkostemp(path, O_CLOEXEC);
  if (named >= 0) (void)unlink(path);
  return named;
}

}  // namespace

extern "C" {

int kq_open(const char* path, const char* mode) { return kq_open_with_dir(path, mode, 0); }

int kq_open_with_dir(const char* path, const char* mode, int allowDirectory) {
  if (!allowDirectory) {
    struct stat status;
    memset(&status, 0, sizeof status);
    int savedErrno = errno;
    (void)stat(path, &status);
    errno = savedErrno;
    if (S_ISDIR(status.st_mode)) {
      // The caller reports errno: the reason, not what an earlier call left.
      errno = EISDIR;
      return -1;
    }
  }
  const int flags = openFlagsForMode(mode);
  void* context = nullptr;
  const auto hook = kqos_seam::hookFor(&kq_test_hooks::open, &context);
  const int fd = hook != nullptr ? hook(context, path, flags, kNewFileMode) : open(path, flags, kNewFileMode);
  if (fd < 0) return -1;
  (void)kq_setStartPos(fd, mode);
  return fd;
}

long long kq_setStartPos(int fd, const char* mode) {
  if (strchr(mode, 'a') != nullptr) return static_cast<long long>(lseek(fd, 0, SEEK_END));
  if (strchr(mode, 'r') != nullptr || strchr(mode, 'w') != nullptr) {
    return static_cast<long long>(lseek(fd, 0, SEEK_SET));
  }
  return -1;
}

ssize_t kq_read(int fd, void* buf, size_t n) {
  void* context = nullptr;
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::read, &context)) return hook(context, fd, buf, n);
  return read(fd, buf, n);
}

ssize_t kq_write(int fd, const void* data, size_t n) {
  void* context = nullptr;
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::write, &context)) return hook(context, fd, data, n);
  return write(fd, data, n);
}

int kq_writeAll(int fd, const void* data, size_t n) {
  const char* next = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t written = kq_write(fd, next, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return -1;
    }
    next += written;
    n -= static_cast<size_t>(written);
  }
  return 0;
}

int kq_close(int fd) {
  void* context = nullptr;
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::close, &context)) return hook(context, fd);
  return close(fd);
}

off_t kq_lseek(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }
int kq_ftruncate(int fd, off_t length) { return ftruncate(fd, length); }

int kq_fsync(int fd) {
  void* context = nullptr;
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::fsync, &context)) return hook(context, fd);
  return fsync(fd);
}

int kq_stat(const char* path, struct stat* status) { return stat(path, status); }
int kq_fchmod(int fd, mode_t mode) { return fchmod(fd, mode); }
int kq_access(const char* path, int mode) { return access(path, mode); }

int kq_rename(const char* from, const char* to) {
  void* context = nullptr;
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::rename, &context)) return hook(context, from, to);
  return rename(from, to);
}

int kq_remove(const char* path) { return remove(path); }
int kq_unlink(const char* path) { return unlink(path); }
int kq_link(const char* from, const char* to) { return link(from, to); }

ssize_t kq_readlink(const char* path, char* buf, int size) {
  if (size < 0) {
    errno = EINVAL;
    return -1;
  }
  return readlink(path, buf, static_cast<size_t>(size));
}

int kq_mkdir(const char* path, mode_t mode) { return mkdir(path, mode); }

FILE* kq_fopen(const char* path, const char* mode) {
  void* context = nullptr;
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::fopen, &context)) return hook(context, path, mode);
  return fopen(path, mode);
}

FILE* kq_freopen(const char* path, const char* mode, FILE* file) { return freopen(path, mode, file); }
int kq_fclose(FILE* file) { return fclose(file); }
int kq_fflush(FILE* file) { return fflush(file); }
size_t kq_fread(void* buf, size_t size, size_t count, FILE* file) { return fread(buf, size, count, file); }
size_t kq_fwrite(const void* data, size_t size, size_t count, FILE* file) { return fwrite(data, size, count, file); }
long kq_fputs(const char* s, FILE* file) { return fputs(s, file); }
int kq_fseek(FILE* file, long offset, int whence) { return fseek(file, offset, whence); }
long kq_ftell(FILE* file) { return ftell(file); }
int kq_fseeko(FILE* file, off_t offset, int whence) { return fseeko(file, offset, whence); }
off_t kq_ftello(FILE* file) { return ftello(file); }
FILE* kq_tmpfile(void) {
  void* context = nullptr;
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::tmpfile, &context)) return hook(context);
  const int fd = openAnonymousFile(kq_tmpdir());
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "w+b");
  if (file == nullptr) {
    const int savedErrno = errno;
    close(fd);
    errno = savedErrno;
  }
  return file;
}
FILE* kq_newTmpfile(void) { return kq_tmpfile(); }
const char* kq_tmpdir(void) { return tmpDirectory(); }

char* kq_tmpname(char* buf) {
  char* out = buf != nullptr ? buf : tTmpNameBuffer;
  memcpy(out, kTmpNameTemplate, sizeof kTmpNameTemplate);
  int fd = mkstemp(out);
  if (fd < 0) {
    out[0] = '\0';
    return nullptr;
  }
  close(fd);
  return out;
}

FILE* kq_CreateFile(const char* path, const char* mode) { return kq_fopen(path, mode); }
int kq_CloseHandle(FILE* file) { return kq_fclose(file); }
size_t kq_ReadFile(void* buf, size_t size, size_t count, FILE* file) { return kq_fread(buf, size, count, file); }
size_t kq_WriteFile(const void* data, size_t size, size_t count, FILE* file) {
  return kq_fwrite(data, size, count, file);
}
long kq_SetFilePointer(FILE* file, long offset, int whence) { return kq_fseek(file, offset, whence); }

DIR* kq_opendir(const char* path) { return opendir(path); }
struct dirent* kq_readdir(DIR* dir) {
  return readdir(dir);
}
int kq_closedir(DIR* dir) { return closedir(dir); }

}  // extern "C"
