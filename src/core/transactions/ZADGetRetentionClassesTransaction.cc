/*
 * Sends one retention-classes request, then receives replies in a loop. readClasses adds each
 * reply's name and period pairs to a local map, which is adopted into mClasses only after the
 * last-reply status. A failure leaves mClasses unchanged.
 */
#include "ZADGetRetentionClassesTransaction.h"

#include <errno.h>

#include <memory>

#include "CompliancePacket.h"
#include "KQException.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"

namespace {

// Lets unique_ptr free the period array through KQSmartPacket::deleteLongArray, so it is released
// on every exit path.
struct LongArrayRelease {
  void operator()(KQLong* values) const { KQSmartPacket::deleteLongArray(values); }
};

}  // namespace

ZADGetRetentionClassesTransaction::ZADGetRetentionClassesTransaction(Cluster* cluster,
                                                                     KQTransactionContext& /*context*/,
                                                                     KQBasicStringBuffer* transactionId,
                                                                     AccessNode* node)
    : ClusterTransaction(kOpSmallRequest, cluster, transactionId, node, 1) {}

ZADGetRetentionClassesTransaction::~ZADGetRetentionClassesTransaction() {}

void ZADGetRetentionClassesTransaction::run() {
  try {
    ComplianceGetRetentionClassesRequest request(&mTransactionID);
    request.send(*mConnection);
    KQHashMap received;
    for (int replies = 0;; ++replies) {
      // Replies 0 to 999 are read. When the counter reaches 1000, the transaction throws instead
      // of receiving again.
      if (replies == kMaxReplies) {
        KQPacketDataException failure(0);
        failure.SetMessage("more than %d retention-class replies", kMaxReplies);
        KQ_THROW_LOGGED(failure);
      }
      ComplianceGetRetentionClassesReply reply(&mTransactionID);
      reply.receive(*mConnection);
      const int status = reply.GetControl();
      // The ending status is not passed to checkControl. Every other status goes through that
      // check, which may throw.
      if (status != kLastReplyStatus) {
        reply.checkControl(status);
      }
      readClasses(reply, received);
      // The last reply's classes are read before the loop ends.
      if (status == kLastReplyStatus) {
        break;
      }
    }
    mClasses = received;
  } catch (KQException& e) {
    traceRun(e, "ZADGetRetentionClassesTransaction");
    throw;
  }
}

// Both arrays are owned by unique_ptr, so they are freed even when a throw follows. A count
// mismatch throws before any class is added. For example, names ["A", "B"] with periods [86400, 0]
// add A → "86400" and B → "0".
void ZADGetRetentionClassesTransaction::readClasses(NetworkPacket& reply, KQHashMap& received) {
  int nameCount = 0;
  std::unique_ptr<KQBasicStringBuffer[]> names(
      reply.GetStrArray(CompliancePacket::kRetentionClassNamesCode, nameCount));
  int periodCount = 0;
  std::unique_ptr<KQLong, LongArrayRelease> periods(
      reply.GetLongArray(CompliancePacket::kRetentionClassValuesCode, periodCount));
  if (nameCount != periodCount) {
    KQPacketDataException failure(0);
    KQ_THROW_LOGGED(failure);
  }
  for (int i = 0; i < nameCount; ++i) {
    char period[KQStringConversion::kKQLongTextSize];
    KQStringConversion::KQLongToString(periods.get()[i], period);
    // A negative result from put is reported as out of memory.
    if (received.put(names[i].toStringConst(), period) < 0) {
      KQOutOfMemException failure(ENOMEM);
      KQ_THROW_LOGGED(failure);
    }
  }
}
