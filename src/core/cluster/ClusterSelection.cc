// The choice of an access node for each operation and the UDP probe that
// finds a live node and refreshes the cluster's picture of its nodes.
#include <algorithm>
#include <climits>
#include <memory>

#include "Cluster.h"
#include "ClusterCloud.h"
#include "ClusterLayerConstants.h"
#include "ClusterTransaction.h"
#include "ConnectionManager.h"
#include "KQCore.h"
#include "KQCoreClock.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQStringConversion.h"
#include "KQTransactionContext.h"
#include "StClusterLock.h"
#include "StCriticalSection.h"
#include "TransactionFactory.h"
#include "ZADGetPoolInfoTransaction.h"
#include "ZADProbeTransaction.h"

namespace {

// Node-selection policies ClusterCloud::GetNodeSelection() may report; when an available node is
// required, any other value raises an internal exception.
const int kLeastLoadSelection = 0;
const int kFirstEligibleSelection = 1;

// True when the node's binary internet address equals one of the listed addresses; a null list
// excludes nothing and null entries are skipped.
bool isExcluded(const AccessNode* node, ArrayTemplate<unsigned long>* excludedNodes) {
  if (excludedNodes == nullptr) {
    return false;
  }
  unsigned long address = static_cast<unsigned long>(node->GetBinaryInternetAddress());
  for (int i = 0; i < excludedNodes->size(); ++i) {
    const unsigned long* excluded = (*excludedNodes)[i];
    if (excluded != nullptr && *excluded == address) {
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- Node and cluster availability ------------------------------------------------

void Cluster::setAccessNodeUp(AccessNode* node, unsigned char lock) {
  // Marks the node available, then marks the whole cluster available as soon as one node is
  // transiently available; the cluster is never marked down here.
  StClusterLock guard(this, lock);
  if (node != nullptr) {
    node->setAvailable();
  }
  for (int i = 0; i < mNodes.size(); ++i) {
    if (mNodes[i] != nullptr && mNodes[i]->isTransientlyAvailable()) {
      setAvailability(1);
      return;
    }
  }
}

// Marks the node unavailable and forces the next selection to probe. After a network error the
// down time grows with the node count, so four nodes pass four times kNetworkDownSecondsPerNode;
// without one, zero is passed.
void Cluster::setAccessNodeDown(AccessNode* node, unsigned char networkError, unsigned char lock) {
  StClusterLock guard(this, lock);
  mForceProbe = true;
  if (node != nullptr) {
    node->setUnavailable(networkError ? mNodes.size() * kNetworkDownSecondsPerNode : 0);
  }
  // The cluster goes down only when no node is left transiently available.
  for (int i = 0; i < mNodes.size(); ++i) {
    if (mNodes[i] != nullptr && mNodes[i]->isTransientlyAvailable()) {
      return;
    }
  }
  setAvailability(0);
}

bool Cluster::checkIfProbeNeeded(unsigned char lock) {
  StClusterLock guard(this, lock);
  if (mForceProbe) {
    return true;
  }
  // Age in whole seconds: a last update at 10,000,000 ms is 10,000 s, so at 10,030 s the age is 30
  // and a probe is due if 30 exceeds the update latency.
  KQLong age =
      static_cast<KQLong>(KQCoreClock::CurrentTimeSeconds()) - mLastUpdateMillis / KQCoreClock::kMillisPerSecond;
  // A clock that went backwards also gives a positive age, so a large jump either way calls for a
  // probe.
  if (age < 0) {
    age = -age;
  }
  return age > getUpdateLatency();
}

// ---- Selection -----------------------------------------------------------------------

AccessNode* Cluster::selectAccessNode(unsigned char lock, ArrayTemplate<unsigned long>* excludedNodes) {
  // A probed node is returned as it stands, without checking excludedNodes; otherwise an
  // available, non-excluded node is selected.
  try {
    if (checkIfProbeNeeded(lock)) {
      KQTransactionContext context(kDummyTransactionId);
      AccessNode* probed = probe(context, 1, lock);
      if (probed != nullptr) {
        return probed;
      }
    }
    AccessNode* node = selectAccessNodeWithoutProbe(1, lock, excludedNodes);
    // Nothing selectable: the cluster is marked unavailable under its lock before
    // KQNoAccessNodeException is raised.
    if (node == nullptr) {
      {
        StClusterLock guard(this, lock);
        setAvailability(0);
      }
      KQNoAccessNodeException failure(0);
      KQThrowLogged(failure, __FILE__, __LINE__);
    }
    return node;
  } catch (KQNetworkException&) {
    return nullptr;
  } catch (KQException& e) {
    e.addTrace("Cluster::selectAccessNode()");
    throw;
  }
}

AccessNode* Cluster::selectAccessNodeWithoutProbe(unsigned char requireAvailable, unsigned char lock,
                                                  ArrayTemplate<unsigned long>* excludedNodes) {
  try {
    StClusterLock guard(this, lock);
    int chosen = -1;
    // The node list has never been refreshed: the first node is taken whatever its state, role or
    // exclusion.
    if (mLastUpdateMillis == 0) {
      chosen = mNodes.size() > 0 ? 0 : -1;
    } else {
      // The policy matters only when availability is required; otherwise the first eligible node
      // is taken.
      int selection = ClusterCloud::GetNodeSelection();
      bool leastLoad = false;
      if (requireAvailable) {
        if (selection != kLeastLoadSelection && selection != kFirstEligibleSelection) {
          KQSDKInternalException::Throw(__FILE__, __LINE__, "false");
        }
        leastLoad = selection == kLeastLoadSelection;
      }
      // When hasAccessNodes(0) holds, nodes without the access role are passed over.
      bool anyAvailable = hasAccessNodes(0);
      int lowest = INT_MAX;
      for (int i = 0; i < mNodes.size(); ++i) {
        AccessNode* node = mNodes[i];
        if (node == nullptr || (anyAvailable && !node->hasAccessRole()) || (requireAvailable && !node->isAvailable()) ||
            (mXamMode && !node->isArbitraryMMDSupported())) {
          continue;
        }
        // First-eligible policy: the first node that passes the filters and is not excluded wins.
        if (!leastLoad) {
          if (!isExcluded(node, excludedNodes)) {
            chosen = i;
            break;
          }
          continue;
        }
        // An excluded node still raises the bar for the nodes after it.
        if (node->getLoad() >= lowest) {
          continue;
        }
        // Equal loads are skipped, so the earlier node wins ties. With loads 5 (excluded), 7 and
        // 3, the bar falls to 5, the 7 is skipped and the 3 is chosen. With 3 (excluded) then 5,
        // nothing is chosen and null is returned.
        lowest = node->getLoad();
        if (!isExcluded(node, excludedNodes)) {
          chosen = i;
        }
      }
    }
    if (chosen < 0) {
      if (KQLogging::isDebugLogging()) {
        KQLogging::Debug(KQLogging::RETRY, "Cluster::selectAccessNodeWithoutProbe(%s) -> NULL",
                         KQStringConversion::toString(requireAvailable));
      }
      return nullptr;
    }
    // The chosen node goes to the end, so that the nodes take turns.
    AccessNode* node = mNodes.remove(chosen);
    mNodes.push_back(node);
    if (KQLogging::isDebugLogging()) {
      // The logged index is the chosen node's position before it was moved to the end.
      KQLogging::Debug(KQLogging::RETRY, "Cluster::selectAccessNodeWithoutProbe(%s) -> node #%s=%s, load=%s-%s",
                       KQStringConversion::toString(requireAvailable), KQStringConversion::toString(chosen),
                       node->toStringConst(), KQStringConversion::toString(node->getLoad()),
                       KQStringConversion::toString(node->GetLoad()));
    }
    return node;
  } catch (KQException& e) {
    e.addTrace("Cluster::selectAccessNodeWithoutProbe(%s)", KQStringConversion::toString(requireAvailable));
    throw;
  }
}

// ---- Probe -----------------------------------------------------------------------------

AccessNode* Cluster::probe(KQTransactionContext& context, unsigned char authenticate, unsigned char lock) {
  // The whole probe, retries included, must finish by this second.
  const KQLong deadline = static_cast<KQLong>(KQCoreClock::CurrentTimeSeconds()) + ClusterCloud::GetProbeTimeLimit();
  int nodes;
  {
    StClusterLock guard(this, lock);
    // At least one, so the try count and the round arithmetic below never work with zero.
    nodes = mNodes.size() > 0 ? mNodes.size() : 1;
  }
  // Each node gets the configured UDP retries plus one try, with at least two tries in all; two
  // retries over three nodes give nine.
  int tries = (KQCore::GetUDPRetries() + 1) * nodes;
  if (tries <= 1) {
    tries = 2;
  }
  KQLong extra = 0;
  for (int attempt = 0;;) {
    // Each try gets the UDP timeout plus the extra added by earlier rounds, but never more than
    // the milliseconds left before the deadline.
    KQLong timeout = KQCore::GetUDPTimeoutInMilliseconds() + extra;
    KQLong left = (deadline - static_cast<KQLong>(KQCoreClock::CurrentTimeSeconds())) * KQCoreClock::kMillisPerSecond;
    if (left < timeout) {
      timeout = left;
    }
    if (timeout < 0) {
      KQProbeLimitExpiredException failure(0);
      failure.addTrace("Cluster::Probe(%s)", KQStringConversion::toString(authenticate));
      KQThrowLogged(failure, __FILE__, __LINE__);
    }
    AccessNode* node;
    try {
      node = UDPProbe(timeout > INT_MAX ? INT_MAX : static_cast<int>(timeout), context, lock);
    } catch (KQException& e) {
      if (KQLogging::isDebugLogging()) {
        KQStringBuffer text;
        e.toString(text);
        KQLogging::Debug(KQLogging::RETRY, "retry (%s) Probe because %s", KQStringConversion::toString(attempt),
                         KQStringConversion::removePercent(text.toStringConst()));
      }
      if (attempt < tries - 1) {
        ++attempt;
        // After each full round over the nodes the timeout grows: with three nodes, the fourth and
        // seventh tries each wait one more retry timeout.
        if (attempt % nodes == 0) {
          extra += KQCore::GetUDPRetryTimeoutInMilliseconds();
        }
        continue;
      }
      // The last try failed: the cluster is marked unavailable and the probe's exception goes on
      // to the caller.
      StClusterLock guard(this, lock);
      setAvailability(0);
      throw;
    }
    bool complete;
    {
      StClusterLock guard(this, lock);
      complete = isCredStatusComplete();
    }
    // Credentials are set up only when asked for and not already complete, without the cluster
    // guard held here.
    if (authenticate && !complete) {
      setClusterAuthentication(mCPXRef, lock);
    }
    StClusterLock guard(this, lock);
    // The forced probe is cleared only after a node answered.
    mForceProbe = false;
    return node;
  }
}

AccessNode* Cluster::UDPProbe(int timeoutMillis, KQTransactionContext& context, unsigned char lock) {
  AccessNode* node = nullptr;
  try {
    // An available node is preferred, then any node at all; since each selection moves its node to
    // the end, repeated probes can reach other nodes.
    node = selectAccessNodeWithoutProbe(1, lock, nullptr);
    if (node == nullptr) {
      node = selectAccessNodeWithoutProbe(0, lock, nullptr);
    }
    if (node == nullptr) {
      KQNoAccessNodeException failure(0);
      KQThrowLogged(failure, __FILE__, __LINE__);
    }
    StAccessNodeLoad load(this, node, lock);
    KQStringBuffer id;
    TransactionFactory::createTransactionID("PROBE", TransactionFactory::takeTransactionNumber(), id);
    std::unique_ptr<ZADProbeTransaction> transaction(
        TransactionFactory::GetInstance()->createProbeTransaction(this, context, node, &id, lock));
    if (timeoutMillis >= 0) {
      transaction->getConnection()->setTimeout(timeoutMillis);
    }
    transaction->run();
    {
      StClusterLock guard(this, lock);
      // The access-node affinity level the probe reported through the context is kept for the
      // cluster.
      mAffinityLevel = context.getAccessNodeAffinityLevel();
    }
    // An answer marks the node, and with it the cluster, available.
    setAccessNodeUp(node, lock);
    return node;
  } catch (KQNetworkException& e) {
    // A network failure marks the node down as a network error, which also forces the next probe.
    if (node != nullptr) {
      setAccessNodeDown(node, 1, lock);
    }
    e.addTrace("Cluster::UDPProbe(%s)", KQStringConversion::toString(timeoutMillis));
    throw;
  } catch (KQException& e) {
    e.addTrace("Cluster::UDPProbe(%s)", KQStringConversion::toString(timeoutMillis));
    throw;
  } catch (...) {
    KQNoSocketAvailException failure(0);
    failure.addTrace("Cluster::UDPProbe(%s)", KQStringConversion::toString(timeoutMillis));
    KQThrowLogged(failure, __FILE__, __LINE__);
  }
}

// ---- Pool information ---------------------------------------------------------------

void Cluster::updateClusterInfo(unsigned char registerApplication, unsigned char wantBlockSize, int* blockSize,
                                unsigned char federationOnly, unsigned char lock, unsigned char refreshCapabilities) {
  // Zeroed first, so a failure leaves 0 in the caller's block size.
  if (blockSize != nullptr) {
    *blockSize = 0;
  }
  AccessNode* node = nullptr;
  try {
    // selectAccessNode returns null after a network failure; that becomes KQNoAccessNodeException
    // here.
    node = selectAccessNode(lock, nullptr);
    if (node == nullptr) {
      KQNoAccessNodeException failure(0);
      KQThrowLogged(failure, __FILE__, __LINE__);
    }
    KQStringBuffer id;
    TransactionFactory::createTransactionID("POOLINFO", TransactionFactory::takeTransactionNumber(), id);
    // The transaction's own id names its context, which carries this cluster and the
    // federation-only flag into the transaction.
    KQTransactionContext context(id.toStringConst());
    context.setOrigClusterPtr(this);
    if (federationOnly) {
      context.setUpdateClusterForFedOnly(1);
    }
    std::unique_ptr<ZADGetPoolInfoTransaction> transaction(TransactionFactory::GetInstance()->createPoolInfoTransaction(
        this, context, node, &id, wantBlockSize, lock, refreshCapabilities));
    // Only the value 1 asks for application registration; other non-zero values do not.
    if (registerApplication == 1) {
      transaction->initApplicationRegistration();
    }
    transaction->run();
    // The server's block size is read from the context after the run; it is stored when wanted and
    // written to the caller when a pointer was given.
    if (wantBlockSize) {
      setBlockSize(context.getServerBlockSize());
    }
    if (blockSize != nullptr) {
      *blockSize = context.getServerBlockSize();
    }
  } catch (KQNetworkException& e) {
    if (node != nullptr) {
      setAccessNodeDown(node, 1, lock);
    }
    e.addTrace("Cluster::updateClusterInfo()");
    throw;
  } catch (KQException& e) {
    e.addTrace("Cluster::updateClusterInfo()");
    throw;
  } catch (...) {
    KQSocketException failure(0);
    failure.addTrace("Cluster::updateClusterInfo()");
    KQThrowLogged(failure, __FILE__, __LINE__);
  }
}

// The server is asked only while the stored size is still kBlockSizeNotAsked; other library
// failures are swallowed and logged only in debug mode.
int Cluster::learnBlockSize() {
  if (getBlockSize() == kBlockSizeNotAsked) {
    try {
      updateClusterInfo(0, 1, nullptr, 0, 1, 0);
    } catch (KQOutOfMemException&) {
      throw;
    } catch (KQFederationVersionException&) {
      // The read must follow the federation's change: this answer took it.
      throw;
    } catch (KQException& e) {
      if (KQLogging::isDebugLogging()) {
        KQLogging::Debug(KQLogging::RETRY, "Cluster::learnBlockSize: no block size (%s)",
                         KQStringConversion::toString(e.getErrorCode()));
      }
    }
  }
  // A negative stored value reads as 0.
  return std::max(getBlockSize(), 0);
}

void Cluster::returnConnection(KQConnection* connection) {
  if (connection == nullptr) {
    return;
  }
  KQAddress address;
  // The address is read first because the manager may delete the connection when it is not pooled.
  connection->getAddress(address);
  ConnectionManager::GetInstance()->returnConnection(connection);
  StCriticalSection guard(&mMutex);
  // The load is lowered on the node with the connection's address, under the cluster mutex; an
  // address matching no node changes nothing.
  int index = findNode(address);
  if (index >= 0) {
    mNodes[index]->decreaseLoad(1);
  }
}
