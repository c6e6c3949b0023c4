// Memory, narrow and wide string services of the OS layer.
#include "kq_os.h"
#include "os_test_hooks.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwctype>

extern "C" {

// With a fault-injection table installed whose malloc entry is set, the request goes to that hook
// with the table's context and its result is returned as is; a table without that entry, or no
// table at all, falls through to malloc.
void* kq_malloc(size_t size) {
  void* context = nullptr;
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::malloc, &context)) return hook(context, size);
  return malloc(size);
}

// Same seam as kq_malloc: an installed calloc hook gets count and size unchanged, otherwise calloc
// does the work.
void* kq_calloc(size_t count, size_t size) {
  void* context = nullptr;
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::calloc, &context)) return hook(context, count, size);
  return calloc(count, size);
}

void* kq_realloc(void* ptr, size_t size) {
  void* context = nullptr;
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::realloc, &context)) return hook(context, ptr, size);
  return realloc(ptr, size);
}

void kq_free(void* ptr) { free(ptr); }
void* kq_memset(void* dst, int fill, size_t n) { return memset(dst, fill, n); }
// memmove rather than memcpy, so overlapping source and destination ranges are copied correctly.
void* kq_memcpy(void* dst, const void* src, size_t n) { return memmove(dst, src, n); }

// The sign is folded to -1, 0 or 1, so callers may compare against those exact values; a zero
// length yields 0 without calling memcmp, so neither pointer is read.
int kq_memcmp(const void* a, const void* b, size_t n) {
  int r = n == 0 ? 0 : memcmp(a, b, n);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

size_t kq_strlen(const char* s) { return strlen(s); }
char* kq_strcpy(char* dst, const char* src) { return strcpy(dst, src); }
char* kq_strncpy(char* dst, const char* src, size_t n) { return strncpy(dst, src, n); }
char* kq_strcat(char* dst, const char* src) { return strcat(dst, src); }
int kq_strcmp(const char* a, const char* b) { return strcmp(a, b); }
int kq_strncmp(const char* a, const char* b, size_t n) { return strncmp(a, b, n); }
int kq_strcasecmp(const char* a, const char* b) { return strcasecmp(a, b); }
int kq_strncasecmp(const char* a, const char* b, size_t n) { return strncasecmp(a, b, n); }
char* kq_strchr(const char* s, int c) { return const_cast<char*>(strchr(s, c)); }
char* kq_strrchr(const char* s, int c) { return const_cast<char*>(strrchr(s, c)); }
char* kq_strstr(const char* s, const char* t) { return const_cast<char*>(strstr(s, t)); }
// Copies come from kq_malloc, so that they fail as every other allocation of
// the layer does.
char* kq_strdup(const char* s) {
  // The terminator is counted, so memcpy copies the NUL too; for "ab" the size is 3.
  const size_t size = strlen(s) + 1;
  char* copy = static_cast<char*>(kq_malloc(size));
  if (copy != nullptr) memcpy(copy, s, size);
  return copy;
}

char* kq_strtok_r(char* s, const char* delim, char** state) { return strtok_r(s, delim, state); }

char* kq_strupr(char* s) {
  // A null string is handed back as null rather than dereferenced.
  if (s == nullptr) return nullptr;
  // Each char goes through unsigned char before toupper, since a negative char value other than
  // EOF is outside toupper's domain.
  for (char* p = s; *p != '\0'; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return s;
}

size_t kq_strftime(char* buf, size_t size, const char* fmt, const struct tm* tm) {
  return strftime(buf, size, fmt, tm);
}
long kq_strtol(const char* s, char** end, int base) { return strtol(s, end, base); }
// Decimal only, with no end pointer: "12ab" yields 12, and text with no digits yields 0, which
// cannot be told apart from "0".
long kq_atoi(const char* s) { return strtol(s, nullptr, 10); }

long long kq_atoll(const char* s) {
  long long value = 0;
  // When sscanf converts nothing, as for "abc", the result is 0 rather than an error.
  if (sscanf(s, "%lld", &value) != 1) return 0;
  return value;
}

char* kq_lltoa(long long value, char* buf) {
  // At most KQ_LLTOA_SIZE bytes, terminator included, are written, so buf must hold that many.
  snprintf(buf, KQ_LLTOA_SIZE, "%lld", value);
  return buf;
}

size_t kq_wcslen(const wchar_t* s) { return wcslen(s); }
wchar_t* kq_wcscpy(wchar_t* dst, const wchar_t* src) { return wcscpy(dst, src); }
wchar_t* kq_wcsncpy(wchar_t* dst, const wchar_t* src, size_t n) { return wcsncpy(dst, src, n); }
wchar_t* kq_wcscat(wchar_t* dst, const wchar_t* src) { return wcscat(dst, src); }
int kq_wcscmp(const wchar_t* a, const wchar_t* b) { return wcscmp(a, b); }
int kq_wcsncmp(const wchar_t* a, const wchar_t* b, size_t n) { return wcsncmp(a, b, n); }
int kq_wcscasecmp(const wchar_t* a, const wchar_t* b) { return wcscasecmp(a, b); }
// The first occurrence, like wcschr.
wchar_t* kq_wcschr(const wchar_t* s, wchar_t c) { return const_cast<wchar_t*>(wcschr(s, c)); }
wchar_t* kq_wcsstr(const wchar_t* s, const wchar_t* t) { return const_cast<wchar_t*>(wcsstr(s, t)); }

wchar_t* kq_wcsdup(const wchar_t* s) {
  // The byte count covers the terminator and the width of wchar_t: L"ab" with a 4-byte wchar_t
  // gives 12.
  const size_t size = (wcslen(s) + 1) * sizeof(wchar_t);
  wchar_t* copy = static_cast<wchar_t*>(kq_malloc(size));
  if (copy != nullptr) memcpy(copy, s, size);
  return copy;
}

wchar_t* kq_wcsupr(wchar_t* s) {
  for (wchar_t* p = s; *p != L'\0'; ++p) *p = static_cast<wchar_t>(towupper(static_cast<wint_t>(*p)));
  return s;
}

wint_t kq_towupper(wint_t c) { return towupper(c); }
int kq_iswspace(wint_t c) { return iswspace(c); }
int kq_iswcntrl(wint_t c) { return iswcntrl(c); }
wint_t kq_btowc(int c) { return btowc(c); }
int kq_wctob(wint_t c) { return wctob(c); }
size_t kq_mbstowcs(wchar_t* dst, const char* src, size_t n) { return mbstowcs(dst, src, n); }
long kq_wcstol(const wchar_t* s, wchar_t** end, int base) { return wcstol(s, end, base); }

// The magnitude a range error yields. Callers of this conversion have always
// seen this value rather than LLONG_MAX, so it is kept.
static const unsigned long long kWcstollRangeMagnitude = 0x3FFFFFFFFFFFFFFFULL;
static const unsigned long long kWcstollMax = 0x7FFFFFFFFFFFFFFFULL;
static const int kWcstollMaxBase = 36;

// The end pointer is set to s first, so it still points at the start whenever nothing is parsed,
// as for a null s or a refused base.
long long kq_wcstoll(const wchar_t* s, wchar_t** end, int base) {
  if (end != nullptr) *end = const_cast<wchar_t*>(s);
  if (s == nullptr) return 0;
  // Base 1 and bases outside 0 to 36 set EINVAL and return 0.
  if (base > kWcstollMaxBase || base < 0 || base == 1) {
    errno = EINVAL;
    return 0;
  }
  const wchar_t* p = s;
  while (*p != L'\0' && iswspace(static_cast<wint_t>(*p))) ++p;
  long long sign = 1;
  if (*p == L'-') {
    sign = -1;
    ++p;
  } else if (*p == L'+') {
    ++p;
  }
  // Base 0 picks the base from the prefix: "0x" gives 16 and skips the prefix, a leading "0" gives
  // octal, anything else decimal.
  if (base == 0) {
    if (p[0] == L'0' && p[1] == L'x') {
      base = 16;
      p += 2;
    } else if (p[0] == L'0') {
      base = 8;
    } else {
      base = 10;
    }
  }
  const unsigned long long ubase = static_cast<unsigned long long>(base);
  unsigned long long value = 0;
  // Only the characters 0 to 9 are taken as digits, so the loop stops at the first other character
  // and end is left there.
  while (*p >= L'0' && *p <= L'9') {
    const unsigned long long digit = static_cast<unsigned long long>(*p - L'0');
    ++p;
    // The bound keeps value * base + digit within kWcstollMax before the step is taken; on a
    // breach errno is ERANGE, the magnitude becomes kWcstollRangeMagnitude and the failing digit
    // counts as consumed.
    if (digit >= ubase || value > (kWcstollMax - digit) / ubase) {
      errno = ERANGE;
      value = kWcstollRangeMagnitude;
      break;
    }
    value = value * ubase + digit;
  }
  if (end != nullptr) *end = const_cast<wchar_t*>(p);
  // The sign is applied to the magnitude last, so "-42" returns -42.
  return sign * static_cast<long long>(value);
}

}  // extern "C"
