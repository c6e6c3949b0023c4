/*
 * What the VIM reports of a pool's primary cluster: filled by
 * KQAPI_Access::KQPool_GetPoolInfoStructure. Texts are NUL-terminated UTF-8;
 * a cluster name or version longer than its field is cut on a character
 * boundary, a cluster id that does not fit is refused (a cut id would name
 * another cluster), the replica list is cut to kReplicaTextSize - 1 bytes.
 */
#ifndef KQPOOLINFO_H
#define KQPOOLINFO_H

#include <cstdint>

struct KQPoolInfo {
  static constexpr int kPoolInfoTextSize = 128;
  static constexpr int kReplicaTextSize = 256;

  int32_t version;  // left as the caller set it
  int64_t capacity;
  int64_t freeSpace;
  char clusterID[kPoolInfoTextSize];
  char clusterName[kPoolInfoTextSize];
  char clusterVersion[kPoolInfoTextSize];
  char replicaAddresses[kReplicaTextSize];
};

#endif
