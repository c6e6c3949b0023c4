/*
 * Tests for the thread, mutex, condition, semaphore, key, socket and library-loading services of
 * the OS layer. Each test drives the services from real threads and checks their return codes and
 * side effects. Where a check needs two threads, the main thread and a helper hand control back
 * and forth through semaphores, joins or a shared stage counter. Tests that unlock from a thread
 * that does not hold the mutex are skipped under ThreadSanitizer through a macro.
 */
#include "kq_os.h"
#include "kq_threads.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <thread>

namespace {

// Tests that unlock a mutex from a thread that does not hold it, on purpose:
// ThreadSanitizer reports every such call, refused or not.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "unlocks by a thread that does not hold the mutex"
#else
// The empty do-while makes the macro one statement, so it is used with a trailing semicolon in the
// same way as the skipping form.
#define SKIP_UNDER_THREAD_SANITIZER() \
  do {                                \
  } while (false)
#endif

TEST(KQOSThreads, CreateJoinAndInfo) {
  kq_thread_t t;
  // Stays 0 if the thread never runs. It becomes 1 when the info reports second 0 and a handle
  // equal to both self values, and 2 when any of these differs.
  int verdict = 0;
  ASSERT_EQ(
      kq_thread_create(
          &t, nullptr,
          [](void* arg) -> void* {
            kq_thread_info info;
            kq_thread_t self = kq_get_thread_info(&info);
            *static_cast<int*>(arg) =
                (info.second == 0 && pthread_equal(self, info.handle) && pthread_equal(self, kq_thread_self())) ? 1 : 2;
            return arg;
          },
          &verdict),
      0);
  void* result = nullptr;
  EXPECT_EQ(kq_thread_join(t, 12345, &result), 0);  // the second word is ignored
  EXPECT_EQ(result, &verdict);
  EXPECT_EQ(verdict, 1);
}

// Two kill calls both return 0, yet the thread is still blocked in kq_sem_wait afterwards. This
// proves kill only probes the thread.
TEST(KQOSThreads, KillProbesWithoutEndingTheThread) {
  kq_sem_t stop;
  ASSERT_EQ(kq_sem_init(&stop, 0, 0), 0);
  kq_thread_t t;
  ASSERT_EQ(kq_thread_create(
                &t, nullptr,
                [](void* arg) -> void* {
                  kq_sem_wait(static_cast<kq_sem_t*>(arg));
                  return arg;
                },
                &stop),
            0);
  EXPECT_EQ(kq_thread_kill(t), 0);
  EXPECT_EQ(kq_thread_kill(t), 0);
  // Still running: it ends only now, with the result it was meant to give.
  EXPECT_EQ(kq_sem_post(&stop), 0);
  void* result = nullptr;
  EXPECT_EQ(kq_thread_join(t, 0, &result), 0);
  // Getting back the semaphore's address shows the thread returned normally from its function, not
  // through a kill.
  EXPECT_EQ(result, &stop);
  kq_sem_destroy(&stop);
}

// A thread that lets itself go ends without anyone joining it.
TEST(KQOSThreads, AThreadDetachesItself) {
  // The semaphore tells the main thread that the detach call has finished. The result starts at
  // -1, so a thread that never stored its value fails the check.
  struct Detaching {
    kq_sem_t done;
    std::atomic<int> result{-1};
  } detaching;
  ASSERT_EQ(kq_sem_init(&detaching.done, 0, 0), 0);
  kq_thread_t t;
  ASSERT_EQ(kq_thread_create(
                &t, nullptr,
                [](void* arg) -> void* {
                  Detaching* d = static_cast<Detaching*>(arg);
                  d->result = kq_thread_detach(kq_thread_self());
                  kq_sem_post(&d->done);
                  return nullptr;
                },
                &detaching),
            0);
  EXPECT_EQ(kq_sem_wait(&detaching.done), 0);
  EXPECT_EQ(detaching.result.load(), 0);
  kq_sem_destroy(&detaching.done);
}

TEST(KQOSThreads, KeysAreThreadLocalAndDestructed) {
  // Static, so the captureless lambda can reach the counter. A capturing lambda could not convert
  // to the key's destructor function pointer.
  static std::atomic<int> destroyed{0};
  kq_key_t key;
  ASSERT_EQ(kq_key_create(&key, [](void* v) { destroyed += *static_cast<int*>(v); }), 0);
  int mine = 1;
  EXPECT_EQ(kq_setspecific(key, &mine), 0);
  std::thread other([key] {
    EXPECT_EQ(kq_getspecific(key), nullptr);
    // Static, so the pointer is still valid when the key destructor runs at this thread's exit and
    // adds 5.
    static int theirs = 5;
    kq_setspecific(key, &theirs);
    EXPECT_EQ(kq_getspecific(key), &theirs);
  });
  other.join();
  // Only the other thread's value has been destroyed: 5, not 1 + 5. The main thread's value is
  // still set afterwards.
  EXPECT_EQ(destroyed.load(), 5);
  EXPECT_EQ(kq_getspecific(key), &mine);
  // The main thread's value is cleared before the key is deleted.
  kq_setspecific(key, nullptr);
  EXPECT_EQ(kq_key_delete(key), 0);
}

TEST(KQOSThreads, MutexTrylockAndErrorCheckingUnlock) {
  SKIP_UNDER_THREAD_SANITIZER();
  kq_mutex_t m;
  ASSERT_EQ(kq_mutex_init(&m, nullptr), 0);
  ASSERT_EQ(kq_mutex_lock(&m), 0);
  // A second thread has to try the lock, because trylock from the holder itself would not show
  // EBUSY.
  std::thread([&m] { EXPECT_EQ(kq_mutex_trylock(&m), EBUSY); }).join();
  EXPECT_EQ(kq_mutex_unlock(&m), 0);
  EXPECT_EQ(kq_mutex_destroy(&m), 0);

  kq_mutexattr_t attr;
  ASSERT_EQ(kq_mutexattr_init(&attr), 0);
  ASSERT_EQ(kq_mutexattr_settype(&attr, KQ_MUTEX_ERRORCHECK), 0);
  ASSERT_EQ(kq_mutex_init(&m, &attr), 0);
  EXPECT_EQ(kq_mutexattr_destroy(&attr), 0);
  // The error-checking mutex is unlocked while nobody holds it, so the unlock is refused with
  // EPERM.
  EXPECT_EQ(kq_mutex_unlock(&m), EPERM);
  kq_mutex_destroy(&m);
}

// A timed lock with a deadline already past tells who holds an
// error-checking mutex without waiting.
TEST(KQOSThreads, TimedLockWithAPastDeadlineProbesTheHolder) {
  SKIP_UNDER_THREAD_SANITIZER();
  kq_mutexattr_t attr;
  ASSERT_EQ(kq_mutexattr_init(&attr), 0);
  ASSERT_EQ(kq_mutexattr_settype(&attr, KQ_MUTEX_ERRORCHECK), 0);
  kq_mutex_t m;
  ASSERT_EQ(kq_mutex_init(&m, &attr), 0);
  kq_mutexattr_destroy(&attr);
  // A deadline of zero seconds since the epoch is always in the past. Timed locks therefore return
  // at once rather than wait.
  const struct timespec past = {0, 0};

  EXPECT_EQ(kq_mutex_timedlock(&m, &past), 0);  // free: taken
  // The holder relocking an error-checking mutex gets EDEADLK, from both the timed and the plain
  // lock.
  EXPECT_EQ(kq_mutex_timedlock(&m, &past), EDEADLK);
  EXPECT_EQ(kq_mutex_lock(&m), EDEADLK);
  std::thread([&m, &past] {
    // Another thread gets ETIMEDOUT, not EDEADLK. The two codes tell the holder apart from the
    // others.
    EXPECT_EQ(kq_mutex_timedlock(&m, &past), ETIMEDOUT);
    EXPECT_EQ(kq_mutex_unlock(&m), EPERM);
  }).join();
  EXPECT_EQ(kq_mutex_unlock(&m), 0);
  EXPECT_EQ(kq_mutex_destroy(&m), 0);
}

TEST(KQOSThreads, RecursiveMutex) {
  kq_mutexattr_t attr;
  kq_mutexattr_init(&attr);
  kq_mutexattr_settype(&attr, KQ_MUTEX_RECURSIVE);
  kq_mutexattr_t before;
  // A copy of the attribute is kept so the test can check that kq_recursive_mutex_init leaves the
  // caller's attribute unchanged.
  memcpy(&before, &attr, sizeof attr);
  kq_mutex_t m;
  ASSERT_EQ(kq_recursive_mutex_init(&m, &attr), 0);
  EXPECT_EQ(memcmp(&before, &attr, sizeof attr), 0);
  EXPECT_EQ(kq_recursive_mutex_lock(&m), 0);
  EXPECT_EQ(kq_recursive_mutex_trylock(&m), 0);
  // The recursive count does not let another thread in: its trylock still reports EBUSY.
  std::thread([&m] { EXPECT_EQ(kq_recursive_mutex_trylock(&m), EBUSY); }).join();
  // Two unlocks balance the lock and the trylock above.
  EXPECT_EQ(kq_recursive_mutex_unlock(&m), 0);
  EXPECT_EQ(kq_recursive_mutex_unlock(&m), 0);
  EXPECT_EQ(kq_recursive_mutex_destroy(&m), 0);
  kq_mutexattr_destroy(&attr);

  // Without an attribute the mutex is recursive all the same.
  ASSERT_EQ(kq_recursive_mutex_init(&m, nullptr), 0);
  EXPECT_EQ(kq_recursive_mutex_lock(&m), 0);
  EXPECT_EQ(kq_recursive_mutex_trylock(&m), 0);
  kq_recursive_mutex_unlock(&m);
  kq_recursive_mutex_unlock(&m);
  kq_recursive_mutex_destroy(&m);
}

// Stages run 0 to 3. The waiter sets 1 and broadcasts, the main thread sets 2 and signals, and the
// waiter sets 3. Each wait sits in a loop on the stage, so a wake-up before the stage changes, or
// a broadcast sent before the other side waits, is harmless.
TEST(KQOSThreads, ConditionHandsOverUnderTheMutex) {
  kq_mutex_t m;
  kq_cond_t c;
  kq_condattr_t ca;
  ASSERT_EQ(kq_condattr_init(&ca), 0);
  kq_mutex_init(&m, nullptr);
  ASSERT_EQ(kq_cond_init(&c, &ca), 0);
  int stage = 0;
  std::thread waiter([&] {
    kq_mutex_lock(&m);
    stage = 1;
    kq_cond_broadcast(&c);
    while (stage != 2) kq_cond_wait(&c, &m);
    stage = 3;
    kq_mutex_unlock(&m);
  });
  kq_mutex_lock(&m);
  while (stage != 1) kq_cond_wait(&c, &m);
  stage = 2;
  kq_cond_signal(&c);
  kq_mutex_unlock(&m);
  waiter.join();
  EXPECT_EQ(stage, 3);
  EXPECT_EQ(kq_cond_destroy(&c), 0);
  EXPECT_EQ(kq_condattr_destroy(&ca), 0);
  kq_mutex_destroy(&m);
}

TEST(KQOSThreads, Semaphore) {
  kq_sem_t s;
  ASSERT_EQ(kq_sem_init(&s, 0, 0), 0);
  // errno is cleared first, so a stale EAGAIN cannot make the check pass.
  errno = 0;
  EXPECT_EQ(kq_sem_trywait(&s), -1);
  EXPECT_EQ(errno, EAGAIN);
  std::thread poster([&s] { kq_sem_post(&s); });
  // The count starts at 0, so this wait returns only after the poster thread has posted.
  EXPECT_EQ(kq_sem_wait(&s), 0);
  poster.join();
  EXPECT_EQ(kq_sem_post(&s), 0);
  EXPECT_EQ(kq_sem_trywait(&s), 0);
  EXPECT_EQ(kq_sem_destroy(&s), 0);
}

TEST(KQOSSockets, LoopbackPair) {
  int listener = kq_socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = kq_inet_addr("127.0.0.1");
  // Port 0 lets the system choose a free port. getsockname then writes the chosen port back into
  // addr for the client.
  addr.sin_port = 0;
  ASSERT_EQ(kq_bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(kq_listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  int client = kq_socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(kq_connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  sockaddr_in peer = {};
  socklen_t peerLen = sizeof peer;
  int server = kq_accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLen);
  ASSERT_GE(server, 0);
  EXPECT_EQ(peerLen, sizeof peer);

  int one = 1;
  EXPECT_EQ(kq_setsockopt(client, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one), 0);
  int value = 0;
  socklen_t valueLen = sizeof value;
  EXPECT_EQ(kq_getsockopt(client, IPPROTO_TCP, 1, &value, &valueLen), 0);
  EXPECT_NE(value, 0);

  EXPECT_EQ(kq_send(client, "ping", 4, 0), 4);
  char buf[8] = {0};
  EXPECT_EQ(kq_recv(server, buf, sizeof buf, 0), 4);
  EXPECT_STREQ(buf, "ping");
  EXPECT_EQ(kq_closesocket(client), 0);
  // After the client closes, recv on the server returns 0, the end of the stream.
  EXPECT_EQ(kq_recv(server, buf, sizeof buf, 0), 0);
  kq_closesocket(server);
  kq_closesocket(listener);
}

TEST(KQOSSockets, AddressLookups) {
  // Unparsable text gives all bits set, the same as the address 255.255.255.255.
  EXPECT_EQ(kq_inet_addr("not an address"), 0xFFFFFFFFu);
  EXPECT_EQ(kq_inet_addr("127.0.0.1"), htonl(0x7F000001));
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  // The service string "3218" has to come back as port 3218, in network byte order.
  ASSERT_EQ(kq_getaddrinfo("127.0.0.1", "3218", &hints, &result), 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_port), 3218);
  freeaddrinfo(result);
}

TEST(KQOSDynamicLoading, PluginsLoadByTheirBuiltName) {
  // Each pair is a name suffix (none, or "_d") and the answer the library built under that name
  // must return.
  for (const auto& c : {std::make_pair<const char*, int>(nullptr, 42), std::make_pair<const char*, int>("_d", 43)}) {
    char* name = kq_adjustLibName("KQTestPlugin", c.first);
    ASSERT_NE(name, nullptr);
    void* lib = kq_dlopen(name);
    // The name is freed right after kq_dlopen, so the open must not depend on it staying alive.
    kq_free(name);
    ASSERT_NE(lib, nullptr) << kq_dlerror();
    auto answer = reinterpret_cast<int (*)()>(kq_dlsym(lib, "kq_test_plugin_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), c.second);
    EXPECT_EQ(kq_dlclose(lib), 0);
  }
}

}  // namespace
