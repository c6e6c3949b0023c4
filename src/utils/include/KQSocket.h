/*
 * KQSocket: a KQConnection over a BSD socket. open resolves the host,
 * connects without blocking within the connection's timeout (a refused or
 * failed connect is reported by open itself), applies the copied socket
 * options and leaves the descriptor non-blocking for its whole life; send
 * and receive try the transfer first and wait with poll, for at most the
 * timeout, only when the socket has no room or no data. Writing to
 * a socket whose peer has gone raises KQSocketException; it never raises
 * SIGPIPE. A send waiting for room fails as soon as the peer ends the
 * connection, not when the timeout runs out. KQStreamSocket (TCP) and
 * KQDatagramSocket (UDP) complete it.
 *
 * The destructor closes a descriptor still held and swallows any failure.
 *
 * Thread-safety: as KQConnection, one thread at a time.
 */
#ifndef KQSOCKET_H
#define KQSOCKET_H

#include "KQConnection.h"
#include "KQUtilsExport.h"

class KQUTILS_API KQSocket : public KQConnection {
public:
  // The descriptor of a socket that holds none.
  static constexpr int kInvalidSocket = -1;

  KQSocket();
  ~KQSocket() override;

  // The calling thread's errno.
  int GetLastError() const override;
  // Releases the descriptor and clears the address; a failing close raises
  // KQSocketException, the descriptor being released all the same.
  void close() override;
  // Waits until writable whenever the socket takes no more; the whole length
  // is sent.
  int send(const void* data, int length) override;
  // Head and tail go out in one call where the socket takes them (no copy
  // joins them); moreFollows lets the system hold a short segment back
  // for the next packet (MSG_MORE).
  int sendJoined(const void* head, int headLength, const void* tail, int tailLength, bool moreFollows) override;
  // The base's rule; an open connection must hold a descriptor.
  void setTimeout(int millis) override;
  // "KQSocket (mSocket=-1) Connection closed,unlocked marked(GOOD)" and the
  // like, into buffer (kToStringSize bytes).
  char* toString(char* buffer) override;

  using KQConnection::open;
  // Connects a socket of the given type (SOCK_STREAM or SOCK_DGRAM) to the
  // address's host and stream port.
  void open(const KQAddress& address, int type);
  // Adopts a descriptor accepted by a server (or bound for datagrams).
  void accept(int descriptor, int type);
  // Applies the copied SO_DEBUG, SO_RCVBUF and SO_SNDBUF settings; failures
  // are only logged.
  void SetSocketOptions();

  // Each wait is retried when a signal interrupts it, for the time left.
  // poll's result: > 0 writable, 0 timed out, < 0 failed.
  int waitForWritingData(int millis);
  // Readable, or poll failed (the following read then reports the error).
  bool waitForReadingData(int millis);
  // Readable; false on a time-out or a failure.
  bool waitForReadingData2(int millis);

protected:
  // The assertions of the transfers: open with a descriptor; a data pointer;
  // a data pointer with a positive length.
  void checkUsable() const;
  void checkSendArguments(const void* data) const;
  static void checkReceiveArguments(const void* data, int length);
  // A transfer that did not wait failed for want of room or data only: wait
  // for the socket, then try again.
  static bool isNoRoomError(int error);
  // The wait of a send that found no room: returns once the socket is
  // writable, raises KQSocketException for a failed or timed-out wait, and
  // at once, with the cause "the cluster closed the connection", when the
  // peer ends the connection meanwhile (input pending to be read is not
  // taken for its end).
  void waitForRoom();
  // Raises that failure with error as its system error; 0: the socket's
  // pending error, else EPIPE.
  void throwPeerClosed(int error);
  // Sets one int option when apply is set and a descriptor is held; a
  // failure is logged (warn, NET) as
  // "<unit>::open() : Error setting socket option <optionName> to <value>".
  void applyOption(unsigned char apply, int level, int name, int value, const char* unit, const char* optionName);

  int mSocket;
};

#endif
