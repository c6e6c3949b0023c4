#include "ConnectionManager.h"

#include "KQReplaceableSingleton.h"

namespace {

KQReplaceableSingleton<ConnectionManager> sConnectionManager;

}  // namespace

ConnectionManager::ConnectionManager() : mMaxConnections(kDefaultMaxConnections) {}

ConnectionManager::~ConnectionManager() {}

std::shared_ptr<ConnectionManager> ConnectionManager::GetInstance() { return sConnectionManager.get(); }

void ConnectionManager::SetInstance(ConnectionManager* manager) { sConnectionManager.replace(manager); }

// The manager pools no connections yet: there is nothing to close.
void ConnectionManager::closeConnections(const KQAddress&, KQStringBuffer&, bool) {}
