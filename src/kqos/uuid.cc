// Version-1 UUIDs, the UUID clock and the millisecond time stamp.
#include "kq_md5.h"
#include "kq_uuid.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {

// 100-nanosecond intervals from 1582-10-15 00:00 UTC to 1970-01-01 00:00 UTC.
const uint64_t kGregorianOffset = 0x01B21DD213814000ULL;
const uint64_t kTicksPerSecond = 10000000ULL;
const uint64_t kTicksPerMicrosecond = 10ULL;
// UUIDs made on one clock reading carry offsets up to this many ticks.
const uint16_t kUuidsPerTick = 1024;
const size_t kSeedSize = 32;
const size_t kHostNameField = 257;
const size_t kHostNameMax = 256;
const int kNodeBytes = 6;

// The clock and random state are shared by every thread of the process; one
// lock serialises them so that no two callers get the same time stamp.
pthread_mutex_t sClockLock = PTHREAD_MUTEX_INITIALIZER;
bool sClockInited = false;
uint64_t sTimeLast = 0;
uint16_t sUuidsThisTick = 0;
// The last time stamp handed out: a new one is always above it, also when the
// offsets of one reading run past the next reading or the clock steps back.
uint64_t sLastStamp = 0;
// The clock sequence's own generator: the C library's rand() belongs to the
// application, whose sequence a UUID must neither reseed nor advance.
bool sRandomInited = false;
unsigned int sRandomState = 0;

struct RandomInfo {
  struct timeval tv;
  char hostname[kHostNameField];
};

// Caller holds sClockLock.
uint64_t kq_get_current_time() {
  uint64_t now;
  if (!sClockInited) {
    kq_get_system_time(&now);
    sUuidsThisTick = kUuidsPerTick;
    sClockInited = true;
  }
  for (;;) {
    kq_get_system_time(&now);
    if (now != sTimeLast) {
      sUuidsThisTick = 0;
      sTimeLast = now;
      break;
    }
    if (sUuidsThisTick < kUuidsPerTick) {
      ++sUuidsThisTick;
      break;
    }
  }
  uint64_t stamp = now + sUuidsThisTick;
  if (stamp <= sLastStamp) stamp = sLastStamp + 1;
  sLastStamp = stamp;
  return stamp;
}

// Caller holds sClockLock.
uint16_t kq_true_random() {
  if (!sRandomInited) {
    uint64_t t;
    kq_get_system_time(&t);
    sRandomState = static_cast<unsigned int>((t >> 42) ^ (t >> 10));
    sRandomInited = true;
  }
  return static_cast<uint16_t>(rand_r(&sRandomState));
}

// Fills seed with the digest text of the time of day and the host name.
void kq_get_random_info(char* seed, size_t /*size*/) {
  KQMD5_CTX* ctx = KQMD5CreateContext();
  if (ctx == nullptr) {
    errno = ENOMEM;
    return;
  }
  RandomInfo info;
  memset(&info, 0, sizeof info);
  gettimeofday(&info.tv, nullptr);
  gethostname(info.hostname, kHostNameMax);
  KQMD5Update(ctx, &info, sizeof info);
  KQMD5Complete(ctx, 'x', seed, kSeedSize);
  KQMD5DeleteContext(ctx);
}

}  // namespace

extern "C" {

void kq_get_system_time(uint64_t* ticks) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  *ticks = static_cast<uint64_t>(tv.tv_sec) * kTicksPerSecond +
           static_cast<uint64_t>(tv.tv_usec) * kTicksPerMicrosecond + kGregorianOffset;
}

int64_t kq_timestamp(void) {
  int64_t ms = static_cast<int64_t>(time(nullptr)) * 1000;
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) == 0) ms += tv.tv_usec / 1000;
  return ms;
}

int native_uuid_create(kq_uuid_t* uuid) {
  char seed[kSeedSize] = {0};
  kq_get_random_info(seed, sizeof seed);

  pthread_mutex_lock(&sClockLock);
  const uint64_t stamp = kq_get_current_time();
  const uint16_t r = kq_true_random();
  pthread_mutex_unlock(&sClockLock);

  for (int i = 0; i < kNodeBytes; ++i) uuid->node[i] = static_cast<uint8_t>(seed[i]);
  uuid->node[0] |= 0x80;
  uuid->clock_seq_low = static_cast<uint8_t>(r & 0xFF);
  uuid->clock_seq_hi_and_reserved = static_cast<uint8_t>(((r >> 8) & 0x3F) | 0x80);
  uuid->time_low = static_cast<uint32_t>(stamp & 0xFFFFFFFFu);
  uuid->time_mid = static_cast<uint16_t>((stamp >> 32) & 0xFFFF);
  uuid->time_hi_and_version = static_cast<uint16_t>(((stamp >> 48) & 0x0FFF) | 0x1000);
  return 1;
}

int native_uuid_to_string(const kq_uuid_t* uuid, char** text) {
  *text = static_cast<char*>(malloc(KQ_UUID_STRING_BUFFER));
  if (*text == nullptr) return 0;
  return snprintf(*text, KQ_UUID_STRING_BUFFER, "%8.8lx-%4.4x-%4.4x-%2.2x%2.2x-%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x",
                  static_cast<unsigned long>(uuid->time_low), uuid->time_mid, uuid->time_hi_and_version,
                  uuid->clock_seq_hi_and_reserved, uuid->clock_seq_low, uuid->node[0], uuid->node[1], uuid->node[2],
                  uuid->node[3], uuid->node[4], uuid->node[5]);
}

char* native_uuid_string_free(char** text) {
  free(*text);
  *text = nullptr;
  return nullptr;
}

int kq_uuid_create(kq_uuid_t* uuid) { return native_uuid_create(uuid); }
int kq_uuid_to_string(const kq_uuid_t* uuid, char** text) { return native_uuid_to_string(uuid, text); }
char* kq_uuid_string_free(char** text) { return native_uuid_string_free(text); }

}  // extern "C"
