/*
 * Lists each pool option with its name and its two environment variables, in the order of the
 * KQPoolOptions::Option values. The plain and pinning tables that the environment pass reads are
 * built from this list.
 */
#include "KQPoolOptionTable.h"

#include "KQEnvironmentOptions.h"
#include "kqos.h"

namespace {

struct PoolOption {
  const char* name;
  const char* variable;
  const char* pinningVariable;
};

// Row i must describe option i, because find casts the row index straight to
// KQPoolOptions::Option.
const PoolOption kPoolOptions[KQPoolOptions::kOptionCount] = {
    {"buffersize", "KQ_OPTION_BUFFERSIZE", "KQ_OPTION_BUFFERSIZE_OVERRIDE"},
    {"timeout", "KQ_OPTION_TIMEOUT", "KQ_OPTION_TIMEOUT_OVERRIDE"},
    {"multiclusterfailover", "KQ_OPTION_ENABLE_MULTICLUSTER_FAILOVER",
     "KQ_OPTION_ENABLE_MULTICLUSTER_FAILOVER_OVERRIDE"},
    {"collisionavoidance", "KQ_OPTION_DEFAULT_COLLISION_AVOIDANCE", "KQ_OPTION_DEFAULT_COLLISION_AVOIDANCE_OVERRIDE"},
    {"prefetchsize", "KQ_OPTION_PREFETCH_SIZE", "KQ_OPTION_PREFETCH_SIZE_OVERRIDE"},
};

typedef KQEnvironmentTables<PoolOption, KQPoolOptions::kOptionCount> PoolEnvironmentTables;

PoolEnvironmentTables& poolEnvironmentTables() {
  // Built once, on first use, and shared by both table getters.
  static PoolEnvironmentTables sTables(kPoolOptions);
  return sTables;
}

}  // namespace

bool KQPoolOptionTable::find(const char* name, KQPoolOptions::Option& option) {
  for (unsigned i = 0; i < KQPoolOptions::kOptionCount; ++i) {
    // The match ignores case, so "Timeout" and "TIMEOUT" both find row 1.
    if (kq_strcasecmp(name, kPoolOptions[i].name) == 0) {
      option = static_cast<KQPoolOptions::Option>(i);
      return true;
    }
  }
  return false;
}

const char** KQPoolOptionTable::plainTable() { return poolEnvironmentTables().plain; }

const char** KQPoolOptionTable::pinningTable() { return poolEnvironmentTables().pinning; }
