// The monitoring operations of a cluster: an information document copied
// into a stream, and a registration for events.
#include <memory>

#include "AccessNode.h"
#include "CloudRetryLoop.h"
#include "Cluster.h"
#include "KQEventRegistration.h"
#include "KQException.h"
#include "KQTransactionContext.h"
#include "MonitorEventTransaction.h"
#include "MonitorInfoTransaction.h"
#include "TransactionFactory.h"

namespace {

const char kMonitorLabel[] = "MONITOR";
// Both operations log their retries under this name.
const char kRetryName[] = "getClusterInfo";

}  // namespace

void Cluster::getClusterInfo(KQBasicGenericStream& stream, TClusterInfo kind) {
  runRetried(
      kRetryName, KQLogging::RETRY,
      [] { return KQStringBuffer("ClusterCloud::getClusterInfo(KQBasicGenericStream&, TClusterInfo)"); },
      [&](CloudRetryLoop& loop) {
        // The loop ends only through return after a successful run or through an exception
        // escaping loop.failed, so loop.failed decides when the retries stop.
        for (;;) {
          try {
            KQStringBuffer id;
            // Each attempt gets a fresh transaction id and a newly selected node.
            newTransactionID(kMonitorLabel, id);
            AccessNode* node = selectOperationNode();
            KQTransactionContext context(id.toStringConst());
            context.setOrigClusterPtr(this);
            std::unique_ptr<MonitorInfoTransaction> transaction(
                TransactionFactory::GetInstance()->createMonitorInfoTransaction(this, context, node, &id));
            transaction->init(&stream, kind);
            transaction->run();
            return;
          } catch (KQException& e) {
            loop.failed(e);
          }
        }
      });
}

void Cluster::registerForEvents(KQEventRegistration* registration) {
  runRetried(
      kRetryName, KQLogging::RETRY,
      [] { return KQStringBuffer("ClusterCloud::registerForEvents(KQEventRegistration*)"); },
      [&](CloudRetryLoop& loop) {
        for (;;) {
          // The node is declared outside the try so that the handler can tell whether a node had
          // been selected before the failure.
          AccessNode* node = nullptr;
          try {
            KQStringBuffer id;
            newTransactionID(kMonitorLabel, id);
            node = selectOperationNode();
            KQTransactionContext context(id.toStringConst());
            context.setOrigClusterPtr(this);
            std::unique_ptr<MonitorEventTransaction> transaction(
                TransactionFactory::GetInstance()->createMonitorEventTransaction(this, context, node, &id));
            transaction->init(node, registration);
            transaction->run();
            // After release the registration holds the transaction. A failure before this point
            // lets the unique_ptr delete it.
            registration->setTransaction(transaction.release());
            return;
          } catch (KQException& e) {
            if (node != nullptr) {
              // Network exceptions pass 1 as the first flag. getClusterInfo, by contrast, marks no
              // node down on failure.
              setAccessNodeDown(node, dynamic_cast<KQNetworkException*>(&e) != nullptr ? 1 : 0, 1);
            }
            e.addTrace("Cluster.RegisterForEvents");
            loop.failed(e);
          }
        }
      });
}
