// Scoped lock around OS services that are not reentrant.
#include "StProtectKQOS.h"

KQMutex StProtectKQOS::sKQOSMutex;

StProtectKQOS::StProtectKQOS() { sKQOSMutex.lock(); }

StProtectKQOS::~StProtectKQOS() {
  try {
    sKQOSMutex.unlock();
  } catch (...) {
    // See StCriticalSection: nothing a destructor could report.
  }
}
