// Pool families' base: the pool-server version field and the replica
// addresses of probe and pool-information replies.
#include "PoolPacket.h"

#include <memory>

#include "KQAddress.h"
#include "KQAddressArray.h"
#include "KQBasicStringBuffer.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"

namespace {

// Replica addresses are queued without a credential reference.
const long kNoReference = 0;

using StringArray = std::unique_ptr<KQBasicStringBuffer[]>;

void addReplica(const KQBasicStringBuffer& text, KQAddressArray& addresses) {
  try {
    KQAddress address(text.toStringConst(), KQAddress::kInternetAddress);
    if (address.isAddressStringSupported()) {
      addresses.pushAddress(address, kNoReference, true, KQAddress::kInternetAddress);
    }
  } catch (KQException&) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::POOL, "Ignoring bad replica: '%s'",
                   KQStringConversion::removePercent(text.toStringConst()));
  }
}

}  // namespace

PoolPacket::PoolPacket(const KQBasicStringBuffer* transactionId) : NetworkPacket(transactionId) {
  store(kPoolServerVersionCode, kPoolServerVersion);
}

PoolPacket::~PoolPacket() {}

void PoolPacket::GetReplica(short arrayCode, short textCode, KQAddressArray& addresses) {
  StringArray replicas;
  int count = 0;
  bool haveArray = false;
  try {
    if (GetExists(arrayCode)) {
      replicas.reset(GetStrArray(arrayCode, count));
      haveArray = true;
    }
  } catch (KQException&) {
    // An unreadable array counts as absent: the text form is read instead.
  }
  if (haveArray) {
    for (int i = 0; i < count; ++i) {
      if (!replicas[i].isEmpty()) {
        addReplica(replicas[i], addresses);
      }
    }
    return;
  }
  KQStringBuffer text;
  GetString(textCode, text);
  if (!text.isEmpty()) {
    addresses.storeAllAddresses(text, kNoReference, true);
  }
}
