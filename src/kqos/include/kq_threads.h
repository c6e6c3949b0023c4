/*
 * Portable thread, thread-key, mutex, condition, semaphore and socket
 * services over POSIX threads and BSD sockets.
 *
 * Result conventions: thread, key, mutex and condition services return 0 or
 * the error number of the thread service; semaphores 0 or -1 with errno;
 * sockets the socket service's result unchanged.
 *
 * Thread-safety: as the wrapped services. kq_gethostbyname returns storage
 * shared between threads: serialise it (StProtectKQOS) or use kq_getaddrinfo.
 */
#ifndef KQ_THREADS_H
#define KQ_THREADS_H

#include "kq_export.h"

#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/types.h>
#include <time.h>

KQOS_EXTERN_C_BEGIN

typedef pthread_t kq_thread_t;
typedef pthread_attr_t kq_thread_attr_t;
typedef pthread_key_t kq_key_t;
typedef pthread_mutex_t kq_mutex_t;
typedef pthread_mutexattr_t kq_mutexattr_t;
typedef pthread_cond_t kq_cond_t;
typedef pthread_condattr_t kq_condattr_t;
typedef sem_t kq_sem_t;
typedef void* (*kq_thread_start_t)(void*);

/* A thread as two words: its handle and a second word that is 0 on POSIX. */
typedef struct kq_thread_info {
  kq_thread_t handle;
  uintptr_t second;
} kq_thread_info;

/* Threads */
KQOS_API int kq_thread_create(kq_thread_t* thread, const kq_thread_attr_t* attr, kq_thread_start_t start, void* arg);
/* The second word is ignored. */
KQOS_API int kq_thread_join(kq_thread_t thread, uintptr_t second, void** result);
/* The thread's resources go when it ends; it can no longer be joined. A
   thread may detach itself. */
KQOS_API int kq_thread_detach(kq_thread_t thread);
KQOS_API void kq_thread_exit(void* value) __attribute__((noreturn));
KQOS_API kq_thread_t kq_thread_self(void);
/* Stores the calling thread's handle and 0 in the record; returns the handle. */
KQOS_API kq_thread_t kq_get_thread_info(kq_thread_info* record);
/* Delivers no signal: 0 while the thread exists, else the error number. */
KQOS_API int kq_thread_kill(kq_thread_t thread);

/* Thread-specific keys */
KQOS_API int kq_key_create(kq_key_t* key, void (*destructor)(void*));
KQOS_API int kq_key_delete(kq_key_t key);
KQOS_API void* kq_getspecific(kq_key_t key);
KQOS_API int kq_setspecific(kq_key_t key, const void* value);

/* Mutexes; attr may be NULL for the platform's default kind. */
KQOS_API int kq_mutex_init(kq_mutex_t* mutex, const kq_mutexattr_t* attr);
KQOS_API int kq_mutex_destroy(kq_mutex_t* mutex);
KQOS_API int kq_mutex_lock(kq_mutex_t* mutex);
KQOS_API int kq_mutex_trylock(kq_mutex_t* mutex);
/*
 * Waits for the mutex until the absolute deadline (CLOCK_REALTIME), then
 * returns ETIMEDOUT; a deadline already past makes it a probe. On the
 * error-checking kind it returns EDEADLK at once when the caller holds the
 * mutex.
 */
KQOS_API int kq_mutex_timedlock(kq_mutex_t* mutex, const struct timespec* deadline);
KQOS_API int kq_mutex_unlock(kq_mutex_t* mutex);

/*
 * Mutex attributes, to choose a mutex's kind. On the error-checking kind a
 * lock by the holder returns EDEADLK and an unlock by another thread EPERM,
 * instead of hanging or releasing another thread's lock.
 */
#define KQ_MUTEX_DEFAULT PTHREAD_MUTEX_DEFAULT
#define KQ_MUTEX_ERRORCHECK PTHREAD_MUTEX_ERRORCHECK
#define KQ_MUTEX_RECURSIVE PTHREAD_MUTEX_RECURSIVE
KQOS_API int kq_mutexattr_init(kq_mutexattr_t* attr);
/* kind: one of KQ_MUTEX_DEFAULT, KQ_MUTEX_ERRORCHECK, KQ_MUTEX_RECURSIVE. */
KQOS_API int kq_mutexattr_settype(kq_mutexattr_t* attr, int kind);
KQOS_API int kq_mutexattr_destroy(kq_mutexattr_t* attr);

/*
 * Initialises a mutex from a copy of the caller's attribute object, on which
 * the caller set the recursive kind; the caller's object is not touched.
 * A NULL attr gives a recursive mutex.
 */
KQOS_API int kq_recursive_mutex_init(kq_mutex_t* mutex, const kq_mutexattr_t* attr);
KQOS_API int kq_recursive_mutex_destroy(kq_mutex_t* mutex);
KQOS_API int kq_recursive_mutex_lock(kq_mutex_t* mutex);
KQOS_API int kq_recursive_mutex_trylock(kq_mutex_t* mutex);
KQOS_API int kq_recursive_mutex_unlock(kq_mutex_t* mutex);

/* Condition variables (no timed wait) */
KQOS_API int kq_cond_init(kq_cond_t* cond, const kq_condattr_t* attr);
KQOS_API int kq_cond_destroy(kq_cond_t* cond);
KQOS_API int kq_cond_wait(kq_cond_t* cond, kq_mutex_t* mutex);
KQOS_API int kq_cond_signal(kq_cond_t* cond);
KQOS_API int kq_cond_broadcast(kq_cond_t* cond);
KQOS_API int kq_condattr_init(kq_condattr_t* attr);
KQOS_API int kq_condattr_destroy(kq_condattr_t* attr);

/* Unnamed semaphores: 0, or -1 with errno. */
KQOS_API int kq_sem_init(kq_sem_t* sem, int shared, unsigned int value);
KQOS_API int kq_sem_destroy(kq_sem_t* sem);
KQOS_API int kq_sem_wait(kq_sem_t* sem);
KQOS_API int kq_sem_trywait(kq_sem_t* sem);
KQOS_API int kq_sem_post(kq_sem_t* sem);

/* Sockets */
KQOS_API int kq_socket(int domain, int type, int protocol);
KQOS_API int kq_connect(int fd, const struct sockaddr* address, socklen_t length);
KQOS_API int kq_bind(int fd, const struct sockaddr* address, socklen_t length);
KQOS_API int kq_listen(int fd, int backlog);
KQOS_API int kq_accept(int fd, struct sockaddr* address, socklen_t* length);
KQOS_API ssize_t kq_send(int fd, const void* data, int length, int flags);
KQOS_API ssize_t kq_recv(int fd, void* buffer, int length, int flags);
/* The count parts in order, as one kq_send of their bytes joined would send
   them (sendmsg): the bytes taken, perhaps fewer than all, or -1 with errno.
   Under a send test hook the first part that is not empty goes alone through
   the hook, so that the send faults apply here as well. */
KQOS_API ssize_t kq_sendv(int fd, const struct iovec* parts, int count, int flags);
KQOS_API ssize_t kq_sendto(int fd, const void* data, int length, int flags, const struct sockaddr* address,
                           socklen_t addressLength);
/* addressLength is in/out. */
KQOS_API ssize_t kq_recvfrom(int fd, void* buffer, int length, int flags, struct sockaddr* address,
                             socklen_t* addressLength);
/* Timeout in milliseconds, -1 waits for ever. */
KQOS_API int kq_poll(struct pollfd* fds, nfds_t count, int timeout);
/* Commands with an int argument or none (F_GETFL, F_SETFL...). */
KQOS_API int kq_fcntl(int fd, int command, int argument);
KQOS_API int kq_setsockopt(int fd, int level, int name, const void* value, socklen_t length);
KQOS_API int kq_getsockopt(int fd, int level, int name, void* value, socklen_t* length);
/* The caller frees *result with kq_freeaddrinfo. */
KQOS_API int kq_getaddrinfo(const char* host, const char* service, const struct addrinfo* hints,
                            struct addrinfo** result);
KQOS_API void kq_freeaddrinfo(struct addrinfo* list);
KQOS_API struct hostent* kq_gethostbyname(const char* name);
/* Network byte order; 0xFFFFFFFF for a text that is no dotted address. */
KQOS_API uint32_t kq_inet_addr(const char* text);
KQOS_API int kq_closesocket(int fd);

KQOS_EXTERN_C_END

#endif
