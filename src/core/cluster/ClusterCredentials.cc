// The credential side of Cluster: the profile name and secret every
// connection to the cluster authenticates with, and the comparison of two
// cluster entries by nodes and credentials.
#include "Cluster.h"

#include <memory>

#include "ClusterCloud.h"
#include "ClusterLayerConstants.h"
#include "ConnectionManager.h"
#include "KQConnection.h"
#include "KQException.h"
#include "KQSecretFingerprint.h"
#include "KQTransactionContext.h"
#include "StClusterLock.h"
#include "StCriticalSection.h"
#include "TransactionFactory.h"
#include "ZADAuthCRTransaction.h"
#include "ZADAuthNegotiateTransaction.h"
#include "kqos.h"

namespace {

// The module answers this when it has no profile for the cluster.
const long kNoProfileStatus = 9;
// The error code every wrapped authentication failure carries.
const int kAuthFailedCode = -10153;

// A failure of authentication made from any other: its fields are kept, its
// code is that of a refused authentication and its message goes.
class AuthFailure : public KQAuthFailedException {
public:
  // Keeps the cause's fields, replaces its code, clears the message by passing a null buffer, and
  // adds the trace.
  AuthFailure(const KQException& cause, const char* trace) : KQAuthFailedException(cause) {
    setErrorCodeValue(kAuthFailedCode);
    SetMessage(static_cast<KQBasicStringBuffer*>(nullptr));
    addTrace("%s", trace);
  }
};

// The object thrown is built as KQAuthFailedException, so its dynamic type is that class and not
// AuthFailure.
[[noreturn]] void throwAuthFailure(const KQException& cause, const char* trace) {
  AuthFailure made(cause, trace);
  KQAuthFailedException failure(made);
  KQThrowLogged(failure, __FILE__, __LINE__);
}

// The module's status becomes the error code of the thrown exception.
[[noreturn]] void refuseCredentials(long status, const char* message) {
  KQAuthFailedException failure(static_cast<int>(status));
  failure.SetMessage("%s", message);
  KQThrowLogged(failure, __FILE__, __LINE__);
}

}  // namespace

// A stored reference of 0 reads as -1. Example: mCPXRef 0 gives -1.
long Cluster::getCPXRef() const { return mCPXRef == 0 ? -1 : mCPXRef; }

// The address is ignored; the status is the cluster's, not a node's.
bool Cluster::isCredStatusComplete(KQAddress&) const { return isCredStatusComplete(); }

// Returns a copy made under the name mutex, so callers never hold a reference into the shared
// buffer.
KQStringBuffer Cluster::getProfileName() const {
  StCriticalSection guard(&mNameMutex);
  return mProfileName;
}

// Reports the anonymous profile when the name is empty or no secret is held. Example: name set but
// secret empty gives kAnonymousProfile. The secret and the name are read under separate mutexes,
// one after the other.
void Cluster::getProfileName(KQBasicStringBuffer& name) const {
  bool proven = false;
  {
    StCriticalSection guard(&mSecretMutex);
    proven = !mProfileSecret.isEmpty();
  }
  KQStringBuffer copy = getProfileName();
  name.strcpy(copy.isEmpty() || !proven ? kAnonymousProfile : copy.toStringConst());
}

// The address is ignored. Unlike the overload above, only the emptiness of the name decides,
// whatever the secret.
void Cluster::getProfileName(KQAddress&, KQBasicStringBuffer& name) const {
  KQStringBuffer copy = getProfileName();
  name.strcpy(copy.isEmpty() ? kAnonymousProfile : copy.toStringConst());
}

// Exact, case-sensitive byte match of lengths and contents. A null name never matches, while an
// empty name matches an empty profile.
bool Cluster::compareProfileName(const char* name) const {
  if (name == nullptr) {
    return false;
  }
  KQStringBuffer copy = getProfileName();
  return copy.strlen() == static_cast<int>(kq_strlen(name)) &&
         kq_memcmp(copy.toStringConst(), name, static_cast<size_t>(copy.strlen())) == 0;
}

void Cluster::setProfileName(const char* name) {
  StCriticalSection guard(&mNameMutex);
  if (name == nullptr) {
    mProfileName.clear();
  } else {
    mProfileName.strcpy(name);
  }
}

// A null secret leaves the current one in place, whereas a null name clears the name.
void Cluster::setProfileSecret(const char* secret) {
  if (secret == nullptr) {
    return;
  }
  StCriticalSection guard(&mSecretMutex);
  mProfileSecret.assign(secret, static_cast<int>(kq_strlen(secret)));
}

// Secret before name, each under its own mutex, so no single lock covers the pair.
void Cluster::updateNameSecret(const char* profileName, const char* profileSecret) {
  setProfileSecret(profileSecret);
  setProfileName(profileName);
}

void Cluster::getProfileSecret(KQAddress&, KQProfileSecret& copy) const {
  StCriticalSection guard(&mSecretMutex);
  copy = mProfileSecret;
}

KQSecretFingerprint Cluster::getSecretFingerprint() const {
  StCriticalSection guard(&mSecretMutex);
  return KQSecretFingerprint(mProfileSecret.data(), mProfileSecret.length());
}

bool Cluster::compareProfileSecret(const unsigned char* secret, int length) const {
  StCriticalSection guard(&mSecretMutex);
  return mProfileSecret.equals(secret, length);
}

// An empty name leaves both credentials as they were but still marks the status complete. Null
// node slots are skipped.
void Cluster::addAuthenticationInfo(const KQBasicStringBuffer& name, const unsigned char* secret, int length) {
  if (!name.isEmpty()) {
    setProfileName(name.toStringConst());
    {
      StCriticalSection guard(&mSecretMutex);
      mProfileSecret.assign(secret, length);
    }
    KQStringBuffer nodeName(name);
    for (int i = 0; i < mNodes.size(); ++i) {
      if (mNodes[i] != nullptr) {
        mNodes[i]->setProfileName(nodeName);
      }
    }
  }
  setCredStatusComplete();
}

bool Cluster::compareCluster(const ClusterInterface* other) {
  // Other may not have more nodes than this one. Every node of other must appear here by internet
  // address, and a null node fails the comparison.
  if (other == nullptr || other->getNumberOfNodes() > getNumberOfNodes()) {
    return false;
  }
  for (int i = 0; i < other->getNumberOfNodes(); ++i) {
    AccessNode* node = other->getNodeAtIndex(i);
    if (node == nullptr) {
      return false;
    }
    KQAddress address(node->getAddress(), KQAddress::kInternetAddress);
    if (!containsNode(address)) {
      return false;
    }
    // Credentials are compared only when both sides have complete credential status. Otherwise
    // matching nodes suffice.
    if (isCredStatusComplete() && other->isCredStatusComplete(address)) {
      KQProfileSecret secret;
      other->getProfileSecret(address, secret);
      KQStringBuffer name;
      other->getProfileName(address, name);
      if (!compareProfileSecret(secret.data(), secret.length()) || !compareProfileName(name.toStringConst())) {
        return false;
      }
    }
  }
  return true;
}

bool Cluster::setClusterAuthentication(long reference, unsigned char lock) {
  CPX_GetUserNameProc getUserName = ClusterCloud::get_CPX_GetUserNameProc();
  CPX_GetCredentialProc getCredential = ClusterCloud::get_CPX_GetCredentialProc();
  // No reference or a missing module callback gives false without touching credentials.
  if (reference == 0 || getUserName == nullptr || getCredential == nullptr) {
    return false;
  }
  KQStringBuffer clusterId;
  {
    StClusterLock guard(this, lock);
    clusterId.strcpy(mClusterInformation.getClusterID());
  }
  if (clusterId.isEmpty()) {
    // An unknown cluster ID is learned by one probe. A network failure returns false instead of
    // throwing.
    try {
      KQTransactionContext context(kDummyTransactionId);
      probe(context, 0, lock);
    } catch (KQNetworkException&) {
      return false;
    }
    StClusterLock guard(this, lock);
    clusterId.strcpy(mClusterInformation.getClusterID());
  }
  if (clusterId.isEmpty()) {
    refuseCredentials(0, "The cluster does not report its cluster id");
  }
  KQStringBuffer name;
  long status = ClusterCloud::getProfileName(reference, getUserName, clusterId.toStringConst(), name);
  // Having no profile for this cluster counts as success, and the credentials stay as they were.
  if (status == kNoProfileStatus) {
    return true;
  }
  if (status != ClusterCloud::kCPXStatusOK) {
    refuseCredentials(status, "No profile name for the cluster");
  }
  // A profile without its secret is a failure, not an empty key.
  KQProfileSecret secret;
  status = ClusterCloud::getProfileSecret(reference, getCredential, clusterId.toStringConst(), secret);
  if (status != ClusterCloud::kCPXStatusOK) {
    refuseCredentials(status, "No profile secret for the cluster");
  }
  // Name and secret are stored under the cluster lock, with the lock flag the caller passed in.
  StClusterLock guard(this, lock);
  addAuthenticationInfo(name, secret.data(), secret.length());
  return true;
}

void Cluster::authenticate(KQConnection* connection, Cluster* cluster) {
  try {
    // Copies, so that a concurrent change of the credentials frees nothing
    // this exchange uses.
    KQStringBuffer name = cluster->getProfileName();
    KQProfileSecret secret;
    KQAddress unused;
    cluster->getProfileSecret(unused, secret);
    const KQSecretFingerprint fingerprint(secret.data(), secret.length());
    // Without a profile name there is no profile to prove, whatever secret
    // is left, and without a secret nothing proves the name: either way the
    // connection stays anonymous, and is not marked for a name.
    const bool exchanges = !name.isEmpty() && !secret.isEmpty();
    // The exchange runs only when a name and secret exist and checkUser answers false for this
    // name and fingerprint.
    if (exchanges && !connection->checkUser(name, fingerprint)) {
      try {
        KQStringBuffer id;
        // One transaction ID serves both transactions of the exchange.
        TransactionFactory::createTransactionID("AUTH", TransactionFactory::takeTransactionNumber(), id);
        KQTransactionContext context(id.toStringConst());
        std::shared_ptr<TransactionFactory> factory = TransactionFactory::GetInstance();
        std::unique_ptr<ZADAuthNegotiateTransaction> negotiation(
            factory->createAuthNegotiateTransaction(connection, cluster, context, &id));
        negotiation->init(KQStringBuffer(kAuthScheme), KQStringBuffer(kAuthProtocols));
        negotiation->run();
        KQStringBuffer protocol;
        // The protocol chosen by the negotiation is what the challenge-response is initialised
        // with.
        negotiation->GetProtocol(protocol);
        std::unique_ptr<ZADAuthCRTransaction> challenge(
            factory->createAuthCRTransaction(connection, cluster, context, &id));
        challenge->init(name, secret.data(), secret.length(), protocol);
        challenge->run();
      } catch (KQNetworkException&) {
        throw;
      } catch (KQException& e) {
        throwAuthFailure(e, "KQConnection::authenticate");
      }
    }
    // The connection is recorded under the name and fingerprint actually used, or as anonymous
    // with empty values.
    if (exchanges) {
      ConnectionManager::GetInstance()->setAuthenticatedUser(connection, name, fingerprint);
    } else {
      ConnectionManager::GetInstance()->setAuthenticatedUser(connection, KQStringBuffer(), KQSecretFingerprint());
    }
  } catch (KQNetworkException&) {
    throw;
  } catch (KQException& e) {
    throwAuthFailure(e, "Cluster.authenticate");
  }
}
