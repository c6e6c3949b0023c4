/*
 * Out-of-line helpers of the entry frame. The begin and end pair forward to the access layer, and
 * the two log helpers test the level before formatting. A component that is not logged therefore
 * costs one check and no formatting.
 */
#include "VIM_EntryFrame.h"

#include "KQAPI_Access.h"
#include "KQLogging.h"

void vimBeginEntry() noexcept { KQAPI_Access::beginEntry(); }

void vimEndEntry(int status) noexcept { KQAPI_Access::endEntryWithStatus(status); }

void vimLogEntryLine(const char* name) {
  if (KQLogging::isDebugLogging(KQLogging::LEVEL_LOG, KQLogging::API)) {
    KQLogging::Log(KQLogging::LEVEL_LOG, KQLogging::API, "[VIM API] %s", name);
  }
}

void vimLogUnexpectedFailure(const char* name, const char* description, int codeOrZero) {
  try {
    if (!KQLogging::isDebugLogging(KQLogging::LEVEL_ERROR, KQLogging::APP)) {
      return;
    }
    // A code of 0 means there is none, so the shorter format leaves it out rather than printing 0.
    if (codeOrZero != 0) {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[VIM API] %s: unexpected failure (%s %d)", name,
                     description, codeOrZero);
    } else {
      KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[VIM API] %s: unexpected failure (%s)", name,
                     description);
    }
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // The failure is already being reported as a status; a log line that
    // cannot be written is dropped.
  }
}
