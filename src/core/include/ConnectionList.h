/*
 * ConnectionList: the pooled stream connections of one access-node address
 * for one user (the profile the cluster authenticates, with the fingerprint
 * of the secret it authenticates with), in the order they were made. A
 * connection authenticated for one user therefore never serves another, nor
 * a holder of another secret for the same profile name. ConnectionManager
 * keeps one list per address and user.
 *
 * Besides each connection the list keeps when it was last given back (the
 * start of its idle time, in seconds of the core's clock, KQCoreClock) and
 * whether it holds one unit of the manager's open-socket count. A connection
 * that was never given back has the idle start KQConnection::kNeverUsedTime:
 * it never counts as idle longest and never expires (except for an idle
 * limit of 0, which expires every connection).
 *
 * Ownership: the list holds its connections; whoever takes one out
 * (GetConnectionToClose, remove) owns it. A list is destroyed empty; one
 * destroyed while it still holds connections leaves them to whoever has them
 * locked and logs the internal error "mConnectionList.size() == 0".
 *
 * Thread-safety: external synchronisation required: every operation but the
 * constructor, the destructor and the name and address tests is called with
 * the connection manager's list mutex held. A connection's locked flag is
 * only changed through the list, under that mutex.
 */
#ifndef CONNECTIONLIST_H
#define CONNECTIONLIST_H

#include <vector>

#include "KQAddress.h"
#include "KQCoreExport.h"
#include "KQLong.h"
#include "KQSecretFingerprint.h"
#include "KQStringBuffer.h"

class KQConnection;

class KQCORE_API ConnectionList {
public:
  ConnectionList(const KQAddress& address, const KQBasicStringBuffer& user, const KQSecretFingerprint& secret);
  ~ConnectionList();

  // Same address (KQAddress::equals), same user name and same secret.
  bool addressEquals(const KQAddress& address, const KQBasicStringBuffer& user,
                     const KQSecretFingerprint& secret) const;
  // Same address and same user name, whatever the secret.
  bool addressEquals(const KQAddress& address, const KQBasicStringBuffer& user) const;
  bool isNameEqual(const KQBasicStringBuffer& user) const;
  const KQAddress& getAddress() const { return mAddress; }
  int size() const { return static_cast<int>(mConnectionList.size()); }

  bool exists(const KQConnection* connection) const;
  // Appends the connection when connection pooling is on; returns whether it
  // did. The connection must not be in the list already.
  bool addConnection(KQConnection* connection);
  // Locks and returns a connection that is not locked: the open one idle
  // longest (the first of equal idle starts), else the first one in list
  // order, open or not, that is not marked bad; null when there is none.
  KQConnection* selectConnection();
  // Takes out of the list the first connection that is not locked and is
  // marked bad or idle longer than idleSeconds (0: any); null when none.
  // counted (may be null) tells whether it held a unit of the open-socket
  // count, which passes to the caller.
  KQConnection* GetConnectionToClose(KQLong idleSeconds, bool* counted = nullptr);
  // Unlocks a connection of the list and starts its idle time now.
  void release(KQConnection* connection);
  // Takes the connection out of the list; false when it is not in it.
  // counted as for GetConnectionToClose.
  bool remove(KQConnection* connection, bool* counted = nullptr);
  // Whether the connection holds a unit of the open-socket count; setting
  // or clearing it is the caller's change of the count.
  bool isCounted(const KQConnection* connection) const;
  void setCounted(KQConnection* connection, bool counted);

  // Writes the address and then each connection's text to standard output.
  // Connections in use show only their flags.
  void print() const;

  ConnectionList(const ConnectionList&) = delete;
  ConnectionList& operator=(const ConnectionList&) = delete;

private:
  struct PooledConnection {
    KQConnection* connection;
    KQLong idleSince;  // seconds of the core's clock
    bool counted;
  };

  int indexOf(const KQConnection* connection) const;
  bool isExpired(const PooledConnection& entry, KQLong idleSeconds, KQLong now) const;
  KQConnection* takeAt(int index, bool* counted);

  KQStringBuffer mUser;
  KQSecretFingerprint mSecret;
  KQAddress mAddress;
  std::vector<PooledConnection> mConnectionList;
};

#endif
