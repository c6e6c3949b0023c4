/*
 * KQAddress: the address of one cluster node as written in a connection
 * string ("host", "host:port", "host:port:datagramport", optionally behind
 * "zad://", "ZAD://" or "UCP://" and followed by "; load = n"). The buffer's
 * text is the normalised address: leading blanks, a lower-case "zad://", the
 * default port ":3218", everything from the first ';' and every space are
 * removed, and a text that begins with "0.0.0.0" becomes empty. Every text
 * assignment through strcpy/strncpy normalises.
 *
 * The text is parsed on demand (GetPort, GetAddress, validate, lookups);
 * parse errors raise KQParameterException ("streamport error\n",
 * "datagramport error\n", "invalid port\n", "address length error\n", or no
 * message for a missing or over-long text) or KQProtocolException
 * ("KQ_PROTOCOL_ERR\n"). An address built from a non-empty text resolves its
 * host at once, so that constructor raises the same errors.
 *
 * The resolved IPv4 address is kept in network byte order: 0 while not
 * resolved, -1 once a lookup failed (a failed lookup is not retried).
 *
 * Thread-safety: an address is not synchronised; use one from one thread at a
 * time. Host-name lookups are serialised process-wide by sHostLock.
 */
#ifndef KQADDRESS_H
#define KQADDRESS_H

#include "ArrayTemplate.h"
#include "KQMutex.h"
#include "KQStringBuffer.h"
#include "KQUtilsExport.h"

// Other texts under which one node is known: owned C strings (kq_malloc),
// freed with the array.
class AliasArray : public ArrayTemplate<char> {
public:
  AliasArray() : ArrayTemplate<char>(1, kFreeElements) {}
};

class KQUTILS_API KQAddress : public KQStringBuffer {
public:
  enum AddressTypeEnum {
    kInternetAddress = 2  // IPv4, the value of AF_INET; every caller uses it
  };

  static constexpr int kDefaultPort = 3218;
  // Longest address text that parseAddress accepts.
  static constexpr int kMaxTextLength = 1024;
  static constexpr int kMaxHostLength = 255;
  static constexpr int kMaxPort = 65535;
  // Load of a node that reported none.
  static constexpr short kUnknownLoad = 99;
  // Values of the resolved address besides a real one.
  static constexpr int kNotResolved = 0;
  static constexpr int kResolveFailed = -1;
  // Texts of addresses the local-cluster emulation hands out begin with
  // this (upper case); no name server knows them.
  static constexpr const char* kEmulatedAddressPrefix = "QDNC";
  // Protocol flags of parseAddress.
  static constexpr unsigned char kProtocolUCP = 0;
  static constexpr unsigned char kProtocolZAD = 1;

  // Empty, unresolved; no lookup.
  KQAddress();
  // Normalises text and, when it is not empty, resolves the host at once.
  // A null text throws KQParameterException.
  explicit KQAddress(const char* text, AddressTypeEnum type = kInternetAddress);
  // Takes the other's text, resolved address, load and supported flag (not
  // its aliases); resolves only when the other was not resolved, and never
  // an address taken as the embedded cluster's name.
  KQAddress(const KQAddress& other, AddressTypeEnum type = kInternetAddress);
  ~KQAddress() override;

  // Copies text, resolved address, load, supported flag and type; not the
  // aliases.
  KQAddress& operator=(const KQAddress& other);

  // Empties the text and forgets the resolved address (load, supported flag
  // and aliases stay).
  void clear() override;
  // Normalise and store; a changed text forgets the resolved address.
  void strncpy(const char* text, int n) override;
  void strcpy(const char* text) override;

  // Parses an address text; each output may be null. host receives the
  // upper-cased host, protocol kProtocolUCP or kProtocolZAD. Without any
  // port both ports are kDefaultPort; with a stream port only, the datagram
  // port is 0.
  void parseAddress(const char* text, KQBasicStringBuffer* host, int* streamPort, int* datagramPort,
                    unsigned char* protocol) const;
  // Throws what parseAddress throws for this address's text.
  void validate() const;
  int GetPort() const;
  int GetDatagramPort() const;
  // The upper-cased host as a new C string; the caller frees it with kq_free.
  char* GetAddress() const;

  // Looks the host up (under sHostLock for names) without storing the
  // result: the IPv4 address in network order, or kResolveFailed. An
  // address taken as the embedded cluster's name (its supported flag set)
  // and an address the emulation handed out are never looked up:
  // kResolveFailed. Every resolution below comes here, that of a copy too.
  int getNetworkOrderedIPAddress() const;
  // Looks the host up and stores the result (kResolveFailed included).
  int resolveBinaryAddress() const;
  bool HasBinaryInternetAddress() const;
  // The stored address, resolved first while not resolved; sign-extended.
  long GetBinaryInternetAddress() const;
  // Same resolved address (not kResolveFailed) and same stream port.
  bool CompareBinaryInternetAddress(const KQAddress& other) const;
  // Same text, or the other's text is one of this address's aliases.
  bool equals(const KQAddress& other) const;

  // Appends a copy of alias; returns the new alias count.
  int storeAlias(const char* alias) const;
  // Makes each address an alias of the other.
  static void storeAlias(const KQAddress& a, const KQAddress& b);

  // Whether the address names the local-cluster emulation: with
  // checkEnvironment and QDN_CLUSTER_NAME set, its whole text must equal the
  // variable; otherwise, with nameAllowed, it must be "qdn" in any case. A
  // match sets the address's supported flag.
  static bool isQdnClusterAddress(KQAddress& address, bool checkEnvironment, bool nameAllowed);
  // Usable: the local-cluster emulation, or a host that resolves. The
  // value of QDN_CLUSTER_NAME is taken without any lookup; a bare "qdn"
  // (the variable unset) is looked up first, so that a host of that name is
  // preferred, and taken as the emulation's name only when it does not
  // resolve.
  bool isAddressStringSupported();

  int GetLoad() const { return mLoad; }
  void SetLoad(short load) { mLoad = load; }
  AddressTypeEnum getAddressType() const { return mAddressType; }
  // Set: the address names the local-cluster emulation, and is never
  // looked up.
  unsigned char getSupportedFlag() const { return mSupported; }
  void setSupportedFlag(unsigned char flag) { mSupported = flag; }

private:
  void init(const char* text);
  // Stores the normalised form of the first length bytes of text (-1: all).
  void normalize(const char* text, int length);

  static KQMutex sHostLock;

  AddressTypeEnum mAddressType;
  mutable int mBinaryAddress;
  short mLoad;
  unsigned char mSupported;
  mutable AliasArray mAliases;
};

// The first character of text that is not white space. A null text throws
// KQParameterException.
KQUTILS_API const char* skipBlanks(const char* text);
// Deletes every ' ' from text in place. A null text throws
// KQParameterException.
KQUTILS_API void removeSpaces(char* text);

#endif
