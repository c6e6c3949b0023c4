/*
 * KQStreamSocket: the TCP connection that carries every request/reply
 * transaction of the cluster protocol. open connects and sets TCP_NODELAY
 * (and TCP_MAXSEG when configured) from the copied KQUtils settings.
 * receive collects the asked bytes, returning fewer only when the peer
 * closed. close never raises: a failure is only logged.
 *
 * Thread-safety: as KQConnection, one thread at a time.
 */
#ifndef KQSTREAMSOCKET_H
#define KQSTREAMSOCKET_H

#include "KQSocket.h"
#include "KQUtilsExport.h"

class KQUTILS_API KQStreamSocket : public KQSocket {
public:
  KQStreamSocket();
  ~KQStreamSocket() override;

  // A new, closed connection; the caller deletes it.
  static KQStreamSocket* createNEWInstance();

  void open(const KQAddress& address) override;
  void close() override;
  // Waits for data whenever none is there; a read of 0 (peer closed) ends
  // early.
  int receive(void* data, int length) override;

  // Adopts a descriptor accepted by a server.
  void accept(int descriptor);
  // TCP_NODELAY always, TCP_MAXSEG when set in KQUtils; failures are logged.
  void SetTcpOptions();
};

#endif
