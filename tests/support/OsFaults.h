// Faults injected through the OS layer's test hooks (kq_test_hooks.h): a
// script that says what given calls of each service do (fail with an errno,
// transfer fewer bytes, run a disk full), a guard that installs it in one copy
// of the layer for its lifetime, and a loop that fails each allocation of an
// operation in turn.
//
// A script counts the calls of each kind from its creation; the first call is
// number 0. Calls that no rule names run the real service. Scripts are
// thread-safe; the guard must outlive every call that may run through it.
#ifndef OSFAULTS_H
#define OSFAULTS_H

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <vector>

#include "kq_test_hooks.h"

// The installers of the libraries that carry their own copy of the layer;
// libkqos's is kq_test_setHooks, and the credential module's is bound by name
// from the module. A test program links the libraries whose installers it
// calls.
KQ_DECLARE_TEST_HOOKS_ENTRY(KQUtils)
KQ_DECLARE_TEST_HOOKS_ENTRY(KQStreams)
KQ_DECLARE_TEST_HOOKS_ENTRY(KQXML)

namespace testsupport {

enum class OsCall { open, read, write, close, fsync, rename, fopen, tmpfile, send, recv, sendto, recvfrom, poll, thread, alloc };
constexpr size_t kOsCallKinds = static_cast<size_t>(OsCall::alloc) + 1;

// What one call does.
struct OsFault {
  // Not 0: the call fails with this errno and the service is not called.
  int error;
  // Transfers move at most this many bytes (a short read, write, send or
  // receive); 0 makes a write return 0.
  size_t maxBytes;

  static OsFault fail(int error) { return OsFault{error, std::numeric_limits<size_t>::max()}; }
  static OsFault shortTransfer(size_t maxBytes) { return OsFault{0, maxBytes}; }
  static OsFault pass() { return OsFault{0, std::numeric_limits<size_t>::max()}; }
};

class OsFaultScript {
public:
  // The calls after the last one that a rule names.
  static constexpr unsigned kForever = std::numeric_limits<unsigned>::max();

  OsFaultScript() : mHooks(makeHooks(this)), mCounts(), mFaulted(), mDiskBudget(kNoBudget) {}
  OsFaultScript(const OsFaultScript&) = delete;
  OsFaultScript& operator=(const OsFaultScript&) = delete;

  // Call number `index` of the kind meets the fault.
  OsFaultScript& at(OsCall call, unsigned index, OsFault fault) { return add(call, index, index, fault); }
  // Every call of the kind from number `index` on meets the fault.
  OsFaultScript& from(OsCall call, unsigned index, OsFault fault) { return add(call, index, kForever, fault); }
  // The next calls of the kind meet these faults, one each, in order.
  OsFaultScript& next(OsCall call, std::initializer_list<OsFault> faults) {
    unsigned index = calls(call);
    for (const OsFault& fault : faults) at(call, index++, fault);
    return *this;
  }
  // A disk with `bytes` free for the writes of kq_write and of the streams
  // that kq_fopen and kq_tmpfile open: a write that does not fit writes what fits, and
  // the next one fails with ENOSPC.
  OsFaultScript& diskSpace(size_t bytes) {
    std::lock_guard<std::mutex> lock(mMutex);
    mDiskBudget = bytes;
    return *this;
  }

  unsigned calls(OsCall call) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCounts[static_cast<size_t>(call)];
  }
  // The last call of a kind: its place among all calls the script saw (0:
  // none yet) and the kernel id of the thread that made it.
  struct LastCall {
    uint64_t sequence;
    pid_t thread;
  };
  LastCall last(OsCall call) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLast[static_cast<size_t>(call)];
  }
  // How many calls of the kind met a fault that made them fail or come short.
  unsigned faulted(OsCall call) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFaulted[static_cast<size_t>(call)];
  }
  const kq_test_hooks* hooks() const { return &mHooks; }

private:
  static constexpr size_t kNoBudget = std::numeric_limits<size_t>::max();

  struct Rule {
    OsCall call;
    unsigned first;
    unsigned last;
    OsFault fault;
  };

  OsFaultScript& add(OsCall call, unsigned first, unsigned last, OsFault fault) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRules.push_back(Rule{call, first, last, fault});
    return *this;
  }

  static OsFaultScript& self(void* context) { return *static_cast<OsFaultScript*>(context); }

  // Counts the call and returns its fault (pass() when no rule names it).
  OsFault take(OsCall call) {
    std::lock_guard<std::mutex> lock(mMutex);
    const unsigned index = mCounts[static_cast<size_t>(call)]++;
    mLast[static_cast<size_t>(call)] = LastCall{++mSequence, static_cast<pid_t>(syscall(SYS_gettid))};
    for (const Rule& rule : mRules) {
      if (rule.call == call && index >= rule.first && index <= rule.last) {
        ++mFaulted[static_cast<size_t>(call)];
        return rule.fault;
      }
    }
    return OsFault::pass();
  }

  // How many of n bytes the disk takes; 0 with errno ENOSPC when it is full.
  size_t takeDiskSpace(size_t n) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mDiskBudget == kNoBudget) return n;
    if (mDiskBudget == 0 && n > 0) {
      errno = ENOSPC;
      return 0;
    }
    const size_t taken = n < mDiskBudget ? n : mDiskBudget;
    mDiskBudget -= taken;
    return taken;
  }

  bool limitsDiskSpace() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mDiskBudget != kNoBudget;
  }

  template <typename Result>
  static bool failed(const OsFault& fault, Result failure, Result* result) {
    if (fault.error == 0) return false;
    errno = fault.error;
    *result = failure;
    return true;
  }

  static size_t shortened(const OsFault& fault, size_t n) { return n < fault.maxBytes ? n : fault.maxBytes; }

  static int open(void* context, const char* path, int flags, mode_t mode) {
    int result;
    if (failed(self(context).take(OsCall::open), -1, &result)) return result;
    return ::open(path, flags, mode);
  }
  static ssize_t read(void* context, int fd, void* buf, size_t n) {
    const OsFault fault = self(context).take(OsCall::read);
    ssize_t result;
    if (failed(fault, ssize_t(-1), &result)) return result;
    return ::read(fd, buf, shortened(fault, n));
  }
  static ssize_t write(void* context, int fd, const void* data, size_t n) {
    const OsFault fault = self(context).take(OsCall::write);
    ssize_t result;
    if (failed(fault, ssize_t(-1), &result)) return result;
    const size_t allowed = shortened(fault, n);
    if (allowed == 0) return 0;
    const size_t fits = self(context).takeDiskSpace(allowed);
    if (fits == 0) return -1;
    return ::write(fd, data, fits);
  }
  static int close(void* context, int fd) {
    int result;
    // A close that reports an error has still released the descriptor.
    if (failed(self(context).take(OsCall::close), -1, &result)) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return result;
    }
    return ::close(fd);
  }
  static int fsync(void* context, int fd) {
    int result;
    if (failed(self(context).take(OsCall::fsync), -1, &result)) return result;
    return ::fsync(fd);
  }
  static int rename(void* context, const char* from, const char* to) {
    int result;
    if (failed(self(context).take(OsCall::rename), -1, &result)) return result;
    return ::rename(from, to);
  }

  // A stream over the real one whose writes use up the disk's space.
  struct CookieStream {
    OsFaultScript* script;
    FILE* real;
  };
  static ssize_t cookieWrite(void* cookie, const char* data, size_t n) {
    CookieStream* stream = static_cast<CookieStream*>(cookie);
    const size_t fits = stream->script->takeDiskSpace(n);
    if (fits == 0) return 0;
    const size_t written = fwrite(data, 1, fits, stream->real);
    if (fflush(stream->real) != 0) return 0;
    // stdio takes a short count from a cookie for a failed write: the
    // reason is the full disk.
    if (written < n) errno = ENOSPC;
    return static_cast<ssize_t>(written);
  }
  static ssize_t cookieRead(void* cookie, char* buffer, size_t n) {
    return static_cast<ssize_t>(fread(buffer, 1, n, static_cast<CookieStream*>(cookie)->real));
  }
  static int cookieSeek(void* cookie, off64_t* offset, int whence) {
    FILE* real = static_cast<CookieStream*>(cookie)->real;
    if (fseeko(real, *offset, whence) != 0) return -1;
    *offset = ftello(real);
    return 0;
  }
  static int cookieClose(void* cookie) {
    CookieStream* stream = static_cast<CookieStream*>(cookie);
    const int result = fclose(stream->real);
    delete stream;
    return result;
  }
  // The stream itself, or one over it whose writes use up the disk's space
  // when the script limits it; such a stream must be closed before the
  // script goes.
  static FILE* limitedByDiskSpace(void* context, FILE* real, const char* mode) {
    if (real == nullptr || !self(context).limitsDiskSpace()) return real;
    CookieStream* stream = new CookieStream{&self(context), real};
    const cookie_io_functions_t functions = {cookieRead, cookieWrite, cookieSeek, cookieClose};
    FILE* wrapped = fopencookie(stream, mode, functions);
    if (wrapped == nullptr) {
      ::fclose(real);
      delete stream;
    }
    return wrapped;
  }
  static FILE* fopen(void* context, const char* path, const char* mode) {
    FILE* result;
    if (failed(self(context).take(OsCall::fopen), static_cast<FILE*>(nullptr), &result)) return result;
    return limitedByDiskSpace(context, ::fopen(path, mode), mode);
  }
  static FILE* tmpfile(void* context) {
    FILE* result;
    if (failed(self(context).take(OsCall::tmpfile), static_cast<FILE*>(nullptr), &result)) return result;
    return limitedByDiskSpace(context, ::tmpfile(), "w+b");
  }

  static ssize_t send(void* context, int fd, const void* data, size_t n, int flags) {
    const OsFault fault = self(context).take(OsCall::send);
    ssize_t result;
    if (failed(fault, ssize_t(-1), &result)) return result;
    return ::send(fd, data, shortened(fault, n), flags);
  }
  static ssize_t recv(void* context, int fd, void* buffer, size_t n, int flags) {
    const OsFault fault = self(context).take(OsCall::recv);
    ssize_t result;
    if (failed(fault, ssize_t(-1), &result)) return result;
    return ::recv(fd, buffer, shortened(fault, n), flags);
  }
  static ssize_t sendto(void* context, int fd, const void* data, size_t n, int flags, const struct sockaddr* address,
                        socklen_t addressLength) {
    const OsFault fault = self(context).take(OsCall::sendto);
    ssize_t result;
    if (failed(fault, ssize_t(-1), &result)) return result;
    return ::sendto(fd, data, shortened(fault, n), flags, address, addressLength);
  }
  static ssize_t recvfrom(void* context, int fd, void* buffer, size_t n, int flags, struct sockaddr* address,
                          socklen_t* addressLength) {
    const OsFault fault = self(context).take(OsCall::recvfrom);
    ssize_t result;
    if (failed(fault, ssize_t(-1), &result)) return result;
    return ::recvfrom(fd, buffer, shortened(fault, n), flags, address, addressLength);
  }
  static int poll(void* context, struct pollfd* fds, nfds_t count, int timeout) {
    int result;
    if (failed(self(context).take(OsCall::poll), -1, &result)) return result;
    return ::poll(fds, count, timeout);
  }

  // A refused thread reports its error number, as pthread_create does (and
  // leaves it in errno as well, as every other fault does).
  static int threadCreate(void* context, kq_thread_t* thread, const kq_thread_attr_t* attr, kq_thread_start_t start,
                          void* arg) {
    const OsFault fault = self(context).take(OsCall::thread);
    if (fault.error != 0) {
      errno = fault.error;
      return fault.error;
    }
    return ::pthread_create(thread, attr, start, arg);
  }

  static void* malloc(void* context, size_t size) {
    void* result;
    if (failed(self(context).take(OsCall::alloc), static_cast<void*>(nullptr), &result)) return result;
    return ::malloc(size);
  }
  static void* calloc(void* context, size_t count, size_t size) {
    void* result;
    if (failed(self(context).take(OsCall::alloc), static_cast<void*>(nullptr), &result)) return result;
    return ::calloc(count, size);
  }
  static void* realloc(void* context, void* ptr, size_t size) {
    void* result;
    if (failed(self(context).take(OsCall::alloc), static_cast<void*>(nullptr), &result)) return result;
    return ::realloc(ptr, size);
  }

  static kq_test_hooks makeHooks(OsFaultScript* script) {
    kq_test_hooks hooks = {};
    hooks.context = script;
    hooks.open = open;
    hooks.read = read;
    hooks.write = write;
    hooks.close = close;
    hooks.fsync = fsync;
    hooks.rename = rename;
    hooks.fopen = fopen;
    hooks.tmpfile = tmpfile;
    hooks.send = send;
    hooks.recv = recv;
    hooks.sendto = sendto;
    hooks.recvfrom = recvfrom;
    hooks.poll = poll;
    hooks.malloc = malloc;
    hooks.calloc = calloc;
    hooks.realloc = realloc;
    hooks.thread_create = threadCreate;
    return hooks;
  }

  const kq_test_hooks mHooks;
  mutable std::mutex mMutex;
  std::vector<Rule> mRules;
  std::array<unsigned, kOsCallKinds> mCounts;
  std::array<unsigned, kOsCallKinds> mFaulted;
  std::array<LastCall, kOsCallKinds> mLast{};
  uint64_t mSequence = 0;
  size_t mDiskBudget;
};

// Installs a script's hooks in one copy of the OS layer (by that copy's
// installer: kq_test_setHooks, KQUtils_setOsTestHooks, ...) and puts back
// what was there before when it goes.
class StOsFaults {
public:
  StOsFaults(kq_test_hooks_installer install, const OsFaultScript& script)
      : mInstall(install), mPrevious(install(script.hooks())) {}
  ~StOsFaults() { mInstall(mPrevious); }
  StOsFaults(const StOsFaults&) = delete;
  StOsFaults& operator=(const StOsFaults&) = delete;

private:
  kq_test_hooks_installer mInstall;
  const kq_test_hooks* mPrevious;
};

// More allocations than any one operation under test makes.
const unsigned kMaxAllocationsPerOperation = 1000;

// Runs an operation once for each allocation it makes through one copy of the
// layer, run n failing allocation number n, until a run completes without
// meeting the failure. `run(script)` performs the operation and checks it;
// script.faulted(OsCall::alloc) tells whether the failure was met. Returns the
// number of allocations the operation makes.
template <typename Run>
unsigned failEachAllocation(kq_test_hooks_installer install, Run run) {
  for (unsigned n = 0; n < kMaxAllocationsPerOperation; ++n) {
    OsFaultScript script;
    script.at(OsCall::alloc, n, OsFault::fail(ENOMEM));
    {
      StOsFaults faults(install, script);
      run(static_cast<const OsFaultScript&>(script));
    }
    if (script.faulted(OsCall::alloc) == 0) return n;
  }
  ADD_FAILURE() << "more than " << kMaxAllocationsPerOperation << " allocations";
  return kMaxAllocationsPerOperation;
}

}  // namespace testsupport

#endif
