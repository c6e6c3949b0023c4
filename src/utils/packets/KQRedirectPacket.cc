// The holder of a redirect's cluster id and address list.
#include "KQRedirectPacket.h"

#include "StCriticalSection.h"

KQRedirectPacket::KQRedirectPacket() : mMutex(), mClusterId(), mIpList() {}

// A copy gets a fresh mutex of its own and takes only the two strings. Assignment below likewise
// leaves each object's mutex alone.
KQRedirectPacket::KQRedirectPacket(const KQRedirectPacket& other)
    : mMutex(), mClusterId(other.mClusterId), mIpList(other.mIpList) {}

KQRedirectPacket& KQRedirectPacket::operator=(const KQRedirectPacket& other) {
  if (this != &other) {
    mClusterId = other.mClusterId;
    mIpList = other.mIpList;
  }
  return *this;
}

KQRedirectPacket::~KQRedirectPacket() {}

void KQRedirectPacket::clear() {
  mClusterId.clear();
  mIpList.clear();
}

bool KQRedirectPacket::isEmpty() const { return mClusterId.isEmpty() && mIpList.isEmpty(); }

// A null argument leaves that half unchanged, so the id and the list can be set in separate calls.
// The guard holds the mutex until return.
void KQRedirectPacket::setClusterIdAndOrIpList(const char* clusterId, const char* ipList) {
  StCriticalSection guard(&mMutex);
  if (clusterId != nullptr) {
    mClusterId.strcpy(clusterId);
  }
  if (ipList != nullptr) {
    mIpList.strcpy(ipList);
  }
}

// out is cleared before the copy, so an empty id leaves out empty rather than keeping its old
// text.
void KQRedirectPacket::getClusterID(KQStringBuffer& out) {
  StCriticalSection guard(&mMutex);
  out.clear();
  out.strcpy(mClusterId);
}

void KQRedirectPacket::getIpList(KQStringBuffer& out) {
  StCriticalSection guard(&mMutex);
  out.clear();
  out.strcpy(mIpList);
}

// "Set" means non-empty: an id stored as empty text reads as not set.
bool KQRedirectPacket::isIdSet() {
  StCriticalSection guard(&mMutex);
  return !mClusterId.isEmpty();
}

bool KQRedirectPacket::isIpListSet() {
  StCriticalSection guard(&mMutex);
  return !mIpList.isEmpty();
}
