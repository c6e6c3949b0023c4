/*
 * StKQClip: a clip opened or created through KQAPI_Access, closed through it
 * when the guard ends, on every path. The close of a guard never throws: a
 * refusal (the clip still has open tags, or the core fails) is logged at
 * error level and the clip stays open, so that the failure of the operation
 * in progress, if any, is the one reported.
 *
 * Ownership: the guard owns the clip from construction (a null clip is
 * allowed and closes nothing) until release(), which hands it back.
 *
 * Thread-safety: none of its own; one thread uses a guard.
 */
#ifndef STKQCLIP_H
#define STKQCLIP_H

#include "KQAPI_Access.h"
#include "KQException.h"
#include "KQLogging.h"
#include "VIM_Exception.h"

class StKQClip {
 public:
  explicit StKQClip(KQClip* clip) noexcept : mClip(clip) {}
  ~StKQClip() {
    if (mClip == nullptr) return;
    try {
      KQAPI_Access::KQClip_Close(mClip);
    } catch (const VIM_Exception& e) {
      try {
        KQLogging::Log(KQLogging::LEVEL_ERROR, KQLogging::APP, "[StKQClip] The clip %p was not closed (status %d)",
                       static_cast<void*>(mClip), e.getStatus());
      } catch (const KQException&) {
        // Nothing is left to tell the caller through.
      }
    }
  }

  KQClip* get() const noexcept { return mClip; }
  // The clip, which the caller now closes; the guard holds none.
  KQClip* release() noexcept {
    KQClip* clip = mClip;
    mClip = nullptr;
    return clip;
  }

  StKQClip(const StKQClip&) = delete;
  StKQClip& operator=(const StKQClip&) = delete;

 private:
  KQClip* mClip;
};

#endif
