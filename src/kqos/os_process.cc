// Environment, process, time and dynamic-loading services of the OS layer.
#include "kq_os.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

const char kPsProgram[] = "/bin/ps";
// The locale is pinned so that ps prints its header and the name unchanged.
const char kPsCommandFormat[] =
    "unset LC_CTYPE;unset LC_MESSAGES; unset LC_TIME; unset NLSPATH; set LC_ALL; LC_ALL=C; "
    "/bin/ps -fo comm -p %d 2>&1";
const size_t kPsCommandSize = 256;
const size_t kPsOutputSize = 512;
const int kPsReadPiece = 32;

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
const char kLibWidth[] = "64";
#else
const char kLibWidth[] = "32";
#endif

}  // namespace

extern "C" {

char* kq_getenv(const char* name) { return getenv(name); }
char* kq_secure_getenv(const char* name) { return secure_getenv(name); }
pid_t kq_getpid(void) { return getpid(); }
int kq_gethostname(char* name, size_t length) { return gethostname(name, length); }
int kq_rand(void) { return rand(); }
void kq_srand(unsigned int seed) { srand(seed); }

int kq_random_bytes(void* out, size_t length) {
  unsigned char* at = static_cast<unsigned char*>(out);
  size_t drawn = 0;
  // Each call returns at least one byte or fails, so the loop ends: a large
  // request may come in parts, and a signal may interrupt a wait for entropy.
  while (drawn < length) {
    const ssize_t got = getrandom(at + drawn, length - drawn, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    drawn += static_cast<size_t>(got);
  }
  return 0;
}

int kq_GetAppName(char* buffer, int length) {
  if (length > 0) buffer[0] = '\0';
  if (length < 1) return 0;

  char command[kPsCommandSize];
  snprintf(command, sizeof command, kPsCommandFormat, static_cast<int>(getpid()));
  struct stat status;
  if (stat(kPsProgram, &status) != 0) return 0;

  FILE* pipe = popen(command, "r");
  if (pipe == nullptr) return 0;
  char output[kPsOutputSize];
  size_t held = 0;
  output[0] = '\0';
  char piece[kPsReadPiece];
  while (held < kPsOutputSize - 1 && fgets(piece, sizeof piece, pipe) != nullptr) {
    size_t n = strlen(piece);
    if (n > kPsOutputSize - 1 - held) n = kPsOutputSize - 1 - held;
    memcpy(output + held, piece, n);
    held += n;
    output[held] = '\0';
  }
  // Drain the rest so that ps never blocks on a full pipe while pclose waits.
  while (fgets(piece, sizeof piece, pipe) != nullptr) {
  }

  int result = 0;
  const char* newline = strchr(output, '\n');
  if (newline != nullptr && newline[1] != '\0') {
    strncpy(buffer, newline + 1, static_cast<size_t>(length));
    buffer[length - 1] = '\0';
    for (char* p = buffer; *p != '\0'; ++p) {
      if (static_cast<signed char>(*p) <= ' ') *p = ' ';
    }
    result = static_cast<int>(strlen(buffer));
  }
  pclose(pipe);
  return result;
}

time_t kq_time(time_t* out) { return time(out); }
int kq_gettimeofday(struct timeval* tv) { return gettimeofday(tv, nullptr) == 0 ? 0 : -1; }
char* kq_ctime(const time_t* t) { return ctime(t); }
struct tm* kq_localtime(const time_t* t) {
  return localtime(t);
}
struct tm* kq_gmtime(const time_t* t) {
  return gmtime(t);
}

// The broken-down time is read as UTC. timegm does that for every date, where
// mktime minus the zone offset is an hour off while daylight saving applies.
time_t kq_mktime(struct tm* tm) { return timegm(tm); }

unsigned int kq_sleep(unsigned int seconds) { return sleep(seconds); }

void* kq_dlopen(const char* path) { return dlopen(path, RTLD_LAZY); }
void* kq_dlsym(void* library, const char* name) { return dlsym(library, name); }
int kq_dlclose(void* library) { return dlclose(library); }
char* kq_dlerror(void) { return dlerror(); }

char* kq_dladdr(const void* address) {
  Dl_info info;
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return nullptr;
  return kq_strdup(info.dli_fname);
}

char* kq_adjustLibName(const char* baseName, const char* suffix) {
  static const char kPrefix[] = "lib";
  static const char kExtension[] = ".so";
  if (suffix == nullptr) suffix = "";
  size_t size = strlen(kLibWidth) + strlen(baseName) + strlen(kPrefix) + strlen(kExtension) + strlen(suffix) + 1;
  char* name = static_cast<char*>(kq_malloc(size));
  if (name == nullptr) return nullptr;
  snprintf(name, size, "%s%s%s%s%s", kPrefix, baseName, kLibWidth, suffix, kExtension);
  return name;
}

}  // extern "C"
