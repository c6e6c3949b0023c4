/*
 * ConnectionManager: the process-wide owner of the connections that
 * transactions use, with the limit of open sockets. Clean-up replaces it
 * (SetInstance(nullptr)); the next use makes a fresh one with the default
 * limit.
 *
 * Ownership: GetInstance hands out a shared reference; a manager removed by
 * clean-up lives until the last caller holding it lets go. SetInstance takes
 * ownership of the manager offered (deleted at once when one is installed).
 *
 * Thread-safety: thread-safe. The limit is atomic.
 */
#ifndef CONNECTIONMANAGER_H
#define CONNECTIONMANAGER_H

#include <atomic>
#include <memory>

#include "ArrayTemplate.h"
#include "KQConnection.h"
#include "KQCoreExport.h"

class KQAddress;
class KQStringBuffer;

// Connections owned by the array: deleted with it.
class KQConnectionArray : public ArrayTemplate<KQConnection> {
public:
  explicit KQConnectionArray(unsigned char ownsElements = 1) : ArrayTemplate<KQConnection>(ownsElements) {}
};

class KQCORE_API ConnectionManager {
public:
  // Open-socket limit of a new manager.
  static constexpr int kDefaultMaxConnections = 100;
  // Idle time of a new manager, in seconds.
  static constexpr int kDefaultIdleCloseSeconds = 60;
  // Time-out of a monitoring (DoDE) stream connection.
  static constexpr int kDoDETimeoutMillis = 300000;

  ConnectionManager();
  virtual ~ConnectionManager();

  // The installed manager, created on first use; never null.
  static std::shared_ptr<ConnectionManager> GetInstance();
  // Null removes the installed manager; a manager is installed when none
  // is, and deleted when one is.
  static void SetInstance(ConnectionManager* manager);

  int getMaxConnections() const { return mMaxConnections.load(); }
  void setMaxConnections(int limit) { mMaxConnections.store(limit); }

  // Closes the pooled connections to address under user's profile, so that
  // no later transaction reuses a socket to a node that failed or went away.
  // lock: take the manager's mutex (else the caller holds it).
  void closeConnections(const KQAddress& address, KQStringBuffer& user, bool lock);

  // An open stream connection for a transaction, checked out (locked); the
  // caller hands it back with returnConnection. Nothing is pooled yet: each
  // call opens a new socket.
  KQConnection* selectZADStreamConnection(const KQAddress& address, KQStringBuffer& user);
  // New open connections, not pooled; returnConnection deletes them.
  KQConnection* createStreamConnection(const KQAddress& address);
  KQConnection* createDoDEStreamConnection(const KQAddress& address);
  KQConnection* createDatagramConnection(const KQAddress& address);
  // Takes the connection back (null does nothing) and deletes it.
  void returnConnection(KQConnection* connection);
  // Closes and reopens the connection to its own address and forgets its
  // authenticated user, so that its next use authenticates again.
  void resetConnection(KQConnection* connection);
  void setAuthenticatedUser(KQConnection* connection, KQStringBuffer& user);

  // Seconds an unused pooled connection may stay open.
  int getIdleCloseSeconds() const { return mIdleCloseSeconds.load(); }
  void setIdleCloseSeconds(int seconds) { mIdleCloseSeconds.store(seconds); }

  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

private:
  std::atomic<int> mMaxConnections;
  std::atomic<int> mIdleCloseSeconds;
};

// Holds one connection (possibly none) and hands it back to the connection
// manager when it goes out of scope.
class KQCORE_API StConnectionReturner {
public:
  StConnectionReturner() : mConnection(nullptr) {}
  ~StConnectionReturner();
  // A second connection is an internal error.
  void set(KQConnection* connection);
  KQConnection* get() const { return mConnection; }

  StConnectionReturner(const StConnectionReturner&) = delete;
  StConnectionReturner& operator=(const StConnectionReturner&) = delete;

private:
  KQConnection* mConnection;
};

#endif
