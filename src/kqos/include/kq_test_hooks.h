/*
 * The fault-injection seam of the OS layer: tests hand one copy of the layer
 * replacements for the services that fail in real life, so that they can make
 * those services fail the way a full disk, an interrupted call, a reset
 * connection or exhausted memory makes them fail, and watch what the caller
 * does with it.
 *
 * Who may use it: tests only. No library and no application installs hooks;
 * production runs with none installed, where each hooked service costs one
 * load of the table pointer and a branch that is never taken.
 *
 * Copies: libkqos is one copy of the OS layer, and every library that carries
 * a hidden copy of its own (libKQUtils, libKQStreams, libKQXML, the credential
 * module) is another. Hooks installed in one copy reach only the calls that
 * go through that copy. libkqos installs with kq_test_setHooks; each other
 * library exports one entry of its own for its copy, made with
 * KQ_TEST_HOOKS_ENTRY and named <library>_setOsTestHooks.
 *
 * A hook replaces its service entirely: it receives the arguments of the
 * system call the service makes (open receives open's flags, not the mode
 * string) and returns what that call would return, setting errno on failure.
 * A hook that wants the real behaviour calls the C library itself. A NULL
 * member leaves its service alone.
 *
 * Ownership and thread-safety: the caller keeps the table and its context
 * alive, unchanged, until it has installed another table (or none) in its
 * place. Installing is atomic, but a call that has just read the old table
 * may still run through it: install and remove hooks while no other thread
 * uses the copy, as a test does around the code it exercises. Hooks run on
 * the thread that calls the service.
 */
#ifndef KQ_TEST_HOOKS_H
#define KQ_TEST_HOOKS_H

#include "kq_export.h"
#include "kq_threads.h"

#include <netdb.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/types.h>

KQOS_EXTERN_C_BEGIN

typedef struct kq_test_hooks {
  /* Handed to every hook as its first argument. */
  void* context;

  /* Files by descriptor: kq_open and kq_open_with_dir, kq_read, kq_write,
     kq_close, kq_fsync, kq_rename. */
  int (*open)(void* context, const char* path, int flags, mode_t mode);
  ssize_t (*read)(void* context, int fd, void* buf, size_t n);
  ssize_t (*write)(void* context, int fd, const void* data, size_t n);
  int (*close)(void* context, int fd);
  int (*fsync)(void* context, int fd);
  int (*rename)(void* context, const char* from, const char* to);

  /* Files by stdio stream: kq_fopen and kq_CreateFile. A hook may hand out a
     stream of its own (fopencookie) whose writes fail as a full disk does. */
  FILE* (*fopen)(void* context, const char* path, const char* mode);

  /* Sockets: kq_send (and kq_sendv), kq_recv, kq_sendto, kq_recvfrom, kq_poll. */
  ssize_t (*send)(void* context, int fd, const void* data, size_t n, int flags);
  ssize_t (*recv)(void* context, int fd, void* buffer, size_t n, int flags);
  ssize_t (*sendto)(void* context, int fd, const void* data, size_t n, int flags, const struct sockaddr* address,
                    socklen_t addressLength);
  ssize_t (*recvfrom)(void* context, int fd, void* buffer, size_t n, int flags, struct sockaddr* address,
                      socklen_t* addressLength);
  int (*poll)(void* context, struct pollfd* fds, nfds_t count, int timeout);

  /* Memory: kq_malloc, kq_calloc, kq_realloc, and the allocations the layer
     makes for its callers (kq_strdup, kq_wcsdup, kq_adjustLibName, the scratch
     buffer of kq_vsnprintf). Blocks a hook hands out are released with
     kq_free, that is with the C library's free. */
  void* (*malloc)(void* context, size_t size);
  void* (*calloc)(void* context, size_t count, size_t size);
  void* (*realloc)(void* context, void* ptr, size_t size);

  /* Name lookup: kq_getaddrinfo. A hook that answers with a list of its own
     must hand out one that kq_freeaddrinfo (freeaddrinfo) can release; one
     that fails returns an EAI_* code, as getaddrinfo does. */
  int (*getaddrinfo)(void* context, const char* host, const char* service, const struct addrinfo* hints,
                     struct addrinfo** result);

  /* Threads: kq_thread_create. A hook that refuses returns an error number,
     as pthread_create does. */
  int (*thread_create)(void* context, kq_thread_t* thread, const kq_thread_attr_t* attr, kq_thread_start_t start,
                       void* arg);

  /* Anonymous temporary files: kq_tmpfile and kq_newTmpfile. A hook may hand
     out a stream of its own, as the fopen hook may. */
  FILE* (*tmpfile)(void* context);
} kq_test_hooks;

/* Installs hooks (NULL: none) in libkqos's copy; returns the table it replaces. */
KQOS_API const kq_test_hooks* kq_test_setHooks(const kq_test_hooks* hooks);

KQOS_EXTERN_C_END

/* The signature of every library's installer. */
typedef const kq_test_hooks* (*kq_test_hooks_installer)(const kq_test_hooks* hooks);

/*
 * Declares, and in one source file of the library defines, the exported entry
 * <library>_setOsTestHooks through which tests reach the library's own copy of
 * the layer.
 */
#define KQ_TEST_HOOKS_ENTRY_NAME(library) library##_setOsTestHooks
#define KQ_DECLARE_TEST_HOOKS_ENTRY(library)                                          \
  KQOS_EXTERN_C_BEGIN                                                                 \
  __attribute__((visibility("default")))                                              \
  const kq_test_hooks* KQ_TEST_HOOKS_ENTRY_NAME(library)(const kq_test_hooks* hooks); \
  KQOS_EXTERN_C_END
#define KQ_TEST_HOOKS_ENTRY(library)   \
  KQ_DECLARE_TEST_HOOKS_ENTRY(library) \
  const kq_test_hooks* KQ_TEST_HOOKS_ENTRY_NAME(library)(const kq_test_hooks* hooks) { return kq_test_setHooks(hooks); }

#endif
