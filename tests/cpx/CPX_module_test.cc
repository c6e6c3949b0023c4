// The profile table behind the entry points: references, statuses that need
// no profile file, and splitting connection strings.
#include <functional>

#include "CpxTestSupport.h"

using cpxtest::CpxModule;
using cpxtest::ScopedEnv;
using cpxtest::ScopedProfile;

namespace {

// Each test that opens profiles sets this variable to nullptr through ScopedEnv for its own scope,
// so the module sees no value for it while the test runs.
const char kZuvLocation[] = "ORVALA_ZUV_LOCATION";
// Every entry point is expected to answer CPX_STATUS_UNKNOWN_REFERENCE for this value, so no
// profile in the shared module may hold 4242 when that test runs.
const long kUnknownReference = 4242;

// Returns the cluster strings and passes the splitter's status out through status; count starts at
// -1 and list at nullptr, so a call that sets neither yields an empty vector.
std::vector<std::string> split(const char* connection, long* status) {
  CpxModule& cpx = CpxModule::shared();
  char** list = nullptr;
  int count = -1;
  *status = cpx.GetProfileClusters(connection, &list, &count);
  std::vector<std::string> strings;
  // The list guard makes a null list give no strings whatever count holds; otherwise exactly count
  // strings are copied before the list is freed.
  for (int i = 0; list && i < count; ++i) strings.push_back(list[i]);
  if (list) {
    // Reading list[count] assumes the splitter allocated count + 1 slots, the last one NULL.
    EXPECT_EQ(nullptr, list[count]) << "the array ends with NULL";
  }
  // Free is called even when list is null, and it must reset the caller's pointer, which the next
  // line checks.
  cpx.FreeProfileClusterStrings(&list, count);
  EXPECT_EQ(nullptr, list);
  return strings;
}

}  // namespace

// A copy of the module file loads as a module of its own, with a table that
// no other test has touched.
TEST(CPX_module, FreshTableHandsOutReferencesFrom72962) {
  // Loading a copy of the module file gives a module whose profile table is separate from
  // CpxModule::shared(), so the numbering checked below does not depend on what other tests have
  // opened.
  cpxtest::TempDir dir;
  const std::string copy = dir.path(cpxtest::kModuleName);
  std::filesystem::copy_file(CPX_MODULE_FILE, copy);
  CpxModule fresh(copy);
  ScopedEnv noLocation(kZuvLocation, nullptr);

  long first = 0;
  long second = 0;
  EXPECT_EQ(CPX_STATUS_OK, fresh.Initialize("10.0.0.1?name=u,secret=s", &first));
  EXPECT_EQ(CPX_STATUS_OK, fresh.Initialize("10.0.0.2?name=u,secret=s", &second));
  // In an untouched table the first reference is 72962, and each later profile gets the next
  // number.
  EXPECT_EQ(72962, first);
  EXPECT_EQ(72963, second);

  char secret[8];
  size_t length = sizeof(secret);
  // The 8-byte buffer is large enough; the answered length is 1, the size of "s" without its NUL.
  EXPECT_EQ(CPX_STATUS_OK, fresh.GetCredential(first, nullptr, nullptr, CPX_CLUSTER_SECRET_ID, secret, &length));
  EXPECT_EQ(1u, length);
  EXPECT_STREQ("s", secret);

  // Closing one profile leaves the other where the table can find it.
  EXPECT_EQ(CPX_STATUS_OK, fresh.Close(first));
  // Close removes the entry, so closing the same reference again answers unknown reference instead
  // of succeeding twice.
  EXPECT_EQ(CPX_STATUS_UNKNOWN_REFERENCE, fresh.Close(first));
  std::string address(16, '\0');
  length = address.size();
  EXPECT_EQ(CPX_STATUS_OK, fresh.GetAddress(second, address.data(), &length));
  EXPECT_STREQ("10.0.0.2", address.c_str());
  EXPECT_EQ(CPX_STATUS_OK, fresh.Close(second));
}

TEST(CPX_module, EveryReferenceTakingEntryPointAnswersUnknownReference) {
  CpxModule& cpx = CpxModule::shared();
  char buffer[64];
  size_t length = sizeof(buffer);
  // All lambdas share buffer and length by reference, and length is never reset; only the returned
  // status is checked.
  const std::vector<std::pair<const char*, std::function<long()>>> calls = {
      {"Close", [&] { return cpx.Close(kUnknownReference); }},
      {"GetVersion", [&] { return cpx.GetVersion(kUnknownReference, buffer, &length); }},
      {"GetAddress", [&] { return cpx.GetAddress(kUnknownReference, buffer, &length); }},
      {"GetUserName", [&] { return cpx.GetUserName(kUnknownReference, "cluster", "h", buffer, &length); }},
      {"GetCredential",
       [&] { return cpx.GetCredential(kUnknownReference, nullptr, nullptr, CPX_CLUSTER_SECRET_ID, buffer, &length); }},
      {"AddUserName", [&] { return cpx.AddUserName(kUnknownReference, "cluster", "h", "u"); }},
      {"AddCredential", [&] { return cpx.AddCredential(kUnknownReference, nullptr, nullptr, "c", "x", 1); }},
      {"DeleteAccessInfo", [&] { return cpx.DeleteAccessInfo(kUnknownReference, nullptr, nullptr); }},
      {"Update", [&] { return cpx.Update(kUnknownReference); }},
      {"Delete", [&] { return cpx.Delete(kUnknownReference); }},
      {"Close of none", [&] { return cpx.Close(0); }},
  };
  // Streaming the entry point's name makes a failure say which call did not report the unknown
  // reference.
  for (const auto& call : calls) EXPECT_EQ(CPX_STATUS_UNKNOWN_REFERENCE, call.second()) << call.first;
}

// The -1 presets prove that both Initialize and Create write 0 to the reference when there is no
// connection string.
TEST(CPX_module, NoConnectionStringMakesNoProfile) {
  CpxModule& cpx = CpxModule::shared();
  long reference = -1;
  EXPECT_EQ(CPX_STATUS_NO_CONNECTION_STRING, cpx.Initialize(nullptr, &reference));
  EXPECT_EQ(0, reference);
  reference = -1;
  EXPECT_EQ(CPX_STATUS_NO_CONNECTION_STRING, cpx.Create(nullptr, &reference));
  EXPECT_EQ(0, reference);
}

TEST(CPX_module, TextAnswersNeedTheirLengthPlusOne) {
  CpxModule& cpx = CpxModule::shared();
  ScopedEnv noLocation(kZuvLocation, nullptr);
  long reference = 0;
  ASSERT_EQ(CPX_STATUS_OK, cpx.Initialize("10.0.0.1?name=user,secret=s3cr3t", &reference));
  ScopedProfile profile(cpx, reference);

  char buffer[16];
  size_t length = 6;
  EXPECT_EQ(CPX_STATUS_BUFFER_TOO_SMALL, cpx.GetVersion(reference, buffer, &length));
  EXPECT_EQ(7u, length);
  EXPECT_EQ(CPX_STATUS_OK, cpx.GetVersion(reference, buffer, &length));
  EXPECT_EQ(7u, length);
  EXPECT_STREQ("3.2.98", buffer);

  length = 4;
  EXPECT_EQ(CPX_STATUS_BUFFER_TOO_SMALL, cpx.GetAddress(reference, buffer, &length));
  EXPECT_EQ(9u, length);
  EXPECT_EQ(CPX_STATUS_OK, cpx.GetAddress(reference, buffer, &length));
  EXPECT_STREQ("10.0.0.1", buffer);

  length = 0;
  EXPECT_EQ(CPX_STATUS_BUFFER_TOO_SMALL, cpx.GetUserName(reference, nullptr, nullptr, nullptr, &length));
  EXPECT_EQ(5u, length);

  // The inline secret is answered like a text, its length without the NUL.
  length = 6;
  // "s3cr3t" needs 7 bytes to be accepted, but on success the answered length is 6.
  EXPECT_EQ(CPX_STATUS_BUFFER_TOO_SMALL,
            cpx.GetCredential(reference, nullptr, nullptr, CPX_CLUSTER_SECRET_ID, buffer, &length));
  EXPECT_EQ(7u, length);
  EXPECT_EQ(CPX_STATUS_OK, cpx.GetCredential(reference, nullptr, nullptr, CPX_CLUSTER_SECRET_ID, buffer, &length));
  EXPECT_EQ(6u, length);
  EXPECT_STREQ("s3cr3t", buffer);
}

// Inline data ignores the cluster and host arguments ("cluster", "any"). The secret answers only
// CPX_CLUSTER_SECRET_ID. Without a path, Update has no file and Delete has no stored credentials
// to remove.
TEST(CPX_module, InlineCredentialsAnswerEveryKeyAndNothingElse) {
  CpxModule& cpx = CpxModule::shared();
  ScopedEnv noLocation(kZuvLocation, nullptr);
  long reference = 0;
  ASSERT_EQ(CPX_STATUS_OK, cpx.Initialize("h1?name=user,secret=pw", &reference));
  ScopedProfile full(cpx, reference);
  std::string text;
  EXPECT_EQ(CPX_STATUS_OK, cpx.userName(reference, "cluster", "any", &text));
  EXPECT_EQ("user", text);
  EXPECT_EQ(CPX_STATUS_OK, cpx.credential(reference, "cluster", "any", CPX_CLUSTER_SECRET_ID, &text));
  EXPECT_EQ("pw", text);
  EXPECT_EQ(CPX_STATUS_NOTHING_INLINE, cpx.credential(reference, nullptr, nullptr, "other.id", &text));
  EXPECT_EQ(CPX_STATUS_NO_PROFILE_FILE, cpx.Update(reference));
  EXPECT_EQ(CPX_STATUS_NO_CREDENTIALS, cpx.Delete(reference));

  // A user name alone is a profile without credentials: kept, and usable for
  // its address.
  long nameOnly = 0;
  ASSERT_EQ(CPX_STATUS_OK, cpx.Initialize("h2?name=user", &nameOnly));
  ScopedProfile partial(cpx, nameOnly);
  EXPECT_NE(0, nameOnly);
  EXPECT_EQ(CPX_STATUS_NOTHING_INLINE, cpx.credential(nameOnly, nullptr, nullptr, CPX_CLUSTER_SECRET_ID, &text));
  char address[8];
  size_t length = sizeof(address);
  EXPECT_EQ(CPX_STATUS_OK, cpx.GetAddress(nameOnly, address, &length));
  EXPECT_STREQ("h2", address);

  long bare = 0;
  // A profile with no '?' part still opens, but it has neither a user name nor a secret to answer.
  ASSERT_EQ(CPX_STATUS_OK, cpx.Initialize("h3", &bare));
  ScopedProfile none(cpx, bare);
  EXPECT_EQ(CPX_STATUS_NOTHING_INLINE, cpx.userName(bare, nullptr, nullptr, &text));
}

// Each case pairs a connection string with the exact bytes the secret must come back as. Embedded
// NULs are built with explicit lengths, so a comparison that stopped at a NUL would fail. Key
// order does not matter. When both secret and b64secret are given, the expected value is the one
// from b64secret.
TEST(CPX_module, Base64SecretsAreBinaryAndKeepTheirLength) {
  CpxModule& cpx = CpxModule::shared();
  const struct {
    const char* connection;
    std::string secret;
  } cases[] = {
      {"h?name=u,b64secret=c2VjcmV0", "secret"},
      {"h?name=u,secret=secret", "secret"},
      {"h?name=u,b64secret=YQBiAA==", std::string("a\0b\0", 4)},
      {"h?b64secret=AAEC/wA=,name=u", std::string("\0\1\2\xff\0", 5)},
      {"h?name=u,secret=first,b64secret=eA==", "x"},
  };
  for (const auto& c : cases) {
    long reference = 0;
    ASSERT_EQ(CPX_STATUS_OK, cpx.Initialize(c.connection, &reference)) << c.connection;
    ScopedProfile profile(cpx, reference);
    std::string secret;
    EXPECT_EQ(CPX_STATUS_OK, cpx.credential(reference, nullptr, nullptr, CPX_CLUSTER_SECRET_ID, &secret));
    EXPECT_EQ(c.secret, secret) << c.connection;
  }
}

// The empty string splits into one empty cluster string, not into none. A '?' part with no key
// ("/etc/p.zuv") still ends at the next ','. In the port case, the bare b takes the profile data
// of the c that follows it, not the path of the a before it.
TEST(CPX_module, SplitsConnectionStringsIntoClusterStrings) {
  using Strings = std::vector<std::string>;
  const struct {
    const char* connection;
    Strings clusters;
  } cases[] = {
      {"x", {"x"}},
      {"a,b", {"a", "b"}},
      {"", {""}},
      // Addresses before profile data receive a copy of it; those after the
      // last profile data stay bare.
      {"a,b?name=u,secret=s,c", {"a?name=u,secret=s", "b?name=u,secret=s", "c"}},
      {"a,b?name=u,secret=s,c,d?path=/q.zuv,e",
       {"a?name=u,secret=s", "b?name=u,secret=s", "c?path=/q.zuv", "d?path=/q.zuv", "e"}},
      {"a?name=u,secret=s,b64secret=eA==,path=/p.zuv", {"a?name=u,secret=s,b64secret=eA==,path=/p.zuv"}},
      {"a?/etc/p.zuv,b", {"a?/etc/p.zuv", "b"}},
      {"a:3218?path=/p.zuv,b:3218,c:3218?name=u,secret=s",
       {"a:3218?path=/p.zuv", "b:3218?name=u,secret=s", "c:3218?name=u,secret=s"}},
      // A key counts at its first occurrence only: a repeated one after a ","
      // starts a new cluster string, unless the search restarted after the
      // "," before it.
      {"a?name=u,name=v", {"a?name=u", "name=v"}},
      {"a?name=u,secret=s,name=v", {"a?name=u,secret=s,name=v"}},
  };
  // Every case, the empty connection string included, must split with CPX_STATUS_OK.
  for (const auto& c : cases) {
    long status = -1;
    EXPECT_EQ(c.clusters, split(c.connection, &status)) << c.connection;
    EXPECT_EQ(CPX_STATUS_OK, status) << c.connection;
  }
}

// A null connection string yields no list and CPX_STATUS_NO_CONNECTION_STRING. Freeing a null
// list, or passing a null pointer to the list, with a nonzero count must do nothing and must not
// crash.
TEST(CPX_module, SplittingWithoutAConnectionStringAndFreeingNothing) {
  long status = -1;
  EXPECT_TRUE(split(nullptr, &status).empty());
  EXPECT_EQ(CPX_STATUS_NO_CONNECTION_STRING, status);

  CpxModule& cpx = CpxModule::shared();
  char** list = nullptr;
  cpx.FreeProfileClusterStrings(&list, 3);
  cpx.FreeProfileClusterStrings(nullptr, 3);
  EXPECT_EQ(nullptr, list);
}
