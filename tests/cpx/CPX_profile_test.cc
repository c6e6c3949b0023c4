// Profiles with a profile file: reading, editing, writing and deleting it.
#include <sys/stat.h>

#include "CpxTestSupport.h"

using cpxtest::CpxModule;
using cpxtest::ScopedEnv;
using cpxtest::ScopedProfile;
using cpxtest::TempDir;

namespace {

// A test that sets this variable makes the module read the profile file it names whenever a
// connection string has no profile data.
const char kProfileLocationVariable[] = "ORVALA_ZUV_LOCATION";
const char kCluster[] = "cluster";
// The credential id whose credentials kTwoKeyFile lays out; the byte-for-byte comparisons depend
// on the two matching.
const char kSecretId[] = CPX_CLUSTER_SECRET_ID;

// A default key and one cluster key, each with one cluster secret, as the
// writer lays them out.
const char kTwoKeyFile[] =
    "<zuv version=\"3.2.98\">\n"
    "\t<defaultkey name=\"admin\">\n"
    "\t\t<credential id=\"jfc3.miaegs\" enc=\"base64\">\n"
    "\t\t\t\"c2VjcmV0\"\n"
    "\t\t</credential>\n"
    "\t</defaultkey>\n"
    "\t<key type=\"cluster\" id=\"h1\" name=\"u1\">\n"
    "\t\t<credential id=\"jfc3.miaegs\" enc=\"base64\">\n"
    "\t\t\t\"czNjcjN0\"\n"
    "\t\t</credential>\n"
    "\t</key>\n"
    "</zuv>\n";

// Only the permission bits are kept, and the mask drops set-id and sticky bits, so a file written
// as 0600 compares equal to kOwnerReadWrite.
std::filesystem::perms permissions(const std::string& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
}

// 0600: the mode each test expects on a file that Update wrote, whatever mode the file had before.
const std::filesystem::perms kOwnerReadWrite = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// All tests share the one loaded module, and each test gets its own temporary directory and no
// profile location from the environment.
class CPX_profileTest : public ::testing::Test {
protected:
  // The module is the process-wide shared one, so each test closes its profiles through
  // ScopedProfile to keep the module's table from filling up over the run.
  CPX_profileTest() : mCpx(CpxModule::shared()), mNoLocation(kProfileLocationVariable, nullptr) {}

  // Builds a connection string of host and file, such as connection("h1", "p.zuv") giving
  // "h1?path=" followed by the path of p.zuv in the test's directory.
  std::string connection(const std::string& host, const std::string& file) const {
    return host + "?path=" + mDir.path(file);
  }
  // Uses EXPECT rather than ASSERT, so the test goes on after a wrong status and gets back the
  // reference as Initialize left it; the failure cases depend on it staying 0.
  long open(const std::string& connection, long expected = CPX_STATUS_OK) {
    long reference = 0;
    EXPECT_EQ(expected, mCpx.Initialize(connection.c_str(), &reference)) << connection;
    return reference;
  }

  CpxModule& mCpx;
  TempDir mDir;
  // Passes nullptr, so a test starts with no profile location in its environment.
  ScopedEnv mNoLocation;
};

}  // namespace

// Create reads no file: the profile starts empty in memory, and nothing reaches the disk until
// Update. The key "h2" has a user name but no credentials, so the written file holds only the
// default key and "h1", which is exactly kTwoKeyFile.
TEST_F(CPX_profileTest, CreateThenUpdateWritesANewOwnerOnlyFileInTheLayout) {
  long reference = 0;
  ASSERT_EQ(CPX_STATUS_OK, mCpx.Create(connection("h1", "new.zuv").c_str(), &reference));
  ScopedProfile profile(mCpx, reference);
  ASSERT_EQ(CPX_STATUS_OK, mCpx.AddUserName(reference, nullptr, nullptr, "admin"));
  ASSERT_EQ(CPX_STATUS_OK, mCpx.addCredential(reference, nullptr, nullptr, kSecretId, "secret"));
  ASSERT_EQ(CPX_STATUS_OK, mCpx.AddUserName(reference, kCluster, "h1", "u1"));
  ASSERT_EQ(CPX_STATUS_OK, mCpx.addCredential(reference, kCluster, "h1", kSecretId, "s3cr3t"));
  // Neither a key without credentials nor a nameless default key is written.
  ASSERT_EQ(CPX_STATUS_OK, mCpx.AddUserName(reference, kCluster, "h2", "bare"));

  ASSERT_EQ(CPX_STATUS_OK, mCpx.Update(reference));
  // Update writes the keys in the order they were added, default key first, with the secrets in
  // base 64.
  EXPECT_EQ(kTwoKeyFile, cpxtest::readFile(mDir.path("new.zuv")));
  EXPECT_EQ(kOwnerReadWrite, permissions(mDir.path("new.zuv")));
  // The directory holds only the profile file after Update, so nothing written along the way
  // outlives the call.
  EXPECT_EQ(std::vector<std::string>{"new.zuv"}, mDir.files()) << "no temporary file is left behind";
}

// Reading kTwoKeyFile and writing it back gives the same bytes, so the writer's layout is one the
// reader takes in without loss.
TEST_F(CPX_profileTest, AFileWithOneClusterSecretPerKeyIsRewrittenByteForByte) {
  cpxtest::writeFile(mDir.path("p.zuv"), kTwoKeyFile);
  const long reference = open(connection("h1", "p.zuv"));
  ScopedProfile profile(mCpx, reference);
  ASSERT_EQ(CPX_STATUS_OK, mCpx.Update(reference));
  EXPECT_EQ(kTwoKeyFile, cpxtest::readFile(mDir.path("p.zuv")));
}

TEST_F(CPX_profileTest, SeveralKeysCredentialIdsAndBinarySecretsReadBack) {
  // Five bytes, two of them zero and one 0xff; the length argument keeps the zeros that a C string
  // would cut off.
  const std::string binary("\0\1\2\xff\0", 5);
  // 300 zero bytes: it still fits the 512-byte buffer of credential(), which returns the length
  // and not a string ended by zero.
  const std::string large(300, '\0');
  long written = 0;
  ASSERT_EQ(CPX_STATUS_OK, mCpx.Create(connection("h1", "p.zuv").c_str(), &written));
  {
    // The block closes the written profile before the same file is opened again at the end of the
    // test.
    ScopedProfile profile(mCpx, written);
    ASSERT_EQ(CPX_STATUS_OK, mCpx.AddUserName(written, nullptr, nullptr, "admin"));
    ASSERT_EQ(CPX_STATUS_OK, mCpx.addCredential(written, nullptr, nullptr, kSecretId, "default"));
    ASSERT_EQ(CPX_STATUS_OK, mCpx.AddUserName(written, kCluster, "h1", "u1"));
    ASSERT_EQ(CPX_STATUS_OK, mCpx.addCredential(written, kCluster, "h1", kSecretId, binary));
    ASSERT_EQ(CPX_STATUS_OK, mCpx.addCredential(written, kCluster, "h1", "other.id", "second"));
    // A second credential under the same id replaces the first, and only "replaced" reads back.
    ASSERT_EQ(CPX_STATUS_OK, mCpx.addCredential(written, kCluster, "h1", "other.id", "replaced"));
    ASSERT_EQ(CPX_STATUS_OK, mCpx.AddUserName(written, kCluster, "h2", "u2"));
    ASSERT_EQ(CPX_STATUS_OK, mCpx.addCredential(written, kCluster, "h2", kSecretId, large));
    ASSERT_EQ(CPX_STATUS_OK, mCpx.addCredential(written, kCluster, "h2", "emptied", "x"));
    // A null pointer with length 0 leaves the credential empty but still present; it reads back as
    // "" with status OK.
    ASSERT_EQ(CPX_STATUS_OK, mCpx.AddCredential(written, kCluster, "h2", "emptied", nullptr, 0));
    ASSERT_EQ(CPX_STATUS_OK, mCpx.Update(written));
  }

  const long reference = open(connection("h1", "p.zuv"));
  ScopedProfile profile(mCpx, reference);
  std::string text;
  EXPECT_EQ(CPX_STATUS_OK, mCpx.userName(reference, nullptr, nullptr, &text));
  EXPECT_EQ("admin", text);
  EXPECT_EQ(CPX_STATUS_OK, mCpx.credential(reference, nullptr, nullptr, kSecretId, &text));
  EXPECT_EQ("default", text);
  EXPECT_EQ(CPX_STATUS_OK, mCpx.userName(reference, kCluster, "h1", &text));
  EXPECT_EQ("u1", text);
  EXPECT_EQ(CPX_STATUS_OK, mCpx.credential(reference, kCluster, "h1", kSecretId, &text));
  EXPECT_EQ(binary, text);
  EXPECT_EQ(CPX_STATUS_OK, mCpx.credential(reference, kCluster, "h1", "other.id", &text));
  EXPECT_EQ("replaced", text);
  EXPECT_EQ(CPX_STATUS_OK, mCpx.userName(reference, kCluster, "h2", &text));
  EXPECT_EQ("u2", text);
  EXPECT_EQ(CPX_STATUS_OK, mCpx.credential(reference, kCluster, "h2", kSecretId, &text));
  EXPECT_EQ(large, text);
  EXPECT_EQ(CPX_STATUS_OK, mCpx.credential(reference, kCluster, "h2", "emptied", &text));
  EXPECT_EQ("", text);
}

TEST_F(CPX_profileTest, RewritingReplacesTheFileWholeAndOwnerOnly) {
  cpxtest::writeFile(mDir.path("p.zuv"), kTwoKeyFile);
  // The file gets group and other read bits and owner execute, so the test can see Update set it
  // back to 0600.
  std::filesystem::permissions(mDir.path("p.zuv"), std::filesystem::perms::owner_all |
                                                       std::filesystem::perms::group_read |
                                                       std::filesystem::perms::others_read);
  struct stat before;
  ASSERT_EQ(0, stat(mDir.path("p.zuv").c_str(), &before));
  const long reference = open(connection("h1", "p.zuv"));
  ScopedProfile profile(mCpx, reference);
  ASSERT_EQ(CPX_STATUS_OK, mCpx.AddUserName(reference, kCluster, "h1", "renamed"));
  ASSERT_EQ(CPX_STATUS_OK, mCpx.Update(reference));

  struct stat after;
  ASSERT_EQ(0, stat(mDir.path("p.zuv").c_str(), &after));
  // A new inode shows that Update put a new file in place of the old one rather than writing into
  // it.
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file took the old one's name";
  EXPECT_EQ(kOwnerReadWrite, permissions(mDir.path("p.zuv")));
  EXPECT_NE(std::string::npos, cpxtest::readFile(mDir.path("p.zuv")).find("name=\"renamed\""));
  EXPECT_EQ(std::vector<std::string>{"p.zuv"}, mDir.files());
}

// Update writes through a symbolic link to the file it points at: the link stays a link, and the
// target gets the new contents and mode 0600.
TEST_F(CPX_profileTest, RewritingThroughALinkKeepsTheLink) {
  cpxtest::writeFile(mDir.path("target.zuv"), kTwoKeyFile);
  std::filesystem::create_symlink(mDir.path("target.zuv"), mDir.path("link.zuv"));
  const long reference = open(connection("h1", "link.zuv"));
  ScopedProfile profile(mCpx, reference);
  ASSERT_EQ(CPX_STATUS_OK, mCpx.AddUserName(reference, kCluster, "h1", "renamed"));
  ASSERT_EQ(CPX_STATUS_OK, mCpx.Update(reference));
  EXPECT_TRUE(std::filesystem::is_symlink(mDir.path("link.zuv")));
  EXPECT_NE(std::string::npos, cpxtest::readFile(mDir.path("target.zuv")).find("name=\"renamed\""));
  EXPECT_EQ(kOwnerReadWrite, permissions(mDir.path("target.zuv")));
}

TEST_F(CPX_profileTest, ReadsWhatTheRulesFindAndIgnoresTheRest) {
  // A key before the root element is ignored. A base-64 secret may span lines with tabs and
  // quotes. A credential without enc is plain text with its spaces and quotes removed. A later
  // credential of an id replaces an earlier one. A self-closing key has no user name. A key with
  // no type merges into the default key, so its name replaces "admin" and "d2" joins "secret".
  cpxtest::writeFile(mDir.path("p.zuv"),
                     "<?xml version=\"1.0\"?>\n"
                     "<key type=\"cluster\" id=\"outside\" name=\"ignored\"></key>\n"
                     "<zuv version=\"1.0\">\n"
                     "<defaultkey name=\"admin\">\n"
                     "  <credential id=\"jfc3.miaegs\" enc=\"base64\">\n"
                     "\t\t\"c2Vj\n\tcmV0\"\n"
                     "  </credential>\n"
                     "</defaultkey>\n"
                     "<key type=\"cluster\" id=\"h1\" name=\"u1\">\n"
                     "  <credential id=\"raw\">  \"plain text\"  < /credential>\n"
                     "  <credential enc=\"base64\">eA==</credential>\n"
                     "  <credential id=\"jfc3.miaegs\" enc=\"base64\">\"eA==\"</credential>\n"
                     "  <credential id=\"jfc3.miaegs\" enc=\"base64\">\"czNjcjN0\"</credential>\n"
                     "</key>\n"
                     "<key type=\"cluster\" id=\"h2\"/>\n"
                     "<key id=\"no-type\" name=\"default-again\"><credential id=\"d2\">two</credential></key>\n"
                     "</zuv>\n");
  const long reference = open(connection("h1", "p.zuv"));
  ScopedProfile profile(mCpx, reference);
  std::string text;
  EXPECT_EQ(CPX_STATUS_OK, mCpx.credential(reference, nullptr, nullptr, kSecretId, &text));
  EXPECT_EQ("secret", text) << "base 64 over several lines, with tabs and quotes";
  EXPECT_EQ(CPX_STATUS_OK, mCpx.credential(reference, kCluster, "h1", "raw", &text));
  EXPECT_EQ("plain text", text);
  EXPECT_EQ(CPX_STATUS_OK, mCpx.credential(reference, kCluster, "h1", kSecretId, &text));
  EXPECT_EQ("s3cr3t", text) << "a later credential of the same id replaces the earlier";
  // The key "outside" sits before the root element, so it was never read.
  EXPECT_EQ(CPX_STATUS_NO_SUCH_KEY, mCpx.userName(reference, kCluster, "outside", &text));
  EXPECT_EQ(CPX_STATUS_OK, mCpx.userName(reference, kCluster, "h2", &text));
  EXPECT_EQ("", text) << "a key without a user name answers the empty text";
  // A key without a type stands for the default key.
  EXPECT_EQ(CPX_STATUS_OK, mCpx.userName(reference, nullptr, nullptr, &text));
  EXPECT_EQ("default-again", text);
  EXPECT_EQ(CPX_STATUS_OK, mCpx.credential(reference, nullptr, nullptr, "d2", &text));
  EXPECT_EQ("two", text);
}

TEST_F(CPX_profileTest, KeyAndCredentialLookups) {
  cpxtest::writeFile(mDir.path("p.zuv"), kTwoKeyFile);
  const long reference = open(connection("h1", "p.zuv"));
  ScopedProfile profile(mCpx, reference);
  std::string text;
  // An unknown key is refused on each call: reading a name or credential, adding a credential,
  // deleting. Only AddUserName creates a key, as the Create test shows.
  EXPECT_EQ(CPX_STATUS_NO_SUCH_KEY, mCpx.userName(reference, kCluster, "unknown", &text));
  EXPECT_EQ(CPX_STATUS_NO_SUCH_KEY, mCpx.credential(reference, kCluster, "unknown", kSecretId, &text));
  EXPECT_EQ(CPX_STATUS_NO_SUCH_KEY, mCpx.addCredential(reference, kCluster, "unknown", kSecretId, "x"));
  EXPECT_EQ(CPX_STATUS_NO_SUCH_KEY, mCpx.DeleteAccessInfo(reference, kCluster, "unknown"));

  // The buffer starts filled with 'X', so the check below shows that the module wrote the zero
  // itself.
  char buffer[8] = "XXXXXXX";
  size_t length = sizeof(buffer);
  // A known key without the asked credential answers OK with length 0 and an empty string.
  EXPECT_EQ(CPX_STATUS_OK, mCpx.GetCredential(reference, kCluster, "h1", "absent", buffer, &length));
  EXPECT_EQ(0u, length);
  EXPECT_EQ('\0', buffer[0]);

  length = 5;
  // "s3cr3t" is 6 bytes, so a length of 5 is too small, and the module writes the size it needs,
  // 6, back into length.
  EXPECT_EQ(CPX_STATUS_BUFFER_TOO_SMALL, mCpx.GetCredential(reference, kCluster, "h1", kSecretId, buffer, &length));
  EXPECT_EQ(6u, length) << "a credential needs its size, no more";
  // The retry passes length 6 as set by the call before; a credential needs no room for a
  // terminating zero.
  EXPECT_EQ(CPX_STATUS_OK, mCpx.GetCredential(reference, kCluster, "h1", kSecretId, buffer, &length));
  EXPECT_EQ("s3cr3t", std::string(buffer, length));

  length = 2;
  // "u1" takes 2 characters, but a user name needs 3 bytes, the 2 characters and its terminating
  // zero.
  EXPECT_EQ(CPX_STATUS_BUFFER_TOO_SMALL, mCpx.GetUserName(reference, kCluster, "h1", buffer, &length));
  EXPECT_EQ(3u, length);
}

TEST_F(CPX_profileTest, DeletingAKeyKeepsTheOthersInOrder) {
  long reference = 0;
  ASSERT_EQ(CPX_STATUS_OK, mCpx.Create(connection("h", "p.zuv").c_str(), &reference));
  ScopedProfile profile(mCpx, reference);
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_EQ(CPX_STATUS_OK, mCpx.AddUserName(reference, kCluster, id, id));
    ASSERT_EQ(CPX_STATUS_OK, mCpx.addCredential(reference, kCluster, id, kSecretId, id));
  }
  ASSERT_EQ(CPX_STATUS_OK, mCpx.DeleteAccessInfo(reference, kCluster, "b"));
  // "d" is added after "b" was deleted and is written after "c", so deleting a key leaves no gap
  // to fill.
  ASSERT_EQ(CPX_STATUS_OK, mCpx.AddUserName(reference, kCluster, "d", "d"));
  ASSERT_EQ(CPX_STATUS_OK, mCpx.addCredential(reference, kCluster, "d", kSecretId, "d"));
  std::string text;
  EXPECT_EQ(CPX_STATUS_NO_SUCH_KEY, mCpx.userName(reference, kCluster, "b", &text));
  for (const char* id : {"a", "c", "d"}) {
    EXPECT_EQ(CPX_STATUS_OK, mCpx.credential(reference, kCluster, id, kSecretId, &text));
    EXPECT_EQ(id, text);
  }
  ASSERT_EQ(CPX_STATUS_OK, mCpx.Update(reference));
  const std::string file = cpxtest::readFile(mDir.path("p.zuv"));
  const size_t a = file.find("id=\"a\"");
  const size_t c = file.find("id=\"c\"");
  const size_t d = file.find("id=\"d\"");
  // npos is the largest size_t, so a < c fails if a or c is missing, c < d fails if c or d is
  // missing, and d != npos rules out d and c both being missing.
  EXPECT_TRUE(a < c && c < d && d != std::string::npos) << file;
  EXPECT_EQ(std::string::npos, file.find("id=\"b\""));

  // The default key loses its user name and credentials and is not written.
  ASSERT_EQ(CPX_STATUS_OK, mCpx.AddUserName(reference, nullptr, nullptr, "admin"));
  ASSERT_EQ(CPX_STATUS_OK, mCpx.addCredential(reference, nullptr, nullptr, kSecretId, "pw"));
  // A null type and id name the default key, which loses its user name and credentials.
  ASSERT_EQ(CPX_STATUS_OK, mCpx.DeleteAccessInfo(reference, nullptr, nullptr));
  // After the delete the default key still answers OK with an empty credential, where a deleted
  // cluster key answers NO_SUCH_KEY.
  EXPECT_EQ(CPX_STATUS_OK, mCpx.credential(reference, nullptr, nullptr, kSecretId, &text));
  EXPECT_EQ("", text);
  ASSERT_EQ(CPX_STATUS_OK, mCpx.Update(reference));
  // The emptied default key has no name, so Update writes no defaultkey element.
  EXPECT_EQ(std::string::npos, cpxtest::readFile(mDir.path("p.zuv")).find("defaultkey"));
}

TEST_F(CPX_profileTest, MissingOrUnusableFiles) {
  // A missing file, a directory and an empty path each fail Initialize with NO_PROFILE_FILE and
  // leave the reference 0.
  EXPECT_EQ(0, open(connection("h", "missing.zuv"), CPX_STATUS_NO_PROFILE_FILE));
  std::filesystem::create_directory(mDir.path("dir.zuv"));
  EXPECT_EQ(0, open(connection("h", "dir.zuv"), CPX_STATUS_NO_PROFILE_FILE));
  EXPECT_EQ(0, open("h?path=", CPX_STATUS_NO_PROFILE_FILE));

  long reference = 0;
  // Create does not check the path, so a directory or a path under missing directories is refused
  // only when Update tries to write.
  ASSERT_EQ(CPX_STATUS_OK, mCpx.Create(connection("h", "dir.zuv").c_str(), &reference));
  ScopedProfile directory(mCpx, reference);
  EXPECT_EQ(CPX_STATUS_NO_PROFILE_FILE, mCpx.Update(reference));

  ASSERT_EQ(CPX_STATUS_OK, mCpx.Create(connection("h", "no/such/dir.zuv").c_str(), &reference));
  ScopedProfile noDirectory(mCpx, reference);
  EXPECT_EQ(CPX_STATUS_NO_PROFILE_FILE, mCpx.Update(reference));
}

TEST_F(CPX_profileTest, DeleteRemovesTheFileOnce) {
  cpxtest::writeFile(mDir.path("p.zuv"), kTwoKeyFile);
  const long reference = open(connection("h1", "p.zuv"));
  ScopedProfile profile(mCpx, reference);
  // Delete removes the file, a second Delete answers NO_CREDENTIALS, and the profile keeps its
  // keys in memory, so Update writes the same file again.
  EXPECT_EQ(CPX_STATUS_OK, mCpx.Delete(reference));
  EXPECT_TRUE(mDir.files().empty());
  EXPECT_EQ(CPX_STATUS_NO_CREDENTIALS, mCpx.Delete(reference));
  // The profile keeps what it read and can write it again.
  EXPECT_EQ(CPX_STATUS_OK, mCpx.Update(reference));
  EXPECT_EQ(kTwoKeyFile, cpxtest::readFile(mDir.path("p.zuv")));
}

TEST_F(CPX_profileTest, ProfileFileFromTheEnvironmentOnlyWithoutProfileData) {
  cpxtest::writeFile(mDir.path("env.zuv"), kTwoKeyFile);
  ScopedEnv location(kProfileLocationVariable, mDir.path("env.zuv").c_str());
  // A connection string with only a host reads the profile file named by the environment variable.
  const long reference = open("h1");
  ScopedProfile profile(mCpx, reference);
  std::string text;
  EXPECT_EQ(CPX_STATUS_OK, mCpx.credential(reference, kCluster, "h1", kSecretId, &text));
  EXPECT_EQ("s3cr3t", text);

  ScopedEnv elsewhere(kProfileLocationVariable, mDir.path("missing.zuv").c_str());
  // A connection string with a name and a secret builds the profile from them, so the
  // environment's missing file does not matter.
  const long inline_ = open("h1?name=u,secret=s");
  ScopedProfile inlineProfile(mCpx, inline_);
  EXPECT_EQ(CPX_STATUS_OK, mCpx.credential(inline_, nullptr, nullptr, kSecretId, &text));
  EXPECT_EQ("s", text);
  // An explicit path is read even though the environment names another file.
  const long withPath = open(connection("h1", "env.zuv"));
  ScopedProfile pathProfile(mCpx, withPath);
  EXPECT_NE(0, withPath);
  // Only a host, and the environment names a missing file, so Initialize fails and the reference
  // stays 0.
  EXPECT_EQ(0, open("h1", CPX_STATUS_NO_PROFILE_FILE));
}
