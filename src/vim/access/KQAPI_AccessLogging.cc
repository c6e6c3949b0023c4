/*
 * Starts and stops core logging through the intercept router, and reads the core's logging
 * defaults. Each public call runs its body inside Frame::converted and puts each core call inside
 * Frame::checked. Start and Stop first stop any running log, inside Frame::withOptions. A core log
 * state lives for a single call through StAccessLogState, which deletes it on every exit path.
 * Start and GetDefaults delete that state explicitly as their last step, so a failing deletion is
 * reported on the normal path.
 */
#include "KQAPI_AccessFrame.h"
#include "KQAPI_AccessUnits.h"
#include "KQException.h"
#include "KQLogging.h"
#include "VIM_Intercept_Router.h"
#include "kq_os.h"

namespace {

using Frame = KQAPI_AccessFrame;

// A core log state made for one operation, deleted when the operation ends
// whichever way it ends. A failure of the deletion after another failure is
// dropped: the first failure is the one reported.
class StAccessLogState {
 public:
  // The state is created through Frame::checked, so a failed creation throws out of the
  // constructor and no destructor runs for this object.
  StAccessLogState() : mState(Frame::checked([] { return VIM_Intercept_Router::KQLogging_CreateLogState(); })) {}
  ~StAccessLogState() {
    // Null after deleteChecked, which keeps the state from being deleted twice.
    if (mState == nullptr) return;
    try {
      VIM_Intercept_Router::KQLogState_Delete(mState);
    } catch (KQException&) {
    }
  }
  KQLoggingState* get() const { return mState; }
  // Deletes the state now, checked like every call.
  void deleteChecked() {
    KQLoggingState* state = mState;
    // Cleared before the checked delete, so if that delete throws, the destructor finds null and
    // does not try again.
    mState = nullptr;
    Frame::checked([&] { VIM_Intercept_Router::KQLogState_Delete(state); });
  }

  // Two copies would hold one pointer and each would delete it.
  StAccessLogState(const StAccessLogState&) = delete;
  StAccessLogState& operator=(const StAccessLogState&) = delete;

 private:
  KQLoggingState* mState;
};

}  // namespace

void KQAPI_Access::KQLogging_Start(KQLogLevel level, KQLogLevel verbosity, char* path) {
  // For a non-positive level or verbosity, or a null or empty path, the call returns without
  // logging or stopping anything.
  if (level <= 0 || verbosity <= 0 || path == nullptr || path[0] == '\0') return;
  Frame::converted([&] {
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQLogging_Start(%i,%i,'%s')",
                     static_cast<int>(level), static_cast<int>(verbosity), path);
    }
    Frame::withOptions([] { Frame::checked([] { VIM_Intercept_Router::KQLogging_Stop(); }); });
    StAccessLogState state;
    const int filter = KQAPI_AccessUnits::logFilterForVerbosity(verbosity);
    // If any setter or the start throws, the destructor deletes the state and drops a second
    // failure.
    Frame::checked([&] { VIM_Intercept_Router::KQLogState_SetLogLevel(state.get(), level); });
    Frame::checked([&] { VIM_Intercept_Router::KQLogState_SetLogFilter(state.get(), filter); });
    Frame::checked([&] { VIM_Intercept_Router::KQLogState_SetLogPath(state.get(), path); });
    Frame::checked([&] { VIM_Intercept_Router::KQLogging_Start(state.get()); });
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] KQLogging_Start(%i,%i,'%s') executed",
                     static_cast<int>(level), static_cast<int>(verbosity), path);
    }
    // Deleted explicitly once logging has started, so a deletion failure reaches the caller
    // instead of being dropped in the destructor.
    state.deleteChecked();
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQLogging_Start");
    }
  });
}

void KQAPI_Access::KQLogging_Stop() {
  Frame::converted([] {
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] Start KQLogging_Stop");
    }
    Frame::withOptions([] { Frame::checked([] { VIM_Intercept_Router::KQLogging_Stop(); }); });
    Frame::checked([] { VIM_Intercept_Router::KQLogging_RegisterCallback(nullptr); });
    if (Frame::apiLogOn()) {
      KQLogging::Log(Frame::kLineLevel, Frame::kLineComponent, "[KQAPI_Access] End KQLogging_Stop");
    }
  });
}

// A default path longer than the caller's buffer is no usable default: a cut
// path would name another file. The caller then keeps its own defaults.
void KQAPI_Access::KQLogging_GetDefaults(char (&path)[kLogPathSize], long long& level, long long& verbosity) {
  // Outputs are cleared before any core call, so a failure, a null default path or a path that
  // does not fit leaves an empty path and zero level and verbosity.
  path[0] = '\0';
  level = 0;
  verbosity = 0;
  Frame::converted([&] {
    StAccessLogState state;
    const char* defaultPath =
        Frame::checked([&] { return VIM_Intercept_Router::KQLogState_GetLogPath(state.get()); });
    if (defaultPath != nullptr) {
      // Level and verbosity are read only after the whole path has fitted, so the three outputs
      // are all filled together or all left cleared.
      if (KQAPI_AccessUnits::copyWhole(path, sizeof(path), defaultPath)) {
        level = Frame::checked([&] { return VIM_Intercept_Router::KQLogState_GetLogLevel(state.get()); });
        const int filter = Frame::checked([&] { return VIM_Intercept_Router::KQLogState_GetLogFilter(state.get()); });
        verbosity = KQAPI_AccessUnits::verbosityForLogFilter(filter);
      } else if (KQLogging::isDebugLogging(KQLogging::LEVEL_ERROR, KQLogging::APP)) {
        KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP,
                       "[KQAPI_Access] Default log path too long (%d bytes); ignored",
                       static_cast<int>(kq_strlen(defaultPath)));
      }
    }
    state.deleteChecked();
  });
}
