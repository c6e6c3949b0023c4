/*
 * ConnectionManager: the process-wide owner of the pooled stream connections
 * that transactions use to reach access nodes, kept in one ConnectionList per
 * node address and user (profile name and the fingerprint of its secret), so
 * that a connection authenticated for one user never serves another, nor a
 * pool that holds another secret for the same name (two pools of a process
 * may). It also makes the unpooled connections (plain
 * stream, datagram, and the long-waiting DoDE stream of monitoring), closes
 * pooled connections that are idle or marked bad, and counts open pooled
 * sockets against a limit.
 *
 * A pooled connection is handed out locked and open by
 * selectZADStreamConnection and given back with returnConnection, best
 * through StConnectionReturner. A connection given back marked bad is closed
 * and deleted at once, never handed out again: an exchange that failed half
 * way may have left unread bytes on it that the next user would take for its
 * own reply. StConnectionReturner marks it so when an exception leaves its
 * scope; a caller that handles a failed exchange itself and goes on marks
 * the connection bad (KQConnection::markBad) before it gives it back. Idle
 * time is counted on the core's clock (KQCoreClock) from the moment a
 * connection was given back.
 *
 * The open-socket count rises by one for every pooled socket the manager
 * opens (through StSocketIncrementer, which enforces the limit) and falls
 * by one for every one it closes or gives up, so the limit holds. Unpooled
 * connections are not counted.
 *
 * Addresses of the local-cluster emulation ("QDNC...", is_qdn_address) get
 * their sockets from its library through QdnRouter, except the DoDE
 * connection; while no library is loaded they fail with
 * KQPathNotFoundException.
 *
 * Clean-up replaces the manager (SetInstance(nullptr)); the next use makes a
 * fresh one with the default limit and idle time.
 *
 * Ownership: GetInstance hands out a shared reference; a manager removed by
 * clean-up lives until the last caller holding it lets go. SetInstance takes
 * ownership of the manager offered (deleted at once when one is installed).
 * The manager owns its lists and the pooled connections in them. Unpooled
 * connections belong to the caller, who deletes them or gives them to
 * returnConnection, which deletes them.
 *
 * Thread-safety: thread-safe. The list mutex guards the lists, every
 * connection's place in them and its locked flag; it is never held while a
 * socket connects (the connection being opened is locked, so no other thread
 * touches it). The open-socket count and its high-water mark each have a
 * mutex of their own, taken alone and briefly. The limit and the idle time
 * are atomic.
 */
#ifndef CONNECTIONMANAGER_H
#define CONNECTIONMANAGER_H

#include <atomic>
#include <memory>

#include "ArrayTemplate.h"
#include "ConnectionList.h"
#include "KQConnection.h"
#include "KQCoreExport.h"
#include "KQLong.h"
#include "KQMutex.h"

class KQAddress;
class KQBasicStringBuffer;
class KQSecretFingerprint;

// Connections owned by the array: deleted with it.
class KQConnectionArray : public ArrayTemplate<KQConnection> {
public:
  explicit KQConnectionArray(unsigned char ownsElements = 1) : ArrayTemplate<KQConnection>(ownsElements) {}
};

// Lists owned by the array: deleted with it.
class KQConnectionListArray : public ArrayTemplate<ConnectionList> {
public:
  KQConnectionListArray() : ArrayTemplate<ConnectionList>(1) {}
};

class KQCORE_API ConnectionManager {
public:
  // Open-socket limit and idle seconds of a new manager.
  static constexpr int kDefaultMaxConnections = 100;
  static constexpr int kDefaultIdleCloseSeconds = 60;
  // Wait of the DoDE stream connection, which waits for monitoring events.
  static constexpr int kDoDETimeoutMillis = 300000;

  ConnectionManager();
  // Closes and deletes every connection that is not in use, then the lists.
  virtual ~ConnectionManager();

  // The installed manager, created on first use; never null.
  static std::shared_ptr<ConnectionManager> GetInstance();
  // Null removes the installed manager; a manager is installed when none
  // is, and deleted when one is.
  static void SetInstance(ConnectionManager* manager);
  // Marks that the caller must hold the installed manager's list mutex.
  static void assertMutexLocked();

  // ---- connections ----
  // A locked, open stream connection to address for user with the secret of
  // that fingerprint: a free pooled one (the open one idle longest first) or
  // a new one, pooled when connection pooling is on. Idle and bad pooled
  // connections are closed first. Failures pass on with the trace
  // "ConnectionManager.selectZADStreamConnection(<address>, <user>)".
  KQConnection* selectZADStreamConnection(const KQAddress& address, const KQBasicStringBuffer& user,
                                          const KQSecretFingerprint& secret);
  // Gives a connection back (null: nothing). A pooled connection in use
  // that is not marked bad becomes free again while pooling is on; any other
  // connection is taken out of its list, closed and deleted.
  void returnConnection(KQConnection* connection);
  // New, unpooled connections opened to address; the caller owns them.
  // Failures delete the connection and pass on with the trace
  // "ConnectionManager::create<Kind>Connection(<address>)".
  KQConnection* createStreamConnection(const KQAddress& address);
  KQConnection* createDatagramConnection(const KQAddress& address);
  // A stream connection waiting up to kDoDETimeoutMillis; never the
  // local-cluster emulation's.
  KQConnection* createDoDEStreamConnection(const KQAddress& address);
  // Closes the connection (when open), opens it again to its own address and
  // forgets its authenticated user, so that the next use authenticates.
  void resetConnection(KQConnection* connection);
  void setAuthenticatedUser(KQConnection* connection, const KQBasicStringBuffer& user,
                            const KQSecretFingerprint& secret);

  // ---- closing ----
  // Closes and deletes every pooled connection not in use that is marked bad
  // or idle longer than idleSeconds (0: every one). lock: take the list
  // mutex (else the caller holds it).
  void closeConnections(int idleSeconds, bool lock);
  // Closes and deletes the pooled connections not in use to address for
  // user, whatever their secret, so that no later transaction reuses a
  // socket to a node that failed or went away.
  void closeConnections(const KQAddress& address, const KQBasicStringBuffer& user, bool lock);
  // Deletes the lists that hold no connection.
  void cleanUp();
  // The list of address, user and secret; made when missing and create is
  // set, else null. The caller holds the list mutex.
  ConnectionList* GetListByAddress(const KQAddress& address, const KQBasicStringBuffer& user,
                                   const KQSecretFingerprint& secret, bool create);

  // ---- settings and counts ----
  int getMaxConnections() const { return mMaxConnections.load(); }
  void setMaxConnections(int limit) { mMaxConnections.store(limit); }
  // Seconds a pooled connection may stay idle before it is closed.
  int getIdleCloseSeconds() const { return mIdleCloseSeconds.load(); }
  void setIdleCloseSeconds(int seconds) { mIdleCloseSeconds.store(seconds); }
  // Open pooled sockets, and the most there ever were.
  KQLong GetNumOpenSockets();
  KQLong GetMaxOpenSockets();
  void incrementOpenSockets();
  void decrementOpenSockets();

  // Writes the counts and every list to standard output.
  void print();

  // Makes room for one more open pooled socket and counts it: at the limit,
  // closes every pooled connection not in use, and when the count is still
  // at the limit throws KQNoSocketAvailException "Maximum amount of open
  // sockets reached". Does nothing while connection pooling is off. lock:
  // take the list mutex for the closing (else the caller holds it). The
  // caller owns the unit counted and gives it back when the socket closes.
  class KQCORE_API StSocketIncrementer {
  public:
    StSocketIncrementer(ConnectionManager* manager, bool lock);
    // True when a socket was counted.
    bool counted() const { return mManager != nullptr; }

    StSocketIncrementer(const StSocketIncrementer&) = delete;
    StSocketIncrementer& operator=(const StSocketIncrementer&) = delete;

  private:
    ConnectionManager* mManager;
  };

  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

protected:
  // The sockets of this system; a subclass may supply others. The caller
  // owns the new, closed connection.
  virtual KQConnection* createStreamSocket();
  virtual KQConnection* createDatagramSocket();
  // The list mutex, for a subclass that calls what requires it held.
  KQMutex& getListMutex() { return mMutex; }

private:
  void closeConnectionsHelper(int idleSeconds);
  void closeConnectionsHelper(const KQAddress& address, const KQBasicStringBuffer& user);
  // Closes and deletes what GetConnectionToClose gives up; the caller holds
  // the list mutex.
  void closeTaken(ConnectionList* list, KQLong idleSeconds);
  // The list holding the connection, or null; the caller holds the list mutex.
  ConnectionList* listHolding(const KQConnection* connection) const;
  // A new, closed socket for address: the emulation's or this system's;
  // KQPathNotFoundException when the emulation has none.
  KQConnection* newStreamSocket(const KQAddress& address);
  KQConnection* newDatagramSocket(const KQAddress& address);
  [[noreturn]] static void refuseEmulatedAddress(const KQAddress& address);
  enum SocketKind { kStream, kDatagram, kDoDEStream };
  // A new socket of the kind opened to address; a failure deletes it and
  // passes on with the trace "ConnectionManager::<creator>(<address>)".
  KQConnection* openUnpooled(SocketKind kind, const KQAddress& address, const char* creator);
  // Puts back a connection whose selection failed: closed, and free again
  // in its list while pooling is on, deleted otherwise.
  void abandonSelection(KQConnection* connection);

  KQConnectionListArray mConnectionLists;
  KQMutex mOpenSocketsMutex;
  KQLong mNumOpenSockets;
  KQMutex mMaxOpenSocketsMutex;
  KQLong mMaxOpenSockets;
  std::atomic<int> mMaxConnections;
  std::atomic<int> mIdleCloseSeconds;
  KQMutex mMutex;
};

// Holds one connection a transaction uses and gives it back to the connection
// manager when it goes out of scope, on every exit path. A connection still
// held while an exception leaves the scope is marked bad first, so that it is
// closed instead of pooled again.
// Ownership: from set on, the guard gives the connection back; it also keeps
// the manager installed at that time alive, so that the connection returns
// to the manager that handed it out even after clean-up replaced it.
// Thread-safety: a guard belongs to the thread that built it.
class KQCORE_API StConnectionReturner {
public:
  StConnectionReturner();
  ~StConnectionReturner();

  // Takes charge of connection (null: nothing). A second connection is an
  // internal error ("StCpmmectopmReturner object already initialized").
  void set(KQConnection* connection);
  KQConnection* get() const { return mConnection; }
  // Gives up charge of the connection, which the caller then hands back
  // itself; null when there is none.
  KQConnection* release();

  StConnectionReturner(const StConnectionReturner&) = delete;
  StConnectionReturner& operator=(const StConnectionReturner&) = delete;

private:
  KQConnection* mConnection;
  std::shared_ptr<ConnectionManager> mManager;
  // Exceptions in flight when the connection was set.
  int mUncaughtExceptions;
};

// Whether the address is one the local-cluster emulation library made: its
// text begins with "QDNC" (upper case). Null is not.
KQCORE_API bool is_qdn_address(const KQAddress* address);

#endif
