// Host-name lookups of libKQUtils's copy of the OS layer (its getaddrinfo
// hook), the copy through which every address and connection resolves a
// name: while the guard lives, each host asked for is recorded and answered
// with the address the test gave for it, else "no such host". No name
// server is asked. The test program links libKQUtils.
#ifndef RECORDEDLOOKUPS_H
#define RECORDEDLOOKUPS_H

#include <netdb.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kq_test_hooks.h"

KQ_DECLARE_TEST_HOOKS_ENTRY(KQUtils)

namespace testsupport {

class StRecordedLookups {
public:
  StRecordedLookups() : mHooks() {
    mHooks.context = this;
    mHooks.getaddrinfo = lookup;
    mPrevious = KQ_TEST_HOOKS_ENTRY_NAME(KQUtils)(&mHooks);
  }
  ~StRecordedLookups() { KQ_TEST_HOOKS_ENTRY_NAME(KQUtils)(mPrevious); }
  StRecordedLookups(const StRecordedLookups&) = delete;
  StRecordedLookups& operator=(const StRecordedLookups&) = delete;

  // host, exactly as asked for (the address classes ask in upper case),
  // resolves to the IPv4 address ipv4, in network byte order.
  void answer(const std::string& host, uint32_t ipv4) {
    std::lock_guard<std::mutex> guard(mMutex);
    mAnswers[host] = ipv4;
  }
  // The hosts asked for, in order.
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mNames;
  }

private:
  // One block, as freeaddrinfo releases each entry of a list.
  struct Answer {
    struct addrinfo info;
    struct sockaddr_in address;
  };

  static int lookup(void* context, const char* host, const char*, const struct addrinfo*,
                    struct addrinfo** result) {
    StRecordedLookups& self = *static_cast<StRecordedLookups*>(context);
    std::lock_guard<std::mutex> guard(self.mMutex);
    self.mNames.push_back(host != nullptr ? host : "<null>");
    const auto known = host != nullptr ? self.mAnswers.find(host) : self.mAnswers.end();
    if (known == self.mAnswers.end()) {
      return EAI_NONAME;
    }
    Answer* answer = static_cast<Answer*>(calloc(1, sizeof(Answer)));
    if (answer == nullptr) {
      return EAI_MEMORY;
    }
    answer->address.sin_family = AF_INET;
    answer->address.sin_addr.s_addr = known->second;
    answer->info.ai_family = AF_INET;
    answer->info.ai_addrlen = sizeof answer->address;
    answer->info.ai_addr = reinterpret_cast<struct sockaddr*>(&answer->address);
    *result = &answer->info;
    return 0;
  }

  kq_test_hooks mHooks;
  const kq_test_hooks* mPrevious;
  std::mutex mMutex;
  std::vector<std::string> mNames;
  std::map<std::string, uint32_t> mAnswers;
};

}  // namespace testsupport

#endif
