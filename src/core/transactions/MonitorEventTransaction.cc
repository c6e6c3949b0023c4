/*
 * Runs a monitoring event stream on an access node. run() opens the session, registers for events
 * and, on the first run only, starts a dispatcher thread. That thread receives events into the
 * registration's stream, sends keep-alives when they are due, and on failure reconnects to another
 * node or writes an SDK degradation alert into the stream. The connection sits in a shared_ptr
 * guarded by mConnectionMutex, so SendUnregister on another thread can keep using a connection
 * that the dispatcher has replaced, and mSendMutex serialises all sends. init must set the
 * registration before run.
 */
#include "MonitorEventTransaction.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "AccessNode.h"
#include "Cluster.h"
#include "ConnectionManager.h"
#include "KQConnection.h"
#include "KQCoreClock.h"
#include "KQError.h"
#include "KQEventRegistration.h"
#include "KQException.h"
#include "KQLogging.h"
#include "KQSocket.h"
#include "MonitorPacket.h"
#include "MonitorProtocol.h"
#include "StCriticalSection.h"
#include "kq_os.h"
#include "kq_threads.h"

namespace {

// Fields and opcodes of the event stream.
const short kSystemIdCode = 4;
const short kIdleTimeoutCode = 115;
const int kEventOpcode = 38;

// The placeholders are the system id, the numeric error code and the message, in that order.
const char kAlertFormat[] =
    "<?xml version=\"1.0\" ?><!DOCTYPE alert SYSTEM \"alert-1.0.dtd\"><alert type=\"degradation\"><failure><node "
    "systemid=\"%s\" /><device type=\"sdk\" name=\"%ld %s\" /></failure></alert>";

// This is the deleter of every shared connection here. It lets no exception escape from a release.
void returnToManager(KQConnection* connection) {
  try {
    ConnectionManager::GetInstance()->returnConnection(connection);
  } catch (...) {
    // A connection that cannot be handed back is lost, never thrown from a
    // release.
  }
}

KQLong nowSeconds() { return static_cast<KQLong>(KQCoreClock::CurrentTimeSeconds()); }

}  // namespace

// Process-wide settings, read afresh on each receive and each pause.
std::atomic<int> MonitorEventTransaction::sReceiveTimeoutMillis{MonitorEventTransaction::kDefaultReceiveTimeoutMillis};
std::atomic<int> MonitorEventTransaction::sReconnectPauseMillis{MonitorEventTransaction::kDefaultReconnectPauseMillis};

// Values below 1 are stored as 1, so 0 or -5 become 1 ms.
void MonitorEventTransaction::SetReceiveTimeoutMillis(int millis) { sReceiveTimeoutMillis.store(std::max(millis, 1)); }
int MonitorEventTransaction::GetReceiveTimeoutMillis() { return sReceiveTimeoutMillis.load(); }
void MonitorEventTransaction::SetReconnectPauseMillis(int millis) { sReconnectPauseMillis.store(std::max(millis, 1)); }
int MonitorEventTransaction::GetReconnectPauseMillis() { return sReconnectPauseMillis.load(); }

// The lock flag 1 makes the base take the cluster mutex around its updates.
MonitorEventTransaction::MonitorEventTransaction(Cluster* cluster, KQTransactionContext& context,
                                                 KQBasicStringBuffer* transactionId, AccessNode* node)
    : ClusterTransaction(kOpMonitor, cluster, transactionId, node, 1),
      mRegistration(nullptr),
      mNode(node),
      mNextKeepAlive(0),
      mPeriod(kInitialKeepAliveSeconds),
      mRunning(false),
      mStopped(false),
      mRestarted(false),
      mContext("dummy") {
  // The caller's context does not live as long as the transaction.
  mContext = context;
  // The connection leaves the base's returner, so only the shared_ptr and its deleter hand it
  // back.
  KQConnection* connection = mReturner.release();
  mShared.reset(connection, returnToManager);
}

// Drops this object's reference. The connection is returned now, unless SendUnregister still holds
// a copy.
MonitorEventTransaction::~MonitorEventTransaction() { replaceConnection(nullptr); }

void MonitorEventTransaction::init(AccessNode* node, KQEventRegistration* registration) {
  mRegistration = registration;
  mNode = node;
  mRunning = true;
  mStopped = false;
  mRestarted = false;
  mPeriod = kInitialKeepAliveSeconds;
  // The first keep-alive is due kInitialKeepAliveSeconds from now, until run reads the node's idle
  // time-out.
  mNextKeepAlive = nowSeconds() + kInitialKeepAliveSeconds;
}

std::shared_ptr<KQConnection> MonitorEventTransaction::currentConnection() {
  StCriticalSection guard(&mConnectionMutex);
  // The copy keeps the connection alive for the caller even if replaceConnection runs meanwhile.
  return mShared;
}

void MonitorEventTransaction::replaceConnection(KQConnection* connection) {
  std::shared_ptr<KQConnection> old;
  {
    StCriticalSection guard(&mConnectionMutex);
    old = mShared;
    mShared.reset();
    if (connection != nullptr) {
      mShared.reset(connection, returnToManager);
    }
    // mConnection is kept equal to the shared pointer's target, so the base's accessors see the
    // current connection.
    mConnection = connection;
  }
  // The old connection goes back here, outside the mutex, unless
  // SendUnregister still uses it.
}

void MonitorEventTransaction::sendPacketOn(KQConnection& connection, NetworkPacket& packet) {
  // The unregister on another thread and the dispatcher's keep-alives never interleave on the
  // wire.
  StCriticalSection guard(&mSendMutex);
  packet.send(connection);
}

void MonitorEventTransaction::run() {
  try {
    std::shared_ptr<KQConnection> connection = currentConnection();
    if (!connection) {
      KQSDKInternalException::Throw(__FILE__, __LINE__, "mConnection != NULL");
    }
    MonitorOpenRequest open(&mTransactionID);
    sendPacketOn(*connection, open);
    MonitorOpenAccept accept(&mTransactionID);
    accept.receive(*connection);
    // The keep-alive period is the idle time-out the node accepted divided by kKeepAliveDivisor,
    // or the default time-out divided by it when the field is absent.
    mPeriod = accept.GetInt(kIdleTimeoutCode, kDefaultIdleTimeoutMillis) / kKeepAliveDivisor;
    mNextKeepAlive = nowSeconds() + mPeriod.load();

    MonitorEventRequest request(&mTransactionID, mRegistration->getRegistrationID());
    sendPacketOn(*connection, request);
    MonitorEventData first(&mTransactionID);
    first.receive(*connection);
    // A missing opcode reads as 0 and goes through throwIfRefused.
    const int opcode = first.GetInt(MonitorPacket::kOpcodeCode, 0);
    throwIfRefused(opcode);
    // An event arriving as the first reply is only logged, not handed to the stream.
    if (opcode == kEventOpcode) {
      KQLogging::Debug(KQLogging::DODE, "Missed alert");
    }
    // After a reconnect, the existing dispatcher thread keeps running and no second thread is
    // created.
    if (!mRestarted) {
      const int status =
          kq_thread_create(mRegistration->threadHandle(), nullptr, event_dispatcher_thread_Startup, this);
      if (status != 0) {
        KQThreadException failure(status);
        KQ_THROW_LOGGED(failure);
      }
      mRegistration->setThreadCreated();
    }
  } catch (KQException& e) {
    // The failure gets the trace and id, then goes on to the caller, or to dispatch after a
    // reconnect.
    traceRun(e, "MonitorEventTransaction");
    throw;
  }
}

void MonitorEventTransaction::SendUnregister() {
  // Holding its own copy keeps the connection open through the send, even if the dispatcher
  // replaces it.
  std::shared_ptr<KQConnection> connection = currentConnection();
  if (!connection) {
    return;
  }
  try {
    MonitorUnregister unregister(&mTransactionID, mRegistration->getRegistrationID());
    sendPacketOn(*connection, unregister);
  } catch (KQException& e) {
    // Failures are only logged, so an unregister never throws.
    KQStringBuffer text;
    e.toString(text);
    KQLogging::Debug(KQLogging::EXCEPTION, "Exception in SendUnregister %s", text.toStringConst());
  }
}

void MonitorEventTransaction::stop() { mRunning = false; }

void MonitorEventTransaction::formatAlert(const char* systemId, const KQException& failure, char* out) {
  const char* message = "";
  // The failure's own message is preferred, then the standard text for its error code, then an
  // empty string.
  char* own = failure.GetMessageString();
  if (own != nullptr) {
    message = own;
  } else if (const char* standard = KQError::GetMessageString(static_cast<short>(failure.getErrorCode()))) {
    message = standard;
  }
  // snprintf cuts the alert to kAlertSize bytes, including its terminator.
  snprintf(out, kAlertSize, kAlertFormat, systemId, static_cast<long>(failure.getErrorCode()), message);
  if (own != nullptr) {
    // The message obtained from the failure is freed only after formatting, because message still
    // points at it.
    kq_free(own);
  }
}

// Returns false when the connection should be treated as failed. It sets ended when the node ends
// the stream, and it updates systemId and keepAlivePending.
bool MonitorEventTransaction::receiveOne(KQConnection& connection, char* systemId, bool& keepAlivePending,
                                         bool& ended) {
  const int timeout = GetReceiveTimeoutMillis();
  // The time-out is set only when it differs, so the send mutex is taken only after a change to
  // the setting.
  if (connection.GetTimeout() != timeout) {
    // A send on another thread (the unregister) reads the time-out.
    StCriticalSection guard(&mSendMutex);
    connection.setTimeout(timeout);
  }
  KQSocket* socket = dynamic_cast<KQSocket*>(&connection);
  // A connection that is not a KQSocket skips the wait and goes straight to a blocking receive.
  if (socket != nullptr && !socket->waitForReadingData2(timeout)) {
    // Silence: a failure only while a keep-alive is unanswered.
    return !keepAlivePending;
  }
  MonitorEventData packet(&mTransactionID);
  try {
    packet.receive(connection);
  } catch (KQSocketException&) {
    // After data was announced, a failed receive is a closed or broken
    // connection, not a silence: waiting for the keep-alive would spin on it.
    return socket == nullptr && !keepAlivePending;
  }
  // A packet without an opcode is handled as an event.
  const int opcode = packet.GetInt(MonitorPacket::kOpcodeCode, kEventOpcode);
  if (!packet.GetExists(kSystemIdCode)) {
    KQPacketDataException failure(0);
    failure.SetMessage("monitoring packet without system id");
    KQ_THROW_LOGGED(failure);
  }
  int size = kSystemIdSize;
  // size is the buffer size on input. systemId keeps the last id seen, which a later alert
  // reports.
  packet.GetString(kSystemIdCode, systemId, &size);
  if (opcode == MonitorPacket::kKeepAliveOpcode) {
    keepAlivePending = false;
  } else if (opcode == kEventOpcode) {
    if (packet.GetExists(MonitorPacket::kResultXmlCode)) {
      // Events without result XML are dropped.
      handToStream(*mRegistration->getStream(), reinterpret_cast<const char*>(packet.GetData(MonitorPacket::kResultXmlCode)),
                   packet.GetDataLen(MonitorPacket::kResultXmlCode));
    }
  } else if (opcode == kMonitorEndOpcode) {
    ended = true;
  }
  return true;
}

// Marks the current node down, picks another, opens and authenticates a fresh stream to it, then
// repeats the opening exchange through run.
void MonitorEventTransaction::reconnect() {
  KQLogging::Debug(KQLogging::DODE, "Access Node failed, close transaction and retry");
  replaceConnection(nullptr);
  mCluster->setAccessNodeDown(mNode, 0, 1);
  AccessNode* node = mCluster->selectAccessNode(1, nullptr);
  if (node == nullptr) {
    // mStopped tells dispatch that no node is left, so it returns after writing the alert.
    mStopped = true;
    KQNoAccessNodeException failure(0);
    KQ_THROW_LOGGED(failure);
  }
  mNode = node;
  // The new connection is set up before SendUnregister can see it.
  std::unique_ptr<KQConnection, void (*)(KQConnection*)> fresh(
      ConnectionManager::GetInstance()->createStreamConnection(node->getAddress()), returnToManager);
  fresh->setTimeout(mCluster->getTimeout());
  Cluster::authenticate(fresh.get(), mCluster);
  // Ownership moves to the shared pointer only after authentication succeeds. Until then, the
  // unique_ptr's deleter hands the connection back on a throw.
  replaceConnection(fresh.release());
  mRestarted = true;
  // mRestarted makes run skip the thread start, because this call runs on the dispatcher thread
  // itself.
  run();
}

void MonitorEventTransaction::pause() {
  // With a pause of 250 and slices of 100, the sleeps are 100, 100 and 50, and stop() ends the
  // wait after the current slice.
  for (int left = GetReconnectPauseMillis(); left > 0 && mRunning.load(); left -= kPauseSliceMillis) {
    KQCoreClock::Sleep(std::min(left, static_cast<int>(kPauseSliceMillis)));
  }
}

void MonitorEventTransaction::dispatch() {
  char systemId[kSystemIdSize] = {0};
  bool keepAlivePending = false;
  bool ended = false;
  // The loop ends on stop(), on the node's end opcode, or, through the catch below, when no access
  // node is left.
  while (mRunning.load() && !ended) {
    bool failed = false;
    std::shared_ptr<KQConnection> connection = currentConnection();
    if (connection) {
      failed = !receiveOne(*connection, systemId, keepAlivePending, ended);
      const KQLong now = nowSeconds();
      // A keep-alive is sent only after a successful receive and only when its due time has
      // passed.
      if (!failed && !ended && now > mNextKeepAlive.load()) {
        // The next one is due from the time this one was decided on, not
        // from when its send returned.
        mNextKeepAlive = now + mPeriod.load();
        try {
          MonitorKeepAlive keepAlive(&mTransactionID);
          // The flag is set before the send. If no keep-alive reply has arrived by the next silent
          // wait, that wait counts as a failure.
          keepAlivePending = true;
          sendPacketOn(*connection, keepAlive);
        } catch (KQSocketException&) {
          failed = true;
        }
      }
    } else {
      failed = true;
    }
    // The local copy is released first, so replaceConnection in reconnect can hand the old
    // connection back.
    connection.reset();
    // After stop(), a failure does not lead to a reconnect.
    if (!failed || !mRunning.load()) {
      continue;
    }
    try {
      reconnect();
      // The fresh connection starts with no keep-alive outstanding.
      keepAlivePending = false;
    } catch (KQException& e) {
      // A connection on which the opening exchange failed carries no
      // registration: the next pass must try again, not wait on it.
      replaceConnection(nullptr);
      KQLogging::Debug(KQLogging::DODE, "No Access Node found, sdk alert in stream");
      char alert[kAlertSize];
      formatAlert(systemId, e, alert);
      handToStream(*mRegistration->getStream(), alert, static_cast<int>(strlen(alert)));
      if (mStopped.load()) {
        return;
      }
      pause();
    }
  }
}

void MonitorEventTransaction::event_dispatcher_thread(void* arg) {
  // The throw for a null argument is caught by the startup wrapper.
  if (arg == nullptr) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "This != NULL");
  }
  MonitorEventTransaction* self = static_cast<MonitorEventTransaction*>(arg);
  try {
    self->dispatch();
  } catch (KQException& e) {
    // A failure ending the loop is stored as the error, since a thread cannot throw to its
    // creator.
    KQError::SetError(e);
  } catch (...) {
    KQLogging::Debug("Unexpected exception");
  }
  // mStopped is set on every path that returns here, so the registration can see that the thread
  // has ended.
  self->mStopped = true;
}

// This is the entry point passed to kq_thread_create. It always returns null.
void* event_dispatcher_thread_Startup(void* arg) {
  try {
    MonitorEventTransaction::event_dispatcher_thread(arg);
  } catch (...) {
    // Nothing may leave a thread's entry.
  }
  return nullptr;
}
