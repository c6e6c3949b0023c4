// Cluster node addresses: normalising, parsing and resolving address texts.
#include "KQAddress.h"

#include <ctype.h>
#include <errno.h>

#include "KQException.h"
#include "KQHostLookup.h"
#include "KQStringConversion.h"
#include "StMalloc.h"
#include "kqos.h"

namespace {

// A lower-case prefix that normalising removes; upper-case prefixes stay and
// are read by the parser.
const char kZadPrefix[] = "zad://";
const int kZadPrefixLength = sizeof kZadPrefix - 1;
const char kProtocolSeparator[] = "://";
// Protocol names before the separator, as the parser sees them (upper case).
const char kUcpProtocol[] = "UCP";
const char kZadProtocol[] = "ZAD";
const int kProtocolNameLength = 3;
const int kProtocolSeparatorLength = sizeof kProtocolSeparator - 1;
const char kLoadAnnotation[] = "; load =";
const int kLoadAnnotationLength = sizeof kLoadAnnotation - 1;
// ":" followed by KQAddress::kDefaultPort.
const char kDefaultPortSuffix[] = ":3218";
const int kDefaultPortSuffixLength = sizeof kDefaultPortSuffix - 1;
// An address that stands for no node.
const char kAnyAddress[] = "0.0.0.0";
const int kAnyAddressLength = sizeof kAnyAddress - 1;
const char kQdnClusterName[] = "qdn";
const char kQdnClusterVariable[] = "QDN_CLUSTER_NAME";

[[noreturn]] void throwParameter(const char* message) {
  KQParameterException failure(0);
  if (message != nullptr) {
    failure.SetMessage("%s", message);
  }
  KQ_THROW_LOGGED(failure);
}

[[noreturn]] void throwAddressOutOfMemory() {
  KQOutOfMemException failure(ENOMEM);
  KQ_THROW_LOGGED(failure);
}

// Bytes of text before its NUL, at most limit.
int boundedLength(const char* text, int limit) {
  int n = 0;
  while (n < limit && text[n] != '\0') {
    ++n;
  }
  return n;
}

// Cuts text at ":3218" only where that is the whole stream port: right
// after the host (behind any "xxx://"), followed by nothing but blanks.
// "host:32180" or "host:3218:4001" keep their ports.
void removeDefaultPort(char* text) {
  char* host = text;
  char* protocolEnd = kq_strstr(text, kProtocolSeparator);
  if (protocolEnd != nullptr) {
    host = protocolEnd + kProtocolSeparatorLength;
  }
  char* portStart = kq_strchr(host, ':');
  if (portStart == nullptr || kq_strncmp(portStart, kDefaultPortSuffix, kDefaultPortSuffixLength) != 0) {
    return;
  }
  for (const char* rest = portStart + kDefaultPortSuffixLength; *rest != '\0'; ++rest) {
    if (!isspace(static_cast<unsigned char>(*rest))) {
      return;
    }
  }
  *portStart = '\0';
}

// A port text converted the way every port is: an error or 0 is refused.
long convertPort(const char* text, const char* message) {
  errno = 0;
  const long port = kq_atoi(text);
  if (errno != 0 || port == 0) {
    throwParameter(message);
  }
  return port;
}

}  // namespace

KQMutex KQAddress::sHostLock;

const char* skipBlanks(const char* text) {
  if (text == nullptr) {
    throwParameter(nullptr);
  }
  while (*text != '\0' && isspace(static_cast<unsigned char>(*text))) {
    ++text;
  }
  return text;
}

void removeSpaces(char* text) {
  if (text == nullptr) {
    throwParameter(nullptr);
  }
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    if (*in != ' ') {
      *out++ = *in;
    }
  }
  *out = '\0';
}

KQAddress::KQAddress()
    : KQStringBuffer(),
      mAddressType(kInternetAddress),
      mBinaryAddress(kNotResolved),
      mLoad(kUnknownLoad),
      mSupported(0) {}

KQAddress::KQAddress(const char* text, AddressTypeEnum type)
    : KQStringBuffer(), mAddressType(type), mBinaryAddress(kNotResolved), mLoad(kUnknownLoad), mSupported(0) {
  init(text);
}

KQAddress::KQAddress(const KQAddress& other, AddressTypeEnum type)
    : KQStringBuffer(), mAddressType(type), mBinaryAddress(other.mBinaryAddress), mLoad(other.mLoad),
      mSupported(other.mSupported) {
  // The other's text is normalised already, and normalising is not
  // idempotent: a text left as "zad://host" by stripping one prefix would lose
  // the second one, so a copy would name another node.
  KQBasicStringBuffer::strcpy(other);
  if (mBinaryAddress == kNotResolved && !isEmpty()) {
    mBinaryAddress = getNetworkOrderedIPAddress();
  }
}

// The aliases are freed by their array.
KQAddress::~KQAddress() {}

KQAddress& KQAddress::operator=(const KQAddress& other) {
  if (&other == this) {
    return *this;
  }
  // The other's text is normalised already.
  KQBasicStringBuffer::strcpy(other);
  mBinaryAddress = other.mBinaryAddress;
  mLoad = other.mLoad;
  mSupported = other.mSupported;
  mAddressType = other.mAddressType;
  return *this;
}

void KQAddress::init(const char* text) {
  mSupported = 0;
  mLoad = kUnknownLoad;
  normalize(text, -1);
  // An empty address names no host: it stays unresolved until it gets a text.
  if (mBinaryAddress == kNotResolved && !isEmpty()) {
    mBinaryAddress = getNetworkOrderedIPAddress();
  }
}

void KQAddress::normalize(const char* text, int length) {
  if (text == nullptr) {
    throwParameter(nullptr);
  }
  // Only the given bytes are read, even where the text runs on past them.
  const int available = length < 0 ? static_cast<int>(kq_strlen(text)) : boundedLength(text, length);
  StMalloc work(available + 1, 0);
  char* copy = static_cast<char*>(work.Get());
  kq_memcpy(copy, text, available);
  copy[available] = '\0';
  char* body = copy + (skipBlanks(copy) - copy);
  if (kq_strncmp(body, kZadPrefix, kZadPrefixLength) == 0) {
    body += kZadPrefixLength;
  }

  const char* load = kq_strstr(body, kLoadAnnotation);
  if (load != nullptr) {
    errno = 0;
    const long value = kq_atoi(load + kLoadAnnotationLength);
    if (errno == 0) {
      mLoad = static_cast<short>(value);
    }
  }
  char* semicolon = kq_strchr(body, ';');
  if (semicolon != nullptr) {
    *semicolon = '\0';
  }
  removeDefaultPort(body);
  if (kq_strncmp(body, kAnyAddress, kAnyAddressLength) == 0) {
    body[0] = '\0';
  }
  removeSpaces(body);
  KQBasicStringBuffer::strncpy(body, static_cast<int>(kq_strlen(body)));
}

void KQAddress::clear() {
  mBinaryAddress = kNotResolved;
  KQBasicStringBuffer::clear();
}

void KQAddress::strncpy(const char* text, int n) {
  if (text == nullptr) {
    clear();
    return;
  }
  KQStringBuffer before(*this);
  normalize(text, n);
  // A resolution belongs to the text it was made for.
  if (!before.equals(*this)) {
    mBinaryAddress = kNotResolved;
  }
}

void KQAddress::strcpy(const char* text) {
  if (text == nullptr) {
    clear();
    return;
  }
  strncpy(text, -1);
}

void KQAddress::parseAddress(const char* text, KQBasicStringBuffer* host, int* streamPort, int* datagramPort,
                             unsigned char* protocol) const {
  if (host != nullptr) host->clear();
  if (streamPort != nullptr) *streamPort = 0;
  if (datagramPort != nullptr) *datagramPort = 0;
  if (protocol != nullptr) *protocol = kProtocolUCP;
  try {
    if (text == nullptr || kq_strlen(text) > static_cast<size_t>(kMaxTextLength)) {
      throwParameter(nullptr);
    }
    char work[kMaxTextLength + 1];
    kq_strcpy(work, skipBlanks(text));
    kq_strupr(work);

    char* body = work;
    unsigned char protocolFlag = kProtocolZAD;
    char* separator = kq_strstr(work, kProtocolSeparator);
    if (separator != nullptr) {
      if (kq_strncmp(work, kUcpProtocol, kProtocolNameLength) == 0) {
        protocolFlag = kProtocolUCP;
      } else if (kq_strncmp(work, kZadProtocol, kProtocolNameLength) == 0) {
        protocolFlag = kProtocolZAD;
      } else {
        KQProtocolException failure(0);
        failure.SetMessage("%s", "KQ_PROTOCOL_ERR\n");
        KQ_THROW_LOGGED(failure);
      }
      body = separator + kProtocolSeparatorLength;
    }

    long stream = kDefaultPort;
    long datagram = kDefaultPort;
    char* portText = kq_strchr(body, ':');
    if (portText != nullptr) {
      *portText++ = '\0';
      char* datagramText = kq_strchr(portText, ':');
      if (datagramText != nullptr) {
        *datagramText++ = '\0';
      }
      stream = convertPort(portText, "streamport error\n");
      datagram = datagramText != nullptr ? convertPort(datagramText, "datagramport error\n") : 0;
    }
    // Checked before narrowing, so that no huge value wraps into range.
    if (stream < 1 || stream > kMaxPort) {
      throwParameter("invalid port\n");
    }
    const size_t hostLength = kq_strlen(body);
    if (hostLength == 0 || hostLength > static_cast<size_t>(kMaxHostLength)) {
      throwParameter("address length error\n");
    }
    if (host != nullptr) host->strcpy(body);
    if (streamPort != nullptr) *streamPort = static_cast<int>(stream);
    if (datagramPort != nullptr) *datagramPort = static_cast<int>(datagram);
    if (protocol != nullptr) *protocol = protocolFlag;
  } catch (KQException& e) {
    e.addTrace("KQAddress::parseAddress(%s)", KQStringConversion::toMaskedString(text));
    throw;
  }
}

void KQAddress::validate() const {
  try {
    parseAddress(toStringConst(), nullptr, nullptr, nullptr, nullptr);
  } catch (KQException& e) {
    e.addTrace("KQAddress::validate()");
    throw;
  }
}

int KQAddress::GetPort() const {
  int port = 0;
  parseAddress(toStringConst(), nullptr, &port, nullptr, nullptr);
  return port;
}

int KQAddress::GetDatagramPort() const {
  int port = 0;
  parseAddress(toStringConst(), nullptr, nullptr, &port, nullptr);
  return port;
}

char* KQAddress::GetAddress() const {
  KQStringBuffer host;
  parseAddress(toStringConst(), &host, nullptr, nullptr, nullptr);
  char* copy = kq_strdup(host.toStringConst());
  if (copy == nullptr) {
    throwAddressOutOfMemory();
  }
  return copy;
}

int KQAddress::getNetworkOrderedIPAddress() const {
  // The embedded cluster runs in this process: asking a name server about a
  // name taken as its name, or about an address it handed out, only waits
  // for the answer (seconds where none comes). The supported flag rides
  // along with every copy, so no copy is looked up either.
  if (mSupported != 0 ||
      kq_strncmp(toStringConst(), kEmulatedAddressPrefix, kq_strlen(kEmulatedAddressPrefix)) == 0) {
    return kResolveFailed;
  }
  StMalloc host(GetAddress());
  uint32_t address = 0;
  if (!lookupIPv4Host(static_cast<const char*>(host.Get()), sHostLock, &address)) {
    return kResolveFailed;
  }
  return static_cast<int>(address);
}

int KQAddress::resolveBinaryAddress() const {
  mBinaryAddress = getNetworkOrderedIPAddress();
  return mBinaryAddress;
}

bool KQAddress::HasBinaryInternetAddress() const { return mBinaryAddress != kNotResolved; }

long KQAddress::GetBinaryInternetAddress() const {
  if (mBinaryAddress == kNotResolved) {
    resolveBinaryAddress();
  }
  return mBinaryAddress;
}

bool KQAddress::CompareBinaryInternetAddress(const KQAddress& other) const {
  const long mine = GetBinaryInternetAddress();
  const long theirs = other.GetBinaryInternetAddress();
  return mine == theirs && mine != kResolveFailed && GetPort() == other.GetPort();
}

bool KQAddress::equals(const KQAddress& other) const {
  if (kq_strcmp(toStringConst(), other.toStringConst()) == 0) {
    return true;
  }
  for (int i = 0; i < mAliases.size(); ++i) {
    if (kq_strcmp(mAliases[i], other.toStringConst()) == 0) {
      return true;
    }
  }
  return false;
}

int KQAddress::storeAlias(const char* alias) const {
  StMalloc copy(kq_strdup(alias != nullptr ? alias : ""));
  if (copy.Get() == nullptr) {
    throwAddressOutOfMemory();
  }
  mAliases.push_back(static_cast<char*>(copy.Get()));
  copy.release();
  return mAliases.size();
}

void KQAddress::storeAlias(const KQAddress& a, const KQAddress& b) {
  a.storeAlias(b.toStringConst());
  b.storeAlias(a.toStringConst());
}

bool KQAddress::isQdnClusterAddress(KQAddress& address, bool checkEnvironment, bool nameAllowed) {
  const char* clusterName = checkEnvironment ? kq_getenv(kQdnClusterVariable) : nullptr;
  bool match = false;
  if (clusterName != nullptr) {
    match = kq_strcmp(address.toStringConst(), clusterName) == 0;
  } else if (nameAllowed) {
    match = kq_strcasecmp(address.toStringConst(), kQdnClusterName) == 0;
  }
  if (match) {
    address.mSupported = 1;
  }
  return match;
}

bool KQAddress::isAddressStringSupported() {
  if (mSupported) {
    return true;
  }
  if (isQdnClusterAddress(*this, true, false)) {
    return true;
  }
  if (GetBinaryInternetAddress() != kResolveFailed) {
    return true;
  }
  return isQdnClusterAddress(*this, false, true);
}
