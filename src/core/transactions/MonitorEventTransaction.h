/*
 * MonitorEventTransaction: registers for a cluster's events and delivers
 * them on a dispatcher thread. run() makes the opening exchange (open,
 * accept, event registration, first answer) and starts the thread; the
 * thread hands each event's XML text to the registration's stream, sends
 * keep-alives before the cluster's idle time-out, moves to another access
 * node when the connection fails, and writes a degradation alert into the
 * stream when that fails. Made by TransactionFactory; owned by the
 * KQEventRegistration that the cluster layer stores it in, which stops and
 * joins the thread before deleting it.
 *
 * Time: keep-alives are timed on the core's clock (KQCoreClock), in whole
 * seconds. The thread waits for a packet at most the receive time-out and
 * pauses the reconnect pause between failed reconnects, in slices that
 * notice a stop; both are process-wide settings (defaults 2000 and 1000 ms)
 * that tests set short. A connection the peer closed counts as failed at
 * once; a silence only while a keep-alive is unanswered.
 *
 * Ownership: the connection is shared between the thread and SendUnregister
 * and handed back to the connection manager when the last of them lets go.
 * The registration, the access node and the cluster are not owned.
 *
 * Thread-safety: run() is called by the registering thread, then (after a
 * reconnect) by the dispatcher thread only. stop(), SendUnregister() and the
 * getters may be called from any thread. mConnectionMutex guards mShared
 * and is never held across a network wait; mSendMutex serialises the
 * sends of keep-alives and of the unregister, so that their bytes never
 * interleave (it is held for the send of one small packet).
 */
#ifndef MONITOREVENTTRANSACTION_H
#define MONITOREVENTTRANSACTION_H

#include <atomic>
#include <memory>

#include "ClusterTransaction.h"
#include "KQCoreExport.h"
#include "KQLong.h"
#include "KQMutex.h"
#include "KQTransactionContext.h"

class AccessNode;
class Cluster;
class KQBasicStringBuffer;
class KQConnection;
class KQEventRegistration;
class KQException;

class KQCORE_API MonitorEventTransaction : public ClusterTransaction {
public:
  // Keep-alive period until the cluster's idle time-out is known, and the
  // idle time-out assumed when the open accept reports none (ms).
  static constexpr int kInitialKeepAliveSeconds = 200;
  static constexpr int kDefaultIdleTimeoutMillis = 200000;
  // The idle time-out in ms divided by this gives the period in seconds:
  // keep-alives go out at about 91% of it.
  static constexpr int kKeepAliveDivisor = 1100;
  static constexpr int kDefaultReceiveTimeoutMillis = 2000;
  static constexpr int kDefaultReconnectPauseMillis = 1000;
  // A pause is slept in slices of at most this, so that a stop ends it.
  static constexpr int kPauseSliceMillis = 50;
  // Bytes of the system id kept from event packets (with terminator) and of
  // a degradation alert.
  static constexpr int kSystemIdSize = 128;
  static constexpr int kAlertSize = 2048;

  // Process-wide settings, read at each use; values below 1 are taken as 1.
  static void SetReceiveTimeoutMillis(int millis);
  static int GetReceiveTimeoutMillis();
  static void SetReconnectPauseMillis(int millis);
  static int GetReconnectPauseMillis();

  MonitorEventTransaction(Cluster* cluster, KQTransactionContext& context, KQBasicStringBuffer* transactionId,
                          AccessNode* node);
  ~MonitorEventTransaction() override;

  // Records the registration and the node; running, keep-alive period 200.
  void init(AccessNode* node, KQEventRegistration* registration);
  void run() override;
  // Sends the unregister on the current connection (none: nothing); a
  // failure is logged and dropped.
  void SendUnregister();
  // Clears the running flag: the thread ends within a receive time-out.
  void stop();
  bool isRunning() const { return mRunning.load(); }
  bool isStopped() const { return mStopped.load(); }
  int getKeepAlivePeriod() const { return mPeriod.load(); }
  // The thread body; arg is the transaction.
  static void event_dispatcher_thread(void* arg);

  // The degradation alert for the failure into out (kAlertSize bytes).
  static void formatAlert(const char* systemId, const KQException& failure, char* out);

private:
  // The dispatcher's passes until stopped or ended.
  void dispatch();
  // Receives one packet (or a silence) on connection; false when the
  // connection failed.
  bool receiveOne(KQConnection& connection, char* systemId, bool& keepAlivePending, bool& ended);
  // Failure steps: the connection handed back, the node marked down,
  // another node, a new connection and the opening exchange again.
  void reconnect();
  // Makes connection the current one (null: none); the old one is handed
  // back once nobody uses it.
  void replaceConnection(KQConnection* connection);
  std::shared_ptr<KQConnection> currentConnection();
  void sendPacketOn(KQConnection& connection, class NetworkPacket& packet);
  void pause();

  KQEventRegistration* mRegistration;
  AccessNode* mNode;
  std::atomic<KQLong> mNextKeepAlive;
  std::atomic<int> mPeriod;
  std::atomic<bool> mRunning;
  std::atomic<bool> mStopped;
  std::atomic<bool> mRestarted;
  KQTransactionContext mContext;
  KQMutex mConnectionMutex;
  std::shared_ptr<KQConnection> mShared;
  KQMutex mSendMutex;

  static std::atomic<int> sReceiveTimeoutMillis;
  static std::atomic<int> sReconnectPauseMillis;
};

// The dispatcher thread's entry: runs event_dispatcher_thread(arg), returns 0.
extern "C" KQCORE_API void* event_dispatcher_thread_Startup(void* arg);

#endif
