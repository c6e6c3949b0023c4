/*
 * KQPoolOptions: where the options by name meet one pool. set calls the
 * pool's own setter of the option with the value (the failover and
 * collision-avoidance switches take its low 8 bits) and fromOverride, which
 * pins the option in that pool; get reads the pool's value, collision
 * avoidance with the check of the primary cluster's naming schemes. Their
 * exceptions are the pool's.
 *
 * Thread-safety: as the pool's setters and getters.
 */
#ifndef KQPOOLOPTIONS_H
#define KQPOOLOPTIONS_H

#include "KQCoreExport.h"

class KQPool;

class KQCORE_API KQPoolOptions {
public:
  enum Option { kBufferSize, kTimeout, kMulticlusterFailover, kCollisionAvoidance, kPrefetchSize };
  static constexpr unsigned kOptionCount = kPrefetchSize + 1;

  static void set(const KQPool* pool, Option option, int value, unsigned char fromOverride);
  static int get(const KQPool* pool, Option option);

  KQPoolOptions() = delete;
};

#endif
