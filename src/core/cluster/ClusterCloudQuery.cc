// The cloud's query: one cursor per queried cluster (per active member of a
// federation), under the cloud's retry loop.
#include <errno.h>

#include <vector>

#include "CloudRetryLoop.h"
#include "ClusterCloud.h"
#include "ClusterInterface.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQTransactionContext.h"
#include "QueryState.h"
#include "kqos.h"

namespace {

// Closes and deletes the cursors of a failed attempt.
void discard(std::vector<BasicQueryState*>& states) {
  for (BasicQueryState* state : states) {
    try {
      state->close();
    } catch (KQException&) {
      // The attempt's own failure is the one to report.
    }
    delete state;
  }
  states.clear();
}

// A cursor per active member of the cluster, appended to states.
void queryMembers(ClusterInterface* cluster, BasicQueryExpression* expression, KQTransactionContext& context,
                  std::vector<BasicQueryState*>& states) {
  // A federation walks its members from the first one on.
  context.setPreviousQueriedCluster(nullptr);
  const int members = cluster->getNumActiveMembers();
  for (int i = 0; i < members; ++i) {
    QueryState* state = cluster->query(expression, context);
    // Every cluster's results keep the cluster's own time scale.
    state->setTimeDelta(0);
    states.push_back(state);
  }
}

}  // namespace

BasicQueryState** ClusterCloud::query(BasicQueryExpression* expression) {
  const auto traceLine = [] { return KQStringBuffer("ClusterCloud::query(BasicQueryExpression*)"); };
  KQTransactionContext context("query-ID-UpdatedLater");
  std::vector<BasicQueryState*> states;
  try {
    runRetried("query", KQLogging::RETRY, traceLine, [&](CloudRetryLoop& loop) {
      ClusterInterface* refresh = nullptr;
      for (;;) {
        ClusterInterface* cluster = nullptr;
        try {
          discard(states);
          refreshFederation(refresh, context);
          if (GetMulticlusterQueryStrategy() == kReplicationStrategy) {
            int clusters = 0;
            int members = 0;
            GetNumClusters(0, clusters, members);
            // Positions may choose one cluster twice (an unavailable one is
            // passed over for the next): each cluster is queried once, or
            // its results would come out twice.
            std::vector<ClusterInterface*> queried;
            for (int position = 0; position < clusters; ++position) {
              cluster = selectClusterForQuery(position);
              bool seen = false;
              for (ClusterInterface* earlier : queried) {
                seen = seen || earlier == cluster;
              }
              if (!seen) {
                queried.push_back(cluster);
                queryMembers(cluster, expression, context, states);
              }
            }
          } else {
            cluster = selectClusterForQuery(0);
            queryMembers(cluster, expression, context, states);
          }
          return;
        } catch (KQOutOfMemException&) {
          throw;
        } catch (KQException& e) {
          if (cluster != nullptr && loop.refreshesFederation(e)) {
            refresh = cluster;
            continue;
          }
          loop.failedRedirectAfterPause(e, context);
        }
      }
    });
    BasicQueryState** array = static_cast<BasicQueryState**>(kq_calloc(states.size() + 1, sizeof(BasicQueryState*)));
    if (array == nullptr) {
      KQOutOfMemException failure(ENOMEM);
      KQ_THROW_LOGGED(failure);
    }
    for (size_t i = 0; i < states.size(); ++i) {
      array[i] = states[i];
    }
    return array;
  } catch (...) {
    discard(states);
    throw;
  }
}
