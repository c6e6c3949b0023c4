/*
 * KQDatagramSocket: the UDP connection of the probe traffic, connected to the
 * address's host and stream port. After a datagram was received, the next
 * send goes to its sender (so a server-side socket answers whoever asked);
 * a failed receive forgets the sender and sends go to the connected peer
 * again.
 *
 * Thread-safety: as KQConnection, one thread at a time.
 */
#ifndef KQDATAGRAMSOCKET_H
#define KQDATAGRAMSOCKET_H

#include <netinet/in.h>

#include "KQSocket.h"
#include "KQUtilsExport.h"

class KQUTILS_API KQDatagramSocket : public KQSocket {
public:
  KQDatagramSocket();
  ~KQDatagramSocket() override;

  // A new, closed connection; the caller deletes it.
  static KQDatagramSocket* createNEWInstance();

  void open(const KQAddress& address) override;
  // One datagram of length bytes, to the last sender or the connected peer.
  int send(const void* data, int length) override;
  // Waits for one datagram and returns its length (at most length bytes).
  int receive(void* data, int length) override;
  // As receive without waiting: fails at once (EAGAIN) when no datagram is
  // waiting.
  int receive2(void* data, int length);

  // Adopts a datagram descriptor (a bound server socket).
  void accept(int descriptor);

private:
  void forgetPeer();
  // receive with or without the wait.
  int receiveWaiting(void* data, int length, bool wait);
  int receiveDatagram(void* data, int length);

  struct sockaddr_in mPeerAddress;
  unsigned char mHasPeer;
};

#endif
