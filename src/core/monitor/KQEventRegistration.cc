#include "KQEventRegistration.h"

#include "KQException.h"
#include "KQMD5_Router.h"
#include "KQMonitor.h"
#include "MonitorEventTransaction.h"

KQEventRegistration::KQEventRegistration(KQMonitor* monitor, KQBasicGenericStream* stream)
    : mMonitor(monitor), mStream(stream), mThread(), mThreadCreated(false), mTransaction(nullptr) {
  char id[kRegistrationIdSize] = {0};
  KQMD5_Router::makeDummy(id, sizeof id, 0, nullptr);
  mRegistrationID.strcpy(id);
}

KQEventRegistration::~KQEventRegistration() { endTransaction(); }

void KQEventRegistration::endTransaction() {
  if (mTransaction != nullptr) {
    mTransaction->stop();
  }
  // The thread uses the transaction and this registration until it ends:
  // both live until it is joined. Its loops end within a receive time-out
  // once stopped.
  if (mThreadCreated) {
    kq_thread_join(mThread, 0, nullptr);
    mThreadCreated = false;
  }
  delete mTransaction;
  mTransaction = nullptr;
}

void KQEventRegistration::Close() {
  try {
    if (mTransaction != nullptr) {
      // A cluster ends the event stream when it is unregistered, which
      // wakes the thread before its receive time-out.
      mTransaction->SendUnregister();
    }
    endTransaction();
    mMonitor->registrationClosed();
  } catch (KQException& e) {
    e.addTrace("KQEventRegistration.Close");
    throw;
  }
  delete this;
}
