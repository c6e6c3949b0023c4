/*
 * The status check of the profile-clip replies. The packet family fails the
 * statuses it knows (1 not allowed, 2 no profile clip, 3 not written, 4 bad
 * parameter) and lets every other one pass; a status the client does not
 * know is no success either, so only 0 is taken as one.
 *
 * Thread-safety: works on the caller's packet only.
 */
#ifndef PROFILECLIPSTATUS_H
#define PROFILECLIPSTATUS_H

#include "AppProfilePacket.h"

// Returns for status 0; raises the family's exception for the statuses it
// knows, else KQServerErrorException with the status as system error.
void checkProfileClipStatus(AppProfilePacket& reply);

#endif
