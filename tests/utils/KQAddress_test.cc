/*
 * Checks KQAddress. strcpy and strncpy normalise a text without resolving it. parseAddress splits
 * a text into an upper-case host, a stream port, a datagram port and a protocol flag, or throws
 * with a fixed message and trace. Building an address from text resolves it at once, while strcpy
 * leaves resolution until the binary address is first asked for. Further tests cover comparison by
 * resolved address, aliases, copies, and the embedded cluster's name, which is taken from
 * QDN_CLUSTER_NAME or a bare "qdn" and never looked up afterwards. StQdnClusterName sets the
 * variable for one scope, and StRecordedLookups records the names sent to the name server.
 */
#include "KQAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "KQException.h"
#include "RecordedLookups.h"
#include "SelfAssignment.h"
#include "TakenText.h"
#include "kqos.h"

namespace {

// A name under the reserved .invalid domain: it never resolves.
const char kUnresolvable[] = "no-such-host.invalid";

using takentext::takeText;
using testsupport::StRecordedLookups;

// Builds 127.0.0.lastByte in network byte order and narrows it through int, the form the
// resolved-address getters are compared with.
long loopback(int lastByte) { return static_cast<int>(htonl(0x7F000000u | static_cast<unsigned>(lastByte))); }

// Sets or unsets QDN_CLUSTER_NAME for one test and puts the old value back.
class StQdnClusterName {
public:
  // Saves whether the variable was set, and its value if so, before overwriting it. A null value
  // unsets the variable for the scope.
  explicit StQdnClusterName(const char* value) {
    const char* old = getenv("QDN_CLUSTER_NAME");
    mHadValue = old != nullptr;
    if (mHadValue) mOld = old;
    if (value != nullptr) {
      setenv("QDN_CLUSTER_NAME", value, 1);
    } else {
      unsetenv("QDN_CLUSTER_NAME");
    }
  }
  // Restores the saved value, or unsets the variable if it had none, so later tests see the
  // environment as it was.
  ~StQdnClusterName() {
    if (mHadValue) {
      setenv("QDN_CLUSTER_NAME", mOld.c_str(), 1);
    } else {
      unsetenv("QDN_CLUSTER_NAME");
    }
  }

private:
  // Tells an unset variable apart from an empty one; mOld is only read when this is true.
  bool mHadValue;
  std::string mOld;
};

struct NormalizeCase {
  const char* text;
  const char* stored;
  int load;
};

struct ParseCase {
  const char* text;
  const char* host;
  int streamPort;
  int datagramPort;
  int protocol;
};

// Chooses which error code the caught exception must carry.
enum RefusalKind { kParameterRefusal, kProtocolRefusal };

struct RefusalCase {
  std::string text;
  RefusalKind kind;
  const char* message;  // null: no message
};

}  // namespace

// strcpy normalises without any lookup, so the table can use any host name.
TEST(KQAddressTest, NormalisesTexts) {
  const NormalizeCase cases[] = {
      {"myhost", "myhost", 99},
      {"  \tmyhost", "myhost", 99},
      {"zad://myhost:3218", "myhost", 99},
      {"  zad://10.1.2.3:3218", "10.1.2.3", 99},
      {"ZAD://myhost:3218", "ZAD://myhost", 99},
      {"ucp://myhost:3218", "ucp://myhost", 99},
      {"myhost:3218 ", "myhost", 99},
      // The default port is removed only where it is the whole stream port.
      {"myhost:32180", "myhost:32180", 99},
      {"myhost:32181:4001", "myhost:32181:4001", 99},
      {"myhost:3218:4001", "myhost:3218:4001", 99},
      {"myhost:4000:3218", "myhost:4000:3218", 99},
      {"10.1.2.3 ; load = 42", "10.1.2.3", 42},
      {"10.1.2.3:4000; load = 7", "10.1.2.3:4000", 7},
      {"10.1.2.3;load=42", "10.1.2.3", 99},
      {"10.1.2.3;anything", "10.1.2.3", 99},
      {"0.0.0.0", "", 99},
      {"0.0.0.0:4000", "", 99},
      {"my host : 4000", "myhost:4000", 99},
      {"", "", 99},
  };
  for (const NormalizeCase& c : cases) {
    SCOPED_TRACE(c.text);
    KQAddress address;
    address.strcpy(c.text);
    EXPECT_STREQ(c.stored, address.toStringConst());
    EXPECT_EQ(c.load, address.GetLoad());
    EXPECT_FALSE(address.HasBinaryInternetAddress());
  }
}

TEST(KQAddressTest, StrncpyReadsOnlyTheGivenBytes) {
  const char list[] = "10.1.2.3:4000,10.1.2.4";
  KQAddress address;
  // Only the first 13 bytes are read, so normalising stops before the comma.
  address.strncpy(list, 13);
  EXPECT_STREQ("10.1.2.3:4000", address.toStringConst());
  address.strncpy("zad://myhost:3218", 200);
  EXPECT_STREQ("myhost", address.toStringConst());
  // The single byte read is a blank, which normalises to an empty text.
  address.strncpy("  myhost", 1);
  EXPECT_STREQ("", address.toStringConst());
  address.strcpy(static_cast<const char*>(nullptr));
  EXPECT_STREQ("", address.toStringConst());
}

TEST(KQAddressTest, ParsesAddressTexts) {
  // A host exactly kMaxHostLength long is accepted and upper-cased; one byte more is refused
  // further down.
  const std::string longest(KQAddress::kMaxHostLength, 'h');
  const std::string longestUpper(KQAddress::kMaxHostLength, 'H');
  const ParseCase cases[] = {
      {"10.1.2.3", "10.1.2.3", 3218, 3218, 1},     {"  myHost", "MYHOST", 3218, 3218, 1},
      {"myhost:4000", "MYHOST", 4000, 0, 1},       {"myhost:4000:4001", "MYHOST", 4000, 4001, 1},
      {"myhost:65535", "MYHOST", 65535, 0, 1},     {"ZAD://myhost", "MYHOST", 3218, 3218, 1},
      {"zad://myhost:5000", "MYHOST", 5000, 0, 1}, {"ucp://myhost:5000", "MYHOST", 5000, 0, 0},
      {"UCP://myhost", "MYHOST", 3218, 3218, 0},   {longest.c_str(), longestUpper.c_str(), 3218, 3218, 1},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    KQStringBuffer host;
    int stream = -1, datagram = -1;
    unsigned char protocol = 9;
    KQAddress().parseAddress(c.text, &host, &stream, &datagram, &protocol);
    EXPECT_STREQ(c.host, host.toStringConst());
    EXPECT_EQ(c.streamPort, stream);
    EXPECT_EQ(c.datagramPort, datagram);
    EXPECT_EQ(c.protocol, protocol);
  }
  // Every output is optional.
  KQAddress().parseAddress("myhost:4000", nullptr, nullptr, nullptr, nullptr);
}

TEST(KQAddressTest, RefusesBadAddressTexts) {
  const RefusalCase cases[] = {
      {"http://myhost", kProtocolRefusal, "KQ_PROTOCOL_ERR\n"},
      {"myhost:0", kParameterRefusal, "streamport error\n"},
      {"myhost:abc", kParameterRefusal, "streamport error\n"},
      {"myhost:", kParameterRefusal, "streamport error\n"},
      {"myhost::4001", kParameterRefusal, "streamport error\n"},
      {"myhost:70000", kParameterRefusal, "invalid port\n"},
      {"myhost:65536", kParameterRefusal, "invalid port\n"},
      {"myhost:-1", kParameterRefusal, "invalid port\n"},
      // Would wrap to port 1 if narrowed before the range check.
      {"myhost:4294967297", kParameterRefusal, "invalid port\n"},
      {"myhost:4000:0", kParameterRefusal, "datagramport error\n"},
      {"myhost:4000:x", kParameterRefusal, "datagramport error\n"},
      {"", kParameterRefusal, "address length error\n"},
      {"   ", kParameterRefusal, "address length error\n"},
      {":4000", kParameterRefusal, "address length error\n"},
      {"ZAD://", kParameterRefusal, "address length error\n"},
      {std::string(KQAddress::kMaxHostLength + 1, 'h'), kParameterRefusal, "address length error\n"},
      {std::string(KQAddress::kMaxTextLength + 1, 'h'), kParameterRefusal, nullptr},
      // The length limit comes before the protocol check.
      {"http://" + std::string(KQAddress::kMaxTextLength, 'h'), kParameterRefusal, nullptr},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    bool thrown = false;
    try {
      KQAddress().parseAddress(c.text.c_str(), nullptr, nullptr, nullptr, nullptr);
    } catch (KQException& e) {
      thrown = true;
      // A protocol refusal and a parameter refusal each carry their own fixed code, and neither
      // sets a system error.
      EXPECT_EQ(c.kind == kProtocolRefusal ? -10033 : -10006, e.getErrorCode());
      EXPECT_EQ(0, e.getSystemError());
      char* message = e.GetMessageString();
      if (c.message == nullptr) {
        // A refusal without a message gives a null text; kq_free is still called on it.
        EXPECT_EQ(nullptr, message);
        kq_free(message);
      } else {
        EXPECT_EQ(c.message, takeText(message));
      }
      // The trace is checked only for texts shorter than 200 characters; the long rows skip it.
      if (c.text.size() < 200) {
        EXPECT_EQ("KQAddress::parseAddress(" + c.text + ")", takeText(e.GetTraceString("<")));
      }
    }
    EXPECT_TRUE(thrown);
  }
  // A null text throws too, rather than being read as an empty one.
  EXPECT_THROW(KQAddress().parseAddress(nullptr, nullptr, nullptr, nullptr, nullptr), KQParameterException);
}

TEST(KQAddressTest, ParseFailuresReachTheCallers) {
  KQAddress empty;
  try {
    // validate parses the stored text, so the trace shows parseAddress called from validate.
    empty.validate();
    FAIL() << "an empty address validated";
  } catch (KQParameterException& e) {
    EXPECT_EQ("address length error\n", takeText(e.GetMessageString()));
    EXPECT_EQ("KQAddress::parseAddress()<KQAddress::validate()", takeText(e.GetTraceString("<")));
  }
  KQAddress bad;
  bad.strcpy("myhost:abc");
  // strcpy does not parse, so a bad port only fails when a getter parses the text.
  EXPECT_THROW(bad.GetPort(), KQParameterException);
  EXPECT_THROW(bad.GetDatagramPort(), KQParameterException);
  EXPECT_THROW(kq_free(bad.GetAddress()), KQParameterException);
  // A text is resolved at construction, so a bad one fails there.
  EXPECT_THROW(KQAddress("myhost:abc"), KQParameterException);
  EXPECT_THROW(KQAddress(static_cast<const char*>(nullptr)), KQParameterException);
  EXPECT_THROW(skipBlanks(nullptr), KQParameterException);
  EXPECT_THROW(removeSpaces(nullptr), KQParameterException);
}

TEST(KQAddressTest, PortsAndHost) {
  KQAddress address;
  address.strcpy("ZAD://myhost:4000:4001");
  // GetAddress returns an allocated upper-case host, which takeText frees.
  address.validate();
  EXPECT_EQ(4000, address.GetPort());
  EXPECT_EQ(4001, address.GetDatagramPort());
  EXPECT_EQ("MYHOST", takeText(address.GetAddress()));
  // strcpy removes the default stream port, so both ports fall back to 3218.
  address.strcpy("zad://myhost:3218");
  EXPECT_EQ(3218, address.GetPort());
  EXPECT_EQ(3218, address.GetDatagramPort());
}

TEST(KQAddressTest, ResolvesAtConstruction) {
  KQAddress dotted("127.0.0.1:4000");
  EXPECT_TRUE(dotted.HasBinaryInternetAddress());
  EXPECT_EQ(loopback(1), dotted.GetBinaryInternetAddress());
  EXPECT_EQ(loopback(1), dotted.getNetworkOrderedIPAddress());

  // A name: the first IPv4 entry of the lookup, whatever families come first.
  KQAddress named("localhost");
  EXPECT_EQ(loopback(1), named.GetBinaryInternetAddress());

  // A failed lookup still counts as resolved, holding kResolveFailed, and makes the address
  // unsupported.
  KQAddress unknown(kUnresolvable);
  EXPECT_TRUE(unknown.HasBinaryInternetAddress());
  EXPECT_EQ(KQAddress::kResolveFailed, unknown.GetBinaryInternetAddress());
  EXPECT_FALSE(unknown.isAddressStringSupported());

  KQAddress empty("0.0.0.0");
  EXPECT_STREQ("", empty.toStringConst());
  EXPECT_FALSE(empty.HasBinaryInternetAddress());

  KQAddress lazy;
  lazy.strcpy("127.0.0.2");
  EXPECT_FALSE(lazy.HasBinaryInternetAddress());
  // The first read of the binary address resolves on demand.
  EXPECT_EQ(loopback(2), lazy.GetBinaryInternetAddress());
  EXPECT_EQ(loopback(2), lazy.resolveBinaryAddress());
}

TEST(KQAddressTest, ANewTextForgetsTheOldResolution) {
  KQAddress address("127.0.0.1");
  ASSERT_EQ(loopback(1), address.GetBinaryInternetAddress());
  // Copying in the same text keeps the earlier resolution, while a different text on the next
  // lines drops it and resolves anew.
  address.strcpy("127.0.0.1");
  EXPECT_TRUE(address.HasBinaryInternetAddress());
  address.strcpy("127.0.0.3");
  EXPECT_EQ(loopback(3), address.GetBinaryInternetAddress());
  // clear drops both the text and the resolution.
  address.clear();
  EXPECT_FALSE(address.HasBinaryInternetAddress());
  EXPECT_STREQ("", address.toStringConst());
}

TEST(KQAddressTest, ComparesResolvedAddressesAndPorts) {
  KQAddress dotted("127.0.0.1:4000");
  KQAddress named("localhost:4000");
  KQAddress otherPort("127.0.0.1:4001");
  KQAddress unknownA(kUnresolvable);
  KQAddress unknownB(kUnresolvable);
  // CompareBinaryInternetAddress matches resolved addresses and ports, so a dotted address and a
  // name for the same host compare equal. Two failed lookups never match. equals compares texts,
  // not resolved addresses.
  EXPECT_TRUE(dotted.CompareBinaryInternetAddress(named));
  EXPECT_FALSE(dotted.CompareBinaryInternetAddress(otherPort));
  EXPECT_FALSE(unknownA.CompareBinaryInternetAddress(unknownB));
  EXPECT_FALSE(dotted.equals(named));
}

TEST(KQAddressTest, AliasesMakeAddressesEqual) {
  KQAddress a("127.0.0.1");
  KQAddress b("localhost");
  KQAddress c("127.0.0.1");
  EXPECT_TRUE(a.equals(c));
  EXPECT_FALSE(a.equals(b));
  // storeAlias makes equals hold in both directions.
  KQAddress::storeAlias(a, b);
  EXPECT_TRUE(a.equals(b));
  EXPECT_TRUE(b.equals(a));
  EXPECT_EQ(2, a.storeAlias("LOCALHOST"));
  KQAddress upper;
  upper.strcpy("LOCALHOST");
  EXPECT_TRUE(a.equals(upper));
  upper.strcpy("Localhost");
  // An alias matches only in the case it was stored in: "LOCALHOST" matches but "Localhost" does
  // not.
  EXPECT_FALSE(a.equals(upper));
}

TEST(KQAddressTest, CopiesKeepStateButNotAliases) {
  KQAddress original("127.0.0.1:4000 ; load = 12");
  original.setSupportedFlag(1);
  KQAddress::storeAlias(original, KQAddress("localhost:4000"));

  // A copy keeps the text, load, supported flag, resolution and address type, but not the aliases
  // of the original.
  KQAddress copy(original);
  EXPECT_STREQ("127.0.0.1:4000", copy.toStringConst());
  EXPECT_EQ(12, copy.GetLoad());
  EXPECT_EQ(1, copy.getSupportedFlag());
  EXPECT_EQ(loopback(1), copy.GetBinaryInternetAddress());
  EXPECT_EQ(KQAddress::kInternetAddress, copy.getAddressType());
  KQAddress alias;
  alias.strcpy("localhost:4000");
  EXPECT_TRUE(original.equals(alias));
  EXPECT_FALSE(copy.equals(alias));

  KQAddress assigned;
  // The load -5 set here must be replaced by the assignment.
  assigned.SetLoad(-5);
  assigned = original;
  EXPECT_STREQ("127.0.0.1:4000", assigned.toStringConst());
  EXPECT_EQ(12, assigned.GetLoad());
  EXPECT_EQ(1, assigned.getSupportedFlag());
  EXPECT_TRUE(assigned.HasBinaryInternetAddress());
  testsupport::assignToItself(assigned);
  EXPECT_STREQ("127.0.0.1:4000", assigned.toStringConst());
}

// Normalising strips one "zad://" prefix and then the blanks, so a text can
// come out of it still starting with the prefix: a copy and an assignment
// keep that text, as a second normalising would strip the prefix again.
TEST(KQAddressTest, CopiesKeepANormalisedTextThatStillStartsWithThePrefix) {
  const KQAddress original("zad:// zad://10.0.0.7:4000");
  ASSERT_STREQ("zad://10.0.0.7:4000", original.toStringConst());
  const KQAddress copy(original);
  EXPECT_STREQ(original.toStringConst(), copy.toStringConst());
  KQAddress assigned;
  assigned = original;
  EXPECT_STREQ(original.toStringConst(), assigned.toStringConst());
}

TEST(KQAddressTest, LocalClusterEmulationNames) {
  {
    StQdnClusterName name("MyEmulation");
    KQAddress named;
    // The variable's value is supported in its exact case, without any lookup.
    named.strcpy("MyEmulation");
    EXPECT_TRUE(named.isAddressStringSupported());
    EXPECT_EQ(1, named.getSupportedFlag());
    // Supported without any lookup.
    EXPECT_FALSE(named.HasBinaryInternetAddress());

    KQAddress otherCase;
    // The same name in another case is not taken as the cluster's name and leaves the supported
    // flag at 0.
    otherCase.strcpy("myemulation");
    EXPECT_FALSE(KQAddress::isQdnClusterAddress(otherCase, true, true));
    EXPECT_EQ(0, otherCase.getSupportedFlag());

    // The variable's name takes the place of "qdn": a pool at "qdn" is
    // not given the embedded cluster.
    KQAddress qdn;
    qdn.strcpy("qdn");
    EXPECT_FALSE(KQAddress::isQdnClusterAddress(qdn, true, true));
  }
  {
    StQdnClusterName unset(nullptr);
    KQAddress qdn;
    // With the variable unset, "qdn" in any case is taken only through the call with both flags
    // true, and that call sets the supported flag.
    qdn.strcpy("QdN");
    EXPECT_FALSE(KQAddress::isQdnClusterAddress(qdn, true, false));
    EXPECT_TRUE(KQAddress::isQdnClusterAddress(qdn, true, true));
    EXPECT_EQ(1, qdn.getSupportedFlag());
    EXPECT_TRUE(qdn.isAddressStringSupported());
    KQAddress longer;
    // Only the bare name is taken, so "qdnx" is refused.
    longer.strcpy("qdnx");
    EXPECT_FALSE(KQAddress::isQdnClusterAddress(longer, false, true));
  }
}

// Addresses the local-cluster emulation hands out name no host: built from
// text, assigned or resolved later, they never reach a name server.
TEST(KQAddressTest, AnEmulatedClustersAddressIsNeverLookedUp) {
  StRecordedLookups lookups;
  // Neither an emulation name built from text nor one copied in through strcpy, with a port,
  // reaches the name server.
  KQAddress built("QDNC1");
  EXPECT_EQ(KQAddress::kResolveFailed, built.GetBinaryInternetAddress());
  KQAddress assigned;
  assigned.strcpy("QDNC12:3218");
  EXPECT_EQ(KQAddress::kResolveFailed, assigned.getNetworkOrderedIPAddress());
  EXPECT_EQ(KQAddress::kResolveFailed, assigned.resolveBinaryAddress());
  KQAddress copy(built);
  EXPECT_FALSE(copy.CompareBinaryInternetAddress(assigned));
  EXPECT_TRUE(lookups.names().empty());

  // Other names are still asked for (and here answered by the hook).
  KQAddress named("qdn-host.invalid");
  EXPECT_EQ(KQAddress::kResolveFailed, named.GetBinaryInternetAddress());
  // Other names are looked up, in upper case.
  EXPECT_EQ((std::vector<std::string>{"QDN-HOST.INVALID"}), lookups.names());
}

// An address taken as the embedded cluster's name is never looked up after:
// not by a copy or an assignment, nor when it or a copy is resolved or
// compared. QDN_CLUSTER_NAME's value is taken without any lookup; a bare
// "qdn" (the variable unset) only after the one lookup that finds no such
// host.
TEST(KQAddressTest, AnAddressTakenAsTheEmbeddedClustersNameIsNeverLookedUpAfter) {
  const struct Case {
    const char* variable;  // QDN_CLUSTER_NAME; null: unset
    const char* text;
    std::vector<std::string> checked;  // the lookups of the support check
  } cases[] = {
      {"MyEmulation", "MyEmulation", {}},
      {"qdn", "qdn", {}},
      {nullptr, "qdn", {"QDN"}},
      {nullptr, "QdN", {"QDN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable != nullptr ? c.variable : "(unset)") + " / " + c.text);
    StQdnClusterName name(c.variable);
    StRecordedLookups lookups;
    KQAddress address;
    address.strcpy(c.text);
    ASSERT_TRUE(address.isAddressStringSupported());
    ASSERT_EQ(1, address.getSupportedFlag());
    // With the variable set the name is taken without any lookup; with it unset the support check
    // makes a single "QDN" lookup.
    EXPECT_EQ(c.checked, lookups.names());

    // The copy is made with an explicit address type; the copy of that copy and the assignment
    // below must keep the supported flag as well.
    KQAddress copy(address, KQAddress::kInternetAddress);
    KQAddress copyOfCopy(copy);
    KQAddress assigned;
    assigned = address;
    EXPECT_EQ(1, copyOfCopy.getSupportedFlag());
    EXPECT_EQ(KQAddress::kResolveFailed, copy.GetBinaryInternetAddress());
    EXPECT_EQ(KQAddress::kResolveFailed, address.resolveBinaryAddress());
    EXPECT_EQ(KQAddress::kResolveFailed, assigned.getNetworkOrderedIPAddress());
    EXPECT_FALSE(copyOfCopy.CompareBinaryInternetAddress(assigned));
    EXPECT_TRUE(assigned.isAddressStringSupported());
    // The copies, the assignment, resolving and comparing added no lookup to those of the support
    // check.
    EXPECT_EQ(c.checked, lookups.names()) << "looked up after it was taken as the embedded cluster's name";
  }
}

// With QDN_CLUSTER_NAME unset a bare "qdn" is a host name first: where a
// host of that name resolves, the address is that host's.
TEST(KQAddressTest, ABareQdnThatResolvesIsAHost) {
  StQdnClusterName unset(nullptr);
  StRecordedLookups lookups;
  lookups.answer("QDN", htonl(0x7F000007u));
  KQAddress address;
  address.strcpy("qdn");
  EXPECT_TRUE(address.isAddressStringSupported());
  // A resolved "qdn" is a host, not the cluster, so the supported flag stays 0.
  EXPECT_EQ(0, address.getSupportedFlag());
  EXPECT_EQ(loopback(7), address.GetBinaryInternetAddress());
  KQAddress copy(address);
  EXPECT_EQ(loopback(7), copy.GetBinaryInternetAddress());
  // The copy reused the resolution, leaving the single lookup made for the original.
  EXPECT_EQ((std::vector<std::string>{"QDN"}), lookups.names());
}

TEST(KQAddressTest, HelpersOnBlanks) {
  // skipBlanks returns a pointer past the leading blanks, tab and newline included, and keeps the
  // trailing blank.
  EXPECT_STREQ("a b ", skipBlanks(" \t\n a b "));
  EXPECT_STREQ("", skipBlanks("   "));
  char text[] = " a b\tc ";
  // removeSpaces works in place: it removes spaces but keeps the tab.
  removeSpaces(text);
  EXPECT_STREQ("ab\tc", text);
}
