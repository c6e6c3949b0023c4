// Thread, key, mutex, condition and semaphore services of the OS layer.
#include "kq_threads.h"
#include "os_test_hooks.h"

#include <cerrno>
#include <csignal>

extern "C" {

// An installed thread_create hook takes over thread creation entirely and returns its own code;
// otherwise pthread_create, whose failure is an error number rather than -1 with errno.
int kq_thread_create(kq_thread_t* thread, const kq_thread_attr_t* attr, kq_thread_start_t start, void* arg) {
  void* context = nullptr;
  if (const auto hook = kqos_seam::hookFor(&kq_test_hooks::thread_create, &context)) {
    return hook(context, thread, attr, start, arg);
  }
  return pthread_create(thread, attr, start, arg);
}

// The second argument is accepted and ignored; joining is by the pthread handle alone.
int kq_thread_join(kq_thread_t thread, uintptr_t /*second*/, void** result) { return pthread_join(thread, result); }
int kq_thread_detach(kq_thread_t thread) { return pthread_detach(thread); }

void kq_thread_exit(void* value) { pthread_exit(value); }
kq_thread_t kq_thread_self(void) { return pthread_self(); }

// Fills record with the calling thread's handle and a zero second field, and returns the same
// handle.
kq_thread_t kq_get_thread_info(kq_thread_info* record) {
  record->handle = pthread_self();
  record->second = 0;
  return record->handle;
}

// Signal 0 delivers nothing: pthread_kill only checks that the thread can be signalled, so 0 means
// it exists and ESRCH that it does not.
int kq_thread_kill(kq_thread_t thread) { return pthread_kill(thread, 0); }

int kq_key_create(kq_key_t* key, void (*destructor)(void*)) { return pthread_key_create(key, destructor); }
int kq_key_delete(kq_key_t key) { return pthread_key_delete(key); }
void* kq_getspecific(kq_key_t key) { return pthread_getspecific(key); }
int kq_setspecific(kq_key_t key, const void* value) { return pthread_setspecific(key, value); }

int kq_mutex_init(kq_mutex_t* mutex, const kq_mutexattr_t* attr) { return pthread_mutex_init(mutex, attr); }
int kq_mutex_destroy(kq_mutex_t* mutex) { return pthread_mutex_destroy(mutex); }
int kq_mutex_lock(kq_mutex_t* mutex) { return pthread_mutex_lock(mutex); }
int kq_mutex_trylock(kq_mutex_t* mutex) { return pthread_mutex_trylock(mutex); }
int kq_mutex_timedlock(kq_mutex_t* mutex, const struct timespec* deadline) {
  return pthread_mutex_timedlock(mutex, deadline);
}
int kq_mutex_unlock(kq_mutex_t* mutex) { return pthread_mutex_unlock(mutex); }

int kq_mutexattr_init(kq_mutexattr_t* attr) { return pthread_mutexattr_init(attr); }
int kq_mutexattr_settype(kq_mutexattr_t* attr, int kind) { return pthread_mutexattr_settype(attr, kind); }
int kq_mutexattr_destroy(kq_mutexattr_t* attr) { return pthread_mutexattr_destroy(attr); }

// A caller's attribute object decides the mutex type itself; only when attr is null is a recursive
// attribute built here.
int kq_recursive_mutex_init(kq_mutex_t* mutex, const kq_mutexattr_t* attr) {
  kq_mutexattr_t own;
  if (attr != nullptr) {
    // The caller's object stays untouched; the mutex is made from a copy.
    own = *attr;
    return pthread_mutex_init(mutex, &own);
  }
  // Each step returns the first nonzero pthread code it meets; the built attribute is destroyed
  // whether or not the mutex init succeeded, since an initialised mutex no longer needs it.
  int r = pthread_mutexattr_init(&own);
  if (r != 0) return r;
  r = pthread_mutexattr_settype(&own, PTHREAD_MUTEX_RECURSIVE);
  if (r == 0) r = pthread_mutex_init(mutex, &own);
  pthread_mutexattr_destroy(&own);
  return r;
}

int kq_recursive_mutex_destroy(kq_mutex_t* mutex) { return pthread_mutex_destroy(mutex); }
int kq_recursive_mutex_lock(kq_mutex_t* mutex) { return pthread_mutex_lock(mutex); }
int kq_recursive_mutex_trylock(kq_mutex_t* mutex) { return pthread_mutex_trylock(mutex); }
int kq_recursive_mutex_unlock(kq_mutex_t* mutex) { return pthread_mutex_unlock(mutex); }

int kq_cond_init(kq_cond_t* cond, const kq_condattr_t* attr) { return pthread_cond_init(cond, attr); }
int kq_cond_destroy(kq_cond_t* cond) { return pthread_cond_destroy(cond); }
// The caller must hold the mutex; it is released while waiting and held again on return.
int kq_cond_wait(kq_cond_t* cond, kq_mutex_t* mutex) { return pthread_cond_wait(cond, mutex); }
int kq_cond_signal(kq_cond_t* cond) { return pthread_cond_signal(cond); }
int kq_cond_broadcast(kq_cond_t* cond) { return pthread_cond_broadcast(cond); }
int kq_condattr_init(kq_condattr_t* attr) { return pthread_condattr_init(attr); }
int kq_condattr_destroy(kq_condattr_t* attr) { return pthread_condattr_destroy(attr); }

// A nonzero shared lets processes share the semaphore, which then has to live in shared memory;
// value is the starting count.
int kq_sem_init(kq_sem_t* sem, int shared, unsigned int value) { return sem_init(sem, shared, value); }
int kq_sem_destroy(kq_sem_t* sem) { return sem_destroy(sem); }
// Unlike the pthread calls above, the sem calls report failure as -1 with errno.
int kq_sem_wait(kq_sem_t* sem) { return sem_wait(sem); }
int kq_sem_trywait(kq_sem_t* sem) { return sem_trywait(sem); }
int kq_sem_post(kq_sem_t* sem) { return sem_post(sem); }

}  // extern "C"
