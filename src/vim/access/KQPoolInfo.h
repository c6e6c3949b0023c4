/*
 * What the VIM reports of a pool's primary cluster: KQPoolInfo, filled by
 * KQAPI_Access::KQPool_GetPoolInfoStructure, and KQRetentionLimits, filled by
 * KQAPI_Access::KQPool_GetRetentionLimits.
 *
 * KQPoolInfo: Texts are NUL-terminated UTF-8;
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

// The retention limits and offers of the pool's primary cluster, as the pool
// read them from its capability document when it was opened. Periods are in
// seconds, as the pool reads them: a maximum of -1 is no limit, a default of
// -2 is none; a value the cluster does not report is 0 for a minimum, -1 for
// a maximum, -2 for the default, false for a flag. A record built by default
// holds those values: nothing offered.
struct KQRetentionLimits {
  bool minMaxSupported = false;  // the fixed limits apply to retention periods
  int64_t fixedMinimum = 0;
  int64_t fixedMaximum = -1;
  int64_t variableMinimum = 0;
  int64_t variableMaximum = -1;
  int64_t retentionDefault = -2;
  bool ebrSupported = false;
  bool holdSupported = false;
  bool holdAllowed = false;
};

#endif
