/*
 * KQEventRegistration: one registration for all events of a monitor's
 * cluster. It holds the caller's output stream, a random registration id,
 * the event transaction that the cluster layer stores in it, and the
 * handle of that transaction's dispatcher thread. Made by
 * KQMonitor::RegisterForAllEvents; Close() unregisters, stops and joins the
 * thread, deletes the transaction and the registration.
 *
 * Ownership: owned by the caller of RegisterForAllEvents until Close(); the
 * monitor and the stream are not owned (both must outlive it); the
 * transaction is.
 *
 * Thread-safety: once the thread runs, the stream is written only by it;
 * Close() is called once, by the owner.
 */
#ifndef KQEVENTREGISTRATION_H
#define KQEVENTREGISTRATION_H

#include "KQCoreExport.h"
#include "KQStringBuffer.h"
#include "kq_threads.h"

class KQBasicGenericStream;
class KQMonitor;
class MonitorEventTransaction;

class KQCORE_API KQEventRegistration {
public:
  // The registration id: a dummy content address (kRegistrationIdSize).
  static constexpr int kRegistrationIdSize = 65;

  KQEventRegistration(KQMonitor* monitor, KQBasicGenericStream* stream);
  // Stops and joins a thread still running and deletes the transaction;
  // the monitor's count is Close's business.
  ~KQEventRegistration();

  // Unregisters, stops the thread and waits for it to end, deletes the
  // transaction, counts the registration off its monitor and deletes this
  // registration. Failures get the trace "KQEventRegistration.Close".
  void Close();

  KQMonitor* getMonitor() const { return mMonitor; }
  KQBasicGenericStream* getStream() const { return mStream; }
  const KQStringBuffer& getRegistrationID() const { return mRegistrationID; }
  // Takes the transaction (set by the cluster layer once it runs).
  void setTransaction(MonitorEventTransaction* transaction) { mTransaction = transaction; }
  MonitorEventTransaction* getTransaction() const { return mTransaction; }
  // Where the transaction starts its thread, and the record that it did.
  kq_thread_t* threadHandle() { return &mThread; }
  void setThreadCreated() { mThreadCreated = true; }

  KQEventRegistration(const KQEventRegistration&) = delete;
  KQEventRegistration& operator=(const KQEventRegistration&) = delete;

private:
  // Stops and joins the thread (when there is one) and deletes the
  // transaction.
  void endTransaction();

  KQMonitor* mMonitor;
  KQBasicGenericStream* mStream;
  KQStringBuffer mRegistrationID;
  kq_thread_t mThread;
  bool mThreadCreated;
  MonitorEventTransaction* mTransaction;
};

#endif
