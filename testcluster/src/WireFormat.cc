#include "testcluster/WireFormat.h"

namespace testcluster {

// Maps a message id to the code of the field that carries its request type: five message kinds
// share kFieldZadOpcode, four have their own field, and any other id gives -1.
int16_t requestTypeField(int32_t messageId) {
  switch (messageId) {
    case kMsgPoolClient:
    case kMsgZad:
    case kMsgQuery:
    case kMsgCompliance:
    case kMsgAppProfile:
      return kFieldZadOpcode;
    case kMsgProbe:
      return kFieldProbeOpcode;
    case kMsgMonitor:
      return kFieldMonitorOpcode;
    case kMsgAuthNegotiation:
      return kFieldAuthNegOpcode;
    case kMsgAuthChallenge:
      return kFieldAuthCrOpcode;
    default:
      return -1;
  }
}

}  // namespace testcluster
