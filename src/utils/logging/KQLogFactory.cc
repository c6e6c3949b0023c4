// The log writer factory and the polling of the log state file.
#include "KQLogFactory.h"

#include <errno.h>

#include "KQException.h"
#include "KQLogTab.h"
#include "KQLogXML.h"
#include "KQLoggingState.h"
#include "StLoggerReentry.h"
#include "StMalloc.h"
#include "kqos.h"

namespace {

// The name a writer opens for these options.
const char* fileNameOf(const _logOptions& options) {
  if (options.newLogFileName != nullptr && *options.newLogFileName != '\0') {
    return options.newLogFileName;
  }
  return options.logPath;
}

bool samePath(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) {
    return a == b;
  }
  return kq_strcmp(a, b) == 0;
}

// Reloads state from its own state file. The path is copied first: loading
// releases the state's paths.
void reloadFromStateFile(KQLoggingState* state) {
  StMalloc path(kq_strdup(state->getLogStatePath()));
  if (path.Get() == nullptr) {
    KQOutOfMemException failure(ENOMEM);
    throw failure;
  }
  state->loadFile(static_cast<const char*>(path.Get()));
}

bool hasStatePath(KQLoggingState* state) {
  const char* path = state->getLogStatePath();
  return path != nullptr && *path != '\0';
}

}  // namespace

KQLogBasic* KQLogFactory::mLogBasic = nullptr;
int (*KQLogFactory::mAppCallback)(char*) = nullptr;

KQLogFactory::KQLogFactory() : mLogState(nullptr) {
  // Built while the library loads: whatever reading the options logs must
  // not reach the facade, which is not ready yet.
  StLoggerReentry loading;
  mLogState = new KQLoggingState();
}

KQLogFactory::~KQLogFactory() {
  CloseLog();
  delete mLogState;
}

KQLogBasic* KQLogFactory::CreateLogTab(KQLoggingState* state) {
  try {
    return new KQLogTab(state);
  } catch (const KQException&) {
    return nullptr;
  }
}

KQLogBasic* KQLogFactory::CreateLogXML(KQLoggingState* state) {
  try {
    return new KQLogXML(state);
  } catch (const KQException&) {
    return nullptr;
  }
}

KQLogBasic* KQLogFactory::createWriter() {
  switch (mLogState->getFormat()) {
    case KQLogging::FORMAT_XML:
      return CreateLogXML(mLogState);
    case KQLogging::FORMAT_TAB:
      return CreateLogTab(mLogState);
    default:
      return nullptr;
  }
}

bool KQLogFactory::isAppCallbackMode() const { return mAppCallback != nullptr && !mLogState->getDisableCallback(); }

KQLogBasic* KQLogFactory::GetInstance(unsigned char loadStateFile) {
  if (mLogBasic != nullptr) {
    return mLogBasic;
  }
  if (loadStateFile && hasStatePath(mLogState)) {
    try {
      reloadFromStateFile(mLogState);
    } catch (const KQException&) {
    }
  }
  if (mLogState->isEnabled() || isAppCallbackMode()) {
    mLogBasic = createWriter();
  }
  return mLogBasic;
}

void KQLogFactory::applyOptions(KQLoggingState* state) {
  CloseLog();
  if (state != mLogState) {
    mLogState->setLogOptions(state->getLogOptions());
  }
  if (mLogState->isEnabled() || isAppCallbackMode()) {
    mLogBasic = createWriter();
  }
}

void KQLogFactory::pollLogStateFile(KQLogging::LoggingState& state) {
  if (!hasStatePath(mLogState)) {
    return;
  }
  try {
    reloadFromStateFile(mLogState);
    if (!mLogState->isEnabled() && !isAppCallbackMode()) {
      if (mLogBasic != nullptr) {
        CloseLog();
        state = KQLogging::LOGGING_OFF;
      }
      return;
    }
    if (mLogBasic != nullptr) {
      // Compared with the name the writer opened, so that a new log file
      // name does not make every poll reopen the file.
      if (!samePath(fileNameOf(mLogState->getLogOptions()), mLogBasic->getPath())) {
        applyOptions(mLogState);
      } else {
        mLogBasic->update(mLogState->getLogOptions());
      }
      state = KQLogging::LOGGING_ON;
    } else {
      state = GetInstance(0) != nullptr ? KQLogging::LOGGING_ON : KQLogging::LOGGING_OFF;
    }
  } catch (const KQException&) {
  }
}

void KQLogFactory::UpdateConfig() {
  if (mLogBasic == nullptr) {
    return;
  }
  _logOptions options;
  KQLogging::GetEnvVarOptions(options);
  StMalloc newLogFileName(options.newLogFileName);
  mLogBasic->update(options);
}

void KQLogFactory::CloseLog() {
  delete mLogBasic;
  mLogBasic = nullptr;
}
