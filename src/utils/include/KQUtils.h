/*
 * Process-wide utility settings: the socket options that every new connection
 * copies when it is built, and the switch that allows reading XML text with
 * characters that XML forbids (consulted by the string buffers, the text
 * conversions, the codecs, the string map and the XML reader).
 *
 * A setter that refuses a value throws KQOutOfBoundsException and keeps the
 * old value.
 *
 * Thread-safety: plain variables without a lock. Set them at configuration
 * time, before connections are made.
 */
#ifndef KQUTILS_H
#define KQUTILS_H

#include "KQUtilsExport.h"

class KQUTILS_API KQUtils {
public:
  // A socket option left at the system's default.
  static const int kDefaultSocketOption = -2;

  static int GetSocketOptionTCPNoDelay();
  // 0 or 1.
  static void SetSocketOptionTCPNoDelay(int value);
  static int GetSocketOptionDebugMode();
  // 0 or 1.
  static void SetSocketOptionDebugMode(int value);
  static int GetSocketOptionReceiveBufferSize();
  // Bytes, at least 4096.
  static void SetSocketOptionReceiveBufferSize(int value);
  static int GetSocketOptionSendBufferSize();
  // Bytes, at least 4096.
  static void SetSocketOptionSendBufferSize(int value);
  static int GetSocketOptionTCPMaxRT();
  // -1 (forever), 0 (system default) or a positive number.
  static void SetSocketOptionTCPMaxRT(int value);
  static int GetSocketOptionTCPMaxSegSize();
  // Bytes, at least 1024.
  static void SetSocketOptionTCPMaxSegSize(int value);

  // Any non-zero value allows; allowed unless a caller forbids it.
  static void SetAllowReadOfInvalidXML(unsigned char allow);
  static unsigned char isReadOfInvalidXMLAllowed();

  KQUtils() {}
  KQUtils(const KQUtils&) {}
  KQUtils& operator=(const KQUtils&) { return *this; }

private:
  static unsigned char sAllowReadOfInvalidXML;
  static int mSocketOptionNoDelay;
  static int mSocketOptionDebugMode;
  static int mSocketOptionReceiveBufferSize;
  static int mSocketOptionSendBufferSize;
  static int mSocketOptionTCPMaxRT;
  static int mSocketOptionTCPMaxSegSize;
};

// Writes the line "KQUtils_Test" to standard output; returns puts' result.
KQUTILS_C_API int KQUtils_Test(void);

#endif
