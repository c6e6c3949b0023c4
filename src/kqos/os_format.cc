// Formatted output services of the OS layer.
#include "kq_os.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

// A C library that reports a too-small buffer by a negative result instead of
// the needed length makes kq_vsnprintf measure the text itself. The measuring
// passes are bounded so that a format that never fits ends with an error.
static const size_t kMeasureFirstCapacity = 256;
static const size_t kMeasureMaxCapacity = 64u * 1024u * 1024u;

extern "C" {

int kq_sprintf(char* buf, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int r = vsprintf(buf, fmt, args);
  va_end(args);
  return r;
}

int kq_snprintf(char* buf, size_t size, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int r = kq_vsnprintf(buf, size, fmt, args);
  va_end(args);
  return r;
}

int kq_vsnprintf(char* buf, size_t size, const char* fmt, va_list args) {
  errno = 0;
  va_list copy;
  va_copy(copy, args);
  int r = vsnprintf(buf, size, fmt, copy);
  va_end(copy);
  if (r >= 0) return r;
  if (errno != 0) return KQ_FORMAT_ERROR;

  size_t step = size > 0 ? size : kMeasureFirstCapacity;
  for (size_t n = 2 * step; n <= kMeasureMaxCapacity; n += step) {
    char* scratch = static_cast<char*>(kq_malloc(n + 1));
    if (scratch == nullptr) return KQ_FORMAT_ERROR;
    va_copy(copy, args);
    r = vsnprintf(scratch, n, fmt, copy);
    va_end(copy);
    kq_free(scratch);
    if (r >= 0) return r;
    if (errno != 0) return KQ_FORMAT_ERROR;
  }
  return KQ_FORMAT_ERROR;
}

int kq_swprintf(wchar_t* buf, size_t size, const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int r = vswprintf(buf, size, fmt, args);
  va_end(args);
  return r;
}

int kq_vswprintf(wchar_t* buf, size_t size, const wchar_t* fmt, va_list args) {
  errno = 0;
  va_list copy;
  va_copy(copy, args);
  int r = vswprintf(buf, size, fmt, copy);
  va_end(copy);
  if (r < 0 && errno != 0) return KQ_FORMAT_ERROR;
  return r;
}

int kq_printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int r = vfprintf(stdout, fmt, args);
  va_end(args);
  return r;
}

int kq_fprintf(FILE* file, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int r = vfprintf(file, fmt, args);
  va_end(args);
  return r;
}

int kq_vfprintf(FILE* file, const char* fmt, va_list args) { return vfprintf(file, fmt, args); }
int kq_getchar(void) { return getc(stdin); }

}  // extern "C"
