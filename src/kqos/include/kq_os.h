/*
 * Portable system services: memory, narrow and wide strings, numbers,
 * formatted output, files, directories, the environment, time and dynamic
 * loading. Every library of the system reaches the operating system through
 * these functions only.
 *
 * Results and errno are those of the underlying service unless a comment says
 * otherwise. Memory handed out (kq_malloc, kq_strdup, kq_wcsdup,
 * kq_adjustLibName) belongs to the caller and is released with kq_free.
 *
 * Tests, and only tests, can make the services that fail in real life fail on
 * purpose (short transfers, EINTR, ENOSPC, EIO, connection resets, exhausted
 * memory) through the fault-injection seam of kq_test_hooks.h.
 *
 * Thread-safety: each service is as thread-safe as the service it wraps.
 * kq_ctime, kq_localtime, kq_gmtime and kq_dlerror return storage shared
 * between threads; callers serialise them (StProtectKQOS).
 */
#ifndef KQ_OS_H
#define KQ_OS_H

#include "kq_export.h"

#include <dirent.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <wchar.h>

KQOS_EXTERN_C_BEGIN

/* Memory */
KQOS_API void* kq_malloc(size_t size);
KQOS_API void* kq_calloc(size_t count, size_t size);
KQOS_API void* kq_realloc(void* ptr, size_t size);
KQOS_API void kq_free(void* ptr);
KQOS_API void* kq_memset(void* dst, int fill, size_t n);
/* Overlapping ranges are allowed. */
KQOS_API void* kq_memcpy(void* dst, const void* src, size_t n);
/* Unsigned byte comparison: -1, 0 or 1. */
KQOS_API int kq_memcmp(const void* a, const void* b, size_t n);

/* Narrow strings and numbers */
KQOS_API size_t kq_strlen(const char* s);
KQOS_API char* kq_strcpy(char* dst, const char* src);
KQOS_API char* kq_strncpy(char* dst, const char* src, size_t n);
KQOS_API char* kq_strcat(char* dst, const char* src);
KQOS_API int kq_strcmp(const char* a, const char* b);
KQOS_API int kq_strncmp(const char* a, const char* b, size_t n);
KQOS_API int kq_strcasecmp(const char* a, const char* b);
KQOS_API int kq_strncasecmp(const char* a, const char* b, size_t n);
KQOS_API char* kq_strchr(const char* s, int c);
KQOS_API char* kq_strrchr(const char* s, int c);
KQOS_API char* kq_strstr(const char* s, const char* t);
KQOS_API char* kq_strdup(const char* s);
KQOS_API char* kq_strtok_r(char* s, const char* delim, char** state);
/* Upper-cases in place; NULL is returned as NULL. */
KQOS_API char* kq_strupr(char* s);
KQOS_API size_t kq_strftime(char* buf, size_t size, const char* fmt, const struct tm* tm);
KQOS_API long kq_strtol(const char* s, char** end, int base);
KQOS_API long kq_atoi(const char* s);
KQOS_API long long kq_atoll(const char* s);
/* buf must hold at least KQ_LLTOA_SIZE bytes. */
#define KQ_LLTOA_SIZE 21
KQOS_API char* kq_lltoa(long long value, char* buf);

/* Wide strings */
KQOS_API size_t kq_wcslen(const wchar_t* s);
KQOS_API wchar_t* kq_wcscpy(wchar_t* dst, const wchar_t* src);
KQOS_API wchar_t* kq_wcsncpy(wchar_t* dst, const wchar_t* src, size_t n);
KQOS_API wchar_t* kq_wcscat(wchar_t* dst, const wchar_t* src);
KQOS_API int kq_wcscmp(const wchar_t* a, const wchar_t* b);
KQOS_API int kq_wcsncmp(const wchar_t* a, const wchar_t* b, size_t n);
KQOS_API int kq_wcscasecmp(const wchar_t* a, const wchar_t* b);
KQOS_API wchar_t* kq_wcschr(const wchar_t* s, wchar_t c);
KQOS_API wchar_t* kq_wcsstr(const wchar_t* s, const wchar_t* t);
KQOS_API wchar_t* kq_wcsdup(const wchar_t* s);
/* s must not be NULL. */
KQOS_API wchar_t* kq_wcsupr(wchar_t* s);
KQOS_API wint_t kq_towupper(wint_t c);
KQOS_API int kq_iswspace(wint_t c);
KQOS_API int kq_iswcntrl(wint_t c);
KQOS_API wint_t kq_btowc(int c);
KQOS_API int kq_wctob(wint_t c);
KQOS_API size_t kq_mbstowcs(wchar_t* dst, const char* src, size_t n);
KQOS_API long kq_wcstol(const wchar_t* s, wchar_t** end, int base);
/*
 * Reads only '0'..'9' as digits, whatever the base. A digit not below the
 * base, or a value past 2^63-1, sets ERANGE and yields +/-0x3FFFFFFFFFFFFFFF;
 * a base above 36 sets EINVAL and yields 0.
 */
KQOS_API long long kq_wcstoll(const wchar_t* s, wchar_t** end, int base);

/* Formatted output */
KQOS_API int kq_sprintf(char* buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
KQOS_API int kq_snprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
/*
 * Returns the length of the complete text (which may exceed size - 1; buf then
 * holds it cut to size - 1 characters), or KQ_FORMAT_ERROR when formatting
 * fails. Clears errno first.
 */
#define KQ_FORMAT_ERROR (-2)
KQOS_API int kq_vsnprintf(char* buf, size_t size, const char* fmt, va_list args);
KQOS_API int kq_swprintf(wchar_t* buf, size_t size, const wchar_t* fmt, ...);
KQOS_API int kq_vswprintf(wchar_t* buf, size_t size, const wchar_t* fmt, va_list args);
KQOS_API int kq_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
KQOS_API int kq_fprintf(FILE* file, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
KQOS_API int kq_vfprintf(FILE* file, const char* fmt, va_list args);
KQOS_API int kq_getchar(void);

/*
 * Files by descriptor. Modes are fopen-style strings ("r", "wb", "a+", ...);
 * "wx" and "wbx" create a new file and fail with EEXIST when the path exists.
 */
KQOS_API int kq_open(const char* path, const char* mode);
/* -1 for a directory unless allowDirectory is set. */
KQOS_API int kq_open_with_dir(const char* path, const char* mode, int allowDirectory);
/* Positions a freshly opened descriptor for its mode; returns the new offset, -1 for a mode without a, r or w. */
KQOS_API long long kq_setStartPos(int fd, const char* mode);
KQOS_API ssize_t kq_read(int fd, void* buf, size_t n);
KQOS_API ssize_t kq_write(int fd, const void* data, size_t n);
/*
 * Writes all n bytes through kq_write, going on after short and interrupted
 * writes. 0, or -1 with errno when a write fails (EIO when one moves nothing).
 */
KQOS_API int kq_writeAll(int fd, const void* data, size_t n);
KQOS_API int kq_close(int fd);
KQOS_API off_t kq_lseek(int fd, off_t offset, int whence);
KQOS_API int kq_ftruncate(int fd, off_t length);
KQOS_API int kq_fsync(int fd);
KQOS_API int kq_stat(const char* path, struct stat* status);
KQOS_API int kq_fchmod(int fd, mode_t mode);
KQOS_API int kq_access(const char* path, int mode);
KQOS_API int kq_rename(const char* from, const char* to);
KQOS_API int kq_remove(const char* path);
KQOS_API int kq_unlink(const char* path);
KQOS_API int kq_link(const char* from, const char* to);
KQOS_API ssize_t kq_readlink(const char* path, char* buf, int size);
KQOS_API int kq_mkdir(const char* path, mode_t mode);

/* Files by stdio stream */
KQOS_API FILE* kq_fopen(const char* path, const char* mode);
KQOS_API FILE* kq_freopen(const char* path, const char* mode, FILE* file);
KQOS_API int kq_fclose(FILE* file);
KQOS_API int kq_fflush(FILE* file);
KQOS_API size_t kq_fread(void* buf, size_t size, size_t count, FILE* file);
KQOS_API size_t kq_fwrite(const void* data, size_t size, size_t count, FILE* file);
KQOS_API long kq_fputs(const char* s, FILE* file);
KQOS_API int kq_fseek(FILE* file, long offset, int whence);
KQOS_API long kq_ftell(FILE* file);
KQOS_API int kq_fseeko(FILE* file, off_t offset, int whence);
KQOS_API off_t kq_ftello(FILE* file);
/*
 * Anonymous temporary files that disappear when closed: made in the
 * directory TMPDIR names when it is set and not empty (a TMPDIR that is not
 * there fails, rather than /tmp being used), in /tmp otherwise. The file has
 * no name in the directory, is its owner's only (0600) and is closed on
 * exec. NULL with errno set on failure.
 */
KQOS_API FILE* kq_tmpfile(void);
KQOS_API FILE* kq_newTmpfile(void);
/*
 * The directory kq_tmpfile makes its files in, as it reads it now: TMPDIR
 * when set and not empty, else /tmp. A caller names it when kq_tmpfile
 * fails, so that a TMPDIR naming no directory reads as what it is, not as
 * a fault of the data. The text belongs to the environment (or is
 * constant): use it before the environment changes.
 */
KQOS_API const char* kq_tmpdir(void);
/*
 * Creates a new, empty temporary file (mode 0600) and writes its name into
 * buf, which must hold L_tmpnam bytes; a NULL buf uses a per-thread buffer.
 * The file exists when this returns, so no other process can take the name.
 * Returns NULL on failure.
 */
KQOS_API char* kq_tmpname(char* buf);
KQOS_API FILE* kq_CreateFile(const char* path, const char* mode);
KQOS_API int kq_CloseHandle(FILE* file);
KQOS_API size_t kq_ReadFile(void* buf, size_t size, size_t count, FILE* file);
KQOS_API size_t kq_WriteFile(const void* data, size_t size, size_t count, FILE* file);
KQOS_API long kq_SetFilePointer(FILE* file, long offset, int whence);

/* Directories */
KQOS_API DIR* kq_opendir(const char* path);
KQOS_API struct dirent* kq_readdir(DIR* dir);
KQOS_API int kq_closedir(DIR* dir);

/* Environment, process and random numbers */
KQOS_API char* kq_getenv(const char* name);
/* As kq_getenv, but NULL in a program running with raised privileges (set-uid
   or set-gid), where the environment must not choose what the program does. */
KQOS_API char* kq_secure_getenv(const char* name);
KQOS_API pid_t kq_getpid(void);
KQOS_API int kq_gethostname(char* name, size_t length);
KQOS_API int kq_rand(void);
KQOS_API void kq_srand(unsigned int seed);
/* Fills length bytes at out from the system's random source, which is fit for
   keys. 0 on success; -1 with errno set when fewer bytes could be drawn (the
   contents of out are then unspecified). */
KQOS_API int kq_random_bytes(void* out, size_t length);
/* Name of the running program; length >= 1 is buffer's size. Returns the name's length, 0 if none found. */
KQOS_API int kq_GetAppName(char* buffer, int length);

/* Time and sleeping */
KQOS_API time_t kq_time(time_t* out);
/* 0 on success, -1 on failure. */
KQOS_API int kq_gettimeofday(struct timeval* tv);
KQOS_API char* kq_ctime(const time_t* t);
KQOS_API struct tm* kq_localtime(const time_t* t);
KQOS_API struct tm* kq_gmtime(const time_t* t);
/* Seconds since the epoch of the broken-down time read as UTC; normalises tm. */
KQOS_API time_t kq_mktime(struct tm* tm);
KQOS_API unsigned int kq_sleep(unsigned int seconds);

/* Dynamic loading */
KQOS_API void* kq_dlopen(const char* path);
KQOS_API void* kq_dlsym(void* library, const char* name);
KQOS_API int kq_dlclose(void* library);
KQOS_API char* kq_dlerror(void);
/*
 * The file name of the loaded object (the program or a shared library) that
 * holds address, as the dynamic loader knows it: for a library, the path it
 * was loaded from. NULL when no loaded object holds address or memory runs
 * out. The caller frees the result with kq_free.
 */
KQOS_API char* kq_dladdr(const void* address);
/*
 * The file name of a shared library of this system that is loaded by name:
 * "lib" + baseName + "64" (or "32") + suffix + ".so". A NULL suffix counts as
 * empty. The caller frees the result with kq_free; NULL when memory runs out.
 */
KQOS_API char* kq_adjustLibName(const char* baseName, const char* suffix);

KQOS_EXTERN_C_END

#endif
