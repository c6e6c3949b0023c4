#include "ConnectionManager.h"

#include <memory>

#include "KQDatagramSocket.h"
#include "KQException.h"
#include "KQReplaceableSingleton.h"
#include "KQStreamSocket.h"

namespace {

KQReplaceableSingleton<ConnectionManager> sConnectionManager;

// Opens a new connection to address; a failure deletes it and passes on.
KQConnection* opened(KQConnection* fresh, const KQAddress& address) {
  std::unique_ptr<KQConnection> connection(fresh);
  connection->open(address);
  return connection.release();
}

}  // namespace

ConnectionManager::ConnectionManager()
    : mMaxConnections(kDefaultMaxConnections), mIdleCloseSeconds(kDefaultIdleCloseSeconds) {}

ConnectionManager::~ConnectionManager() {}

std::shared_ptr<ConnectionManager> ConnectionManager::GetInstance() { return sConnectionManager.get(); }

void ConnectionManager::SetInstance(ConnectionManager* manager) { sConnectionManager.replace(manager); }

// The manager pools no connections yet: there is nothing to close.
void ConnectionManager::closeConnections(const KQAddress&, KQStringBuffer&, bool) {}

KQConnection* ConnectionManager::selectZADStreamConnection(const KQAddress& address, KQStringBuffer&) {
  KQConnection* connection = opened(KQStreamSocket::createNEWInstance(), address);
  connection->lock();
  return connection;
}

KQConnection* ConnectionManager::createStreamConnection(const KQAddress& address) {
  return opened(KQStreamSocket::createNEWInstance(), address);
}

KQConnection* ConnectionManager::createDoDEStreamConnection(const KQAddress& address) {
  std::unique_ptr<KQConnection> connection(KQStreamSocket::createNEWInstance());
  connection->setTimeout(kDoDETimeoutMillis);
  connection->open(address);
  return connection.release();
}

KQConnection* ConnectionManager::createDatagramConnection(const KQAddress& address) {
  return opened(KQDatagramSocket::createNEWInstance(), address);
}

void ConnectionManager::returnConnection(KQConnection* connection) { delete connection; }

void ConnectionManager::resetConnection(KQConnection* connection) {
  KQAddress address;
  connection->getAddress(address);
  if (connection->isOpen()) {
    connection->close();
  }
  connection->open(address);
  KQStringBuffer nobody;
  connection->setAuthenticatedUser(nobody);
}

void ConnectionManager::setAuthenticatedUser(KQConnection* connection, KQStringBuffer& user) {
  connection->setAuthenticatedUser(user);
}

StConnectionReturner::~StConnectionReturner() {
  try {
    ConnectionManager::GetInstance()->returnConnection(mConnection);
  } catch (...) {
    // A connection that cannot be handed back is left to the manager.
  }
}

void StConnectionReturner::set(KQConnection* connection) {
  if (mConnection != nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "StCpmmectopmReturner object already initialized");
  }
  mConnection = connection;
}
