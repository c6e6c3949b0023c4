// Debug lines of the profile and compliance packet constructors.
#include "ServicePacketLog.h"

#include "KQBasicStringBuffer.h"
#include "KQLogging.h"

namespace servicepacket {

void logCreatedCall(const char* name, const KQBasicStringBuffer* transactionId) {
  if (transactionId != nullptr) {
    KQLogging::Debug(KQLogging::TRANSACTION, "%s(%s)", name, transactionId->toStringConst());
  } else {
    KQLogging::Debug(KQLogging::TRANSACTION, "%s()", name);
  }
}

}  // namespace servicepacket
