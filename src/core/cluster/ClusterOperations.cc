// The operations a cluster performs with one request/reply exchange each:
// blob exists, delete and purge, the profile clip, the retention classes,
// clip create and the federation discovery, and what they share: the common shape of an
// operation and the handling of a redirect.
#include <memory>

#include "AccessNode.h"
#include "Cluster.h"
#include "ClusterLayerConstants.h"
#include "ClusterTransaction.h"
#include "KQBlobGuid.h"
#include "KQClipContext.h"
#include "KQClipGuid.h"
#include "KQException.h"
#include "KQFederatedCluster.h"
#include "KQHashMap.h"
#include "KQLogging.h"
#include "KQRetentionClassContext.h"
#include "KQStringConversion.h"
#include "KQTransactionContext.h"
#include "StCriticalSection.h"
#include "TransactionFactory.h"
#include "ZADClipCreateTransaction.h"
#include "ZADExistsBlobTransaction.h"
#include "ZADFederationDiscoveryTransaction.h"
#include "ZADGetProfileClipTransaction.h"
#include "ZADGetRetentionClassesTransaction.h"
#include "ZADPurgeBlobTransaction.h"
#include "ZADSetProfileClipTransaction.h"

namespace {

// Purge flag of the purge transaction: a purge, or a delete of the clip.
const unsigned char kPurge = 1;
const unsigned char kDelete = 0;

// Indexed by RedirectedOperation, so the order (read, write, clip create) must match that
// enumeration's values, as kClipCreateRedirect relies on.
const char* const kRedirectMessages[] = {
    "Read redirect received for a cluster that is not known to be a member of a federation",
    "Write redirect received for a cluster that is not known to be a member of a federation",
    "ClipCreate redirect received for a cluster that is not known to be a member of a federation"};

}  // namespace

// ---- What the operations share -----------------------------------------------------

void Cluster::newTransactionID(const char* label, KQStringBuffer& id) {
  // The id combines the label with a number newly taken from TransactionFactory for each call.
  TransactionFactory::createTransactionID(label, TransactionFactory::takeTransactionNumber(), id);
}

AccessNode* Cluster::selectOperationNode() {
  // A null node becomes a logged KQNoAccessNodeException, so callers never receive null.
  AccessNode* node = selectAccessNode(1, nullptr);
  if (node == nullptr) {
    KQNoAccessNodeException failure(0);
    KQ_THROW_LOGGED(failure);
  }
  return node;
}

// Runs one exchange with a fresh id and node, prepares the caller's contexts before it, and on
// failure optionally marks the node down and adds a trace before rethrowing.
void Cluster::runOperation(const OperationShape& shape, const Exchange& exchange, const FailureTrace& trace) {
  KQStringBuffer id;
  newTransactionID(shape.label, id);
  AccessNode* node = selectOperationNode();
  // The load object lives until the method returns, so it spans both the exchange and the failure
  // handling.
  StAccessNodeLoad load(this, node, 1);

  std::unique_ptr<KQTransactionContext> own;
  KQTransactionContext* callers[] = {shape.context, shape.secondContext};
  // Without a first caller context the operation builds its own, with this id and this cluster as
  // origin, and hands that to the exchange. This also happens when only secondContext is given.
  if (shape.context == nullptr) {
    own.reset(new KQTransactionContext(id.toStringConst()));
    own->setOrigClusterPtr(this);
  }
  for (KQTransactionContext* context : callers) {
    if (context == nullptr) {
      continue;
    }
    // Caller contexts adopt the new id only when the shape asks for it.
    if (shape.contextTakesId) {
      context->setTransactionID(id);
    }
    // The current cluster is set only if none is set yet, so an earlier cluster stays in place.
    if (context->getCurrentClusterPtr() == nullptr) {
      context->setCurrentClusterPtr(this);
    }
  }
  try {
    exchange(node, id, own ? *own : *shape.context);
  } catch (KQException& e) {
    // A predicate can let chosen exceptions pass without marking the node or adding a trace; every
    // shape in this file passes nullptr.
    if (shape.passesUntouched != nullptr && shape.passesUntouched(e)) {
      throw;
    }
    if (shape.marksNode) {
      const bool network = dynamic_cast<KQNetworkException*>(&e) != nullptr;
      setAccessNodeDown(node, network ? 1 : 0, 1);
    }
    trace(e);
    throw;
  }
  // The origin is set only after a successful exchange; a failure leaves the callers' contexts
  // with their earlier origin.
  for (KQTransactionContext* context : callers) {
    if (context != nullptr) {
      context->setOrigClusterPtr(this);
    }
  }
}

void Cluster::handleRedirect(KQRedirectedException& redirect, KQTransactionContext& context,
                             RedirectedOperation operation) {
  // An active federated member only adds itself to the context's redirected list and leaves the
  // exception unchanged for the caller's rethrow.
  if (isActiveFederatedMember()) {
    context.addToRedirectedList(this);
    return;
  }
  // Otherwise the message is replaced and the redirect packet and IP list are cleared, so no stale
  // redirect data remains in the context.
  redirect.SetMessage("%s", kRedirectMessages[operation]);
  context.clearRedirectPacket();
  context.clearRedirectedIPList();
}

// ---- Blob exists, delete and purge ----------------------------------------------------

bool Cluster::blobExists(KQClipGuid& clipId, KQBlobGuid& blobId, KQTransactionContext& context) {
  bool exists = false;
  const OperationShape shape = {
      blobId.isEmpty() ? "EXISTS_CLIP" : "EXISTS_BLOB", &context, nullptr, false, true, nullptr};
  runOperation(
      shape,
      [&](AccessNode* node, KQStringBuffer& id, KQTransactionContext& ctx) {
        std::unique_ptr<ZADExistsBlobTransaction> transaction(
            TransactionFactory::GetInstance()->createExistsBlobTransaction(this, ctx, node, &id));
        transaction->init(clipId, blobId);
        transaction->run();
        exists = transaction->exists();
      },
      [](KQException& e) { e.addTrace("Cluster.blobExists"); });
  return exists;
}

int Cluster::deleteBlob(KQClipGuid& clipId, KQBasicStringBuffer* reason, long options, KQTransactionContext& context) {
  int result = 0;
  const OperationShape shape = {"DELETE_CLIP", &context, nullptr, true, true, nullptr};
  runOperation(
      shape,
      [&](AccessNode* node, KQStringBuffer& id, KQTransactionContext& ctx) {
        std::unique_ptr<ZADPurgeBlobTransaction> transaction(
            TransactionFactory::GetInstance()->createPurgeBlobTransaction(this, ctx, node, &id));
        KQBlobGuid clipItself;
        // The default-constructed blob id and kDelete make this a delete of the whole clip, with
        // no reference id.
        transaction->init(clipId, clipItself, nullptr, reason, kDelete, options);
        transaction->run();
        result = transaction->getResult();
      },
      [&](KQException& e) {
        e.addTrace("Cluster::DeleteBlob(%s,%s,%s)", KQStringConversion::toString(clipId.toString()),
                   KQStringConversion::toString(reason), KQStringConversion::toString(static_cast<KQLong>(options)));
      });
  return result;
}

int Cluster::purgeBlob(KQClipGuid& clipId, KQBlobGuid& blobId, KQBasicStringBuffer* refId, KQBasicStringBuffer* reason,
                       long options, KQTransactionContext& context) {
  int result = 0;
  const OperationShape shape = {blobId.isEmpty() ? "PURGE_CLIP" : "PURGE_BLOB", &context, nullptr, true, true, nullptr};
  runOperation(
      shape,
      [&](AccessNode* node, KQStringBuffer& id, KQTransactionContext& ctx) {
        std::unique_ptr<ZADPurgeBlobTransaction> transaction(
            TransactionFactory::GetInstance()->createPurgeBlobTransaction(this, ctx, node, &id));
        // Passes the caller's blob id, so an empty one purges the clip, as the label chosen above
        // shows.
        transaction->init(clipId, blobId, refId, reason, kPurge, options);
        transaction->run();
        result = transaction->getResult();
      },
      [&](KQException& e) {
        e.addTrace("Cluster::PurgeBlob(%s,%s,%s,%s,%s)", KQStringConversion::toString(clipId.toString()),
                   KQStringConversion::toString(blobId.toString()), KQStringConversion::toString(refId),
                   KQStringConversion::toString(reason), KQStringConversion::toString(static_cast<KQLong>(options)));
      });
  return result;
}

// ---- Profile clip -----------------------------------------------------------------------

void Cluster::getClip(KQClipGuid& clipId) {
  // With no caller context, runOperation builds its own. These profile operations neither give the
  // context the id nor mark nodes down, whatever the shape's flags mean.
  const OperationShape shape = {"GETPROFILECLIPID", nullptr, nullptr, false, false, nullptr};
  runOperation(
      shape,
      [&](AccessNode* node, KQStringBuffer& id, KQTransactionContext& ctx) {
        std::unique_ptr<ZADGetProfileClipTransaction> transaction(
            TransactionFactory::GetInstance()->createGetProfileClipTransaction(this, ctx, node, &id));
        transaction->run();
        transaction->getClip(clipId);
      },
      [&](KQException& e) { e.addTrace("Cluster::getClip(%s)", KQStringConversion::toString(clipId.toString())); });
}

void Cluster::setClip(const KQClipGuid& newClipId, const KQClipGuid& previousClipId) {
  const OperationShape shape = {"SETPROFILECLIPID", nullptr, nullptr, false, false, nullptr};
  runOperation(
      shape,
      [&](AccessNode* node, KQStringBuffer& id, KQTransactionContext& ctx) {
        std::unique_ptr<ZADSetProfileClipTransaction> transaction(
            TransactionFactory::GetInstance()->createSetProfileClipTransaction(this, newClipId, ctx, node, &id));
        transaction->setPreviousClip(previousClipId);
        transaction->run();
      },
      [&](KQException& e) {
        e.addTrace("Cluster::setClip(%s,%s)", KQStringConversion::toString(newClipId.toString()),
                   KQStringConversion::toString(previousClipId.toString()));
      });
}

// ---- Retention classes ------------------------------------------------------------------

void Cluster::getRetentionClassContext(KQRetentionClassContext& classes) {
  const OperationShape shape = {"GETRETENTIONCLASSES", nullptr, nullptr, false, false, nullptr};
  runOperation(
      shape,
      [&](AccessNode* node, KQStringBuffer& id, KQTransactionContext& ctx) {
        KQHashMap received;
        {
          std::unique_ptr<ZADGetRetentionClassesTransaction> transaction(
              TransactionFactory::GetInstance()->createGetRetentionClassesTransaction(this, ctx, node, &id));
          transaction->run();
          transaction->getClasses(received);
        }
        for (int i = 0; i < received.size(); ++i) {
          classes.putNameValue(received.getName(i), received.getValue(i));
        }
      },
      [](KQException& e) { e.addTrace("Cluster::GetRetentionClassContext(-)"); });
}

// ---- Clip create ----------------------------------------------------------------------

void Cluster::performClipCreateTransaction(KQClipContext& context) {
  bool supported;
  {
    // The flag is read under mMutex. When clip create is unsupported the method returns without
    // contacting the cluster.
    StCriticalSection guard(&mMutex);
    supported = mClipCreateSupported;
  }
  if (!supported) {
    return;
  }
  if (KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::CORE, "SERVER REQUEST: performClipCreateTransaction start");
  }
  // This path holds no node load and marks no node down. Only a redirect is adjusted before the
  // rethrow; any other exception passes through unchanged.
  AccessNode* node = selectOperationNode();
  KQStringBuffer id;
  newTransactionID("CLIP_CREATE", id);
  std::unique_ptr<ZADClipCreateTransaction> transaction(
      TransactionFactory::GetInstance()->createClipCreateTransaction(this, context, node, &id));
  try {
    transaction->run();
  } catch (KQRedirectedException& e) {
    handleRedirect(e, context, kClipCreateRedirect);
    throw;
  }
  if (KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::CORE, "performClipCreateTransaction end");
  }
}

// ---- Federation discovery ----------------------------------------------------------------

ClusterInterface* Cluster::updateFederationVersion(KQTransactionContext& context,
                                                   ArrayTemplate<ClusterInterface>& clusters) {
  if (KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::LIB, "START: Cluster::updateFederationVersion");
  }
  // An empty list forces the location to 0. A non-empty list requires that this cluster was
  // already placed.
  if (clusters.size() == 0) {
    mObjectIndexLocation = 0;
  } else if (mObjectIndexLocation == kNotPlaced) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mObjectIndexLocation == -1 not allowed");
  }
  // Reading the atomic flag first lets later calls skip the lock once discovery is done.
  if (!mFederationDiscovered.load()) {
    StCriticalSection guard(&mFederationUpdateMutex);
    // Another thread may have finished the discovery while this one waited.
    if (!mFederationDiscovered.load()) {
      discoverFederation(context, clusters);
    }
  }
  // After discovery the location must index the list. For example, an empty list leads discovery
  // to append the federation at 0, which is then returned.
  if (mObjectIndexLocation < 0 || mObjectIndexLocation >= clusters.size()) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "mObjectIndexLocation < clusters.size()");
  }
  // After discovery this entry is the federation object that took this cluster's place.
  ClusterInterface* entry = clusters[mObjectIndexLocation];
  if (KQLogging::isDebugLogging()) {
    KQLogging::Debug(KQLogging::LIB, "END: Cluster::updateFederationVersion");
  }
  return entry;
}

void Cluster::discoverFederation(KQTransactionContext& context, ArrayTemplate<ClusterInterface>& clusters) {
  KQStringBuffer id;
  newTransactionID("FEDERATION_UPDATE", id);
  // The caller's context takes the new id before the transaction runs.
  context.setTransactionID(id);
  AccessNode* node = selectOperationNode();
  StAccessNodeLoad load(this, node, 1);
  {
    // Closing this scope destroys the transaction before the member addresses are read back from
    // the context.
    std::unique_ptr<ZADFederationDiscoveryTransaction> transaction(
        TransactionFactory::GetInstance()->createFederationDiscoveryTransaction(this, context, node, &id));
    transaction->run();
  }
  int count = 0;
  // count is filled in by the call and gives the length of the returned array.
  const KQBasicStringBuffer* members = context.getFedMemberAccessNodeArray(count);
  std::unique_ptr<KQFederatedCluster> federation(new KQFederatedCluster(this, members, count));

  if (mObjectIndexLocation < 0) {
    mObjectIndexLocation = 0;
  }
  // Inserting at the location shifts this cluster to location+1, where it is then removed. For
  // example, [X, this, Y] at 1 becomes [X, F, this, Y] and then [X, F, Y].
  if (mObjectIndexLocation < clusters.size()) {
    // This cluster leaves the list without being destroyed: the federation
    // holds it as its first member from now on.
    clusters.insert(federation.get(), mObjectIndexLocation);
    clusters.remove(mObjectIndexLocation + 1);
  } else {
    // push_back returns the new index, so an empty list gives location 0.
    mObjectIndexLocation = clusters.push_back(federation.get());
  }
  // Released only once the federation sits in the list; an exception in any earlier step would
  // have deleted it.
  federation.release();
  // The flag is stored after the list is updated, so the unlocked check above can only observe it
  // once the federation is in place.
  mFederationDiscovered.store(true);
  context.setFedUpdateRequiredState(0);
  // getFederationVersion takes its own lock before mMutex is acquired, so the two locks are not
  // held together here.
  KQStringBuffer version = getFederationVersion();
  StCriticalSection guard(&mMutex);
  mClusterInformation.getDiscoveredFederationVersion().strcpy(version);
}
