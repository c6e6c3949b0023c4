// Per-thread mark of a thread running inside the logger.
#include "StLoggerReentry.h"

namespace {

thread_local bool tInsideLogger = false;

}  // namespace

StLoggerReentry::StLoggerReentry() : mWasActive(tInsideLogger) { tInsideLogger = true; }

StLoggerReentry::~StLoggerReentry() { tInsideLogger = mWasActive; }

bool StLoggerReentry::isActive() { return tInsideLogger; }
