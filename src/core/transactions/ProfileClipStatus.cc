/*
 * Checks a profile-clip reply: checkControl raises for the statuses it knows, and any other
 * nonzero status fails here.
 */
#include "ProfileClipStatus.h"

#include "KQException.h"

namespace {

const int kProfileStatusOK = 0;

}  // namespace

void checkProfileClipStatus(AppProfilePacket& reply) {
  const int status = reply.GetControl();
  reply.checkControl(status);
  if (status != kProfileStatusOK) {
    KQServerErrorException failure(status);
    failure.SetMessage("Unknown profile clip status %d", status);
    KQ_THROW_LOGGED(failure);
  }
}
