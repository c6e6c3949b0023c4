/*
 * Whether a request goes out on behalf of a federation member: the cluster
 * the operation's context is at is an active member of a federation. Several
 * requests carry this as a flag, so that the member answers for the
 * federation and may redirect.
 *
 * Thread-safety: reads the context and the cluster's flag without a lock, as
 * the transaction that owns the context does.
 */
#ifndef FEDERATIONMEMBER_H
#define FEDERATIONMEMBER_H

#include "ClusterInterface.h"
#include "KQTransactionContext.h"

inline unsigned char sentAsFederationMember(const KQTransactionContext& context) {
  const ClusterInterface* current = context.getCurrentClusterPtr();
  return current != nullptr && current->isActiveFederatedMember() ? 1 : 0;
}

#endif
