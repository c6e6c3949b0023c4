// The credential side of Cluster: the profile name and secret every
// connection to the cluster authenticates with, and the comparison of two
// cluster entries by nodes and credentials.
#include "Cluster.h"

#include "ConnectionManager.h"
#include "KQConnection.h"
#include "KQException.h"
#include "StCriticalSection.h"
#include "kqos.h"

long Cluster::getCPXRef() const { return mCPXRef == 0 ? -1 : mCPXRef; }

bool Cluster::isCredStatusComplete(KQAddress&) const { return isCredStatusComplete(); }

KQStringBuffer Cluster::getProfileName() const {
  StCriticalSection guard(&mNameMutex);
  return mProfileName;
}

void Cluster::getProfileName(KQBasicStringBuffer& name) const {
  KQStringBuffer copy = getProfileName();
  name.strcpy(copy.isEmpty() ? kAnonymousProfile : copy.toStringConst());
}

void Cluster::getProfileName(KQAddress&, KQBasicStringBuffer& name) const { getProfileName(name); }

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

void Cluster::setProfileSecret(const char* secret) {
  if (secret == nullptr) {
    return;
  }
  StCriticalSection guard(&mSecretMutex);
  mProfileSecret.assign(secret, static_cast<int>(kq_strlen(secret)));
}

void Cluster::updateNameSecret(const char* profileName, const char* profileSecret) {
  setProfileSecret(profileSecret);
  setProfileName(profileName);
}

void Cluster::getProfileSecret(KQAddress&, KQProfileSecret& copy) const {
  StCriticalSection guard(&mSecretMutex);
  copy = mProfileSecret;
}

bool Cluster::compareProfileSecret(const unsigned char* secret, int length) const {
  StCriticalSection guard(&mSecretMutex);
  return mProfileSecret.equals(secret, length);
}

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

void Cluster::authenticate(KQConnection* connection, Cluster* cluster) {
  KQStringBuffer name = cluster->getProfileName();
  KQProfileSecret secret;
  KQAddress unused;
  cluster->getProfileSecret(unused, secret);
  if (!secret.isEmpty() && !connection->checkUser(name)) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "Cluster::authenticate() NOT IMPLEMENTED");
  }
  ConnectionManager::GetInstance()->setAuthenticatedUser(connection, name);
}
