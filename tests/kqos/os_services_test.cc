/*
 * Exercises the kq_os wrappers over memory, strings, formatting, files, temporary files, process
 * data, time and dynamic loading, calling each directly and comparing with what POSIX calls or
 * /proc report. TempDir gives a file test a fresh directory that goes with its contents at scope
 * end, readAll and writeFile move whole file contents, and formatInto turns variadic arguments
 * into the va_list kq_vsnprintf takes. The kq_writeAll case installs scripted faults through
 * kq_test_setHooks for one call at a time.
 */
#include "kq_os.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "OsFaults.h"
#include "TestFiles.h"

namespace {

// A scratch directory for one test, removed with its files afterwards.
class TempDir {
public:
  TempDir() {
    // mkdtemp replaces the six X characters in this writable copy and creates the directory under
    // that name.
    char templ[] = "/tmp/kqos_test_XXXXXX";
    path_ = mkdtemp(templ);
  }
  // Removes the tree through the shell; the quotes keep a path with spaces as one argument.
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const char* name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

std::string readAll(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  std::string s;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

void writeFile(const std::string& path, const std::string& content) {
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

TEST(KQOSMemory, CompareIsUnsignedAndClamped) {
  EXPECT_EQ(kq_memcmp("abc", "abc", 3), 0);
  EXPECT_EQ(kq_memcmp("abc", "xyz", 0), 0);
  const unsigned char hi[] = {0x80}, lo[] = {0x7F};
  // 0x80 is above 0x7F only when bytes compare unsigned, and the result is clamped to 1 or -1
  // rather than the byte difference.
  EXPECT_EQ(kq_memcmp(hi, lo, 1), 1);
  EXPECT_EQ(kq_memcmp(lo, hi, 1), -1);
  // The first differing byte decides: 'z' against 'b' at index 3 gives 1.
  EXPECT_EQ(kq_memcmp("aaaz", "aaab", 4), 1);
}

TEST(KQOSMemory, CopyAllowsOverlap) {
  char buf[] = "0123456789";
  // An overlapping copy forward: "012345" lands at index 2, giving "01" + "012345" + "89"; a plain
  // front-to-back copy would repeat "01" over its own source.
  kq_memcpy(buf + 2, buf, 6);
  EXPECT_STREQ(buf, "0101234589");
  char buf2[] = "0123456789";
  // An overlapping copy backward: "234567" moves to the start and "6789" stays, giving
  // "2345676789".
  kq_memcpy(buf2, buf2 + 2, 6);
  EXPECT_STREQ(buf2, "2345676789");
}

TEST(KQOSStrings, UpperCaseAndNumbers) {
  EXPECT_EQ(kq_strupr(nullptr), nullptr);
  char s[] = "abc-Def9";
  EXPECT_STREQ(kq_strupr(s), "ABC-DEF9");
  char buf[KQ_LLTOA_SIZE];
  // The most negative value has no positive counterpart, so it must be formatted without negating
  // it; the text is 20 characters plus the terminator.
  EXPECT_STREQ(kq_lltoa(LLONG_MIN, buf), "-9223372036854775808");
  EXPECT_EQ(kq_atoll("9223372036854775807"), LLONG_MAX);
  // Parsing stops at the first character that is not a digit and keeps the sign.
  EXPECT_EQ(kq_atoll("-17 apples"), -17);
  EXPECT_EQ(kq_atoi("42x"), 42);
}

TEST(KQOSStrings, AdjustLibName) {
  const struct {
    const char* base;
    const char* suffix;
    const char* expected;
  } cases[] = {
      {"KQMD5_Lib", nullptr, "libKQMD5_Lib64.so"},
      {"KQMD5_Lib", "", "libKQMD5_Lib64.so"},
      {"KQMD5_Lib", "_d", "libKQMD5_Lib64_d.so"},
      {"", nullptr, "lib64.so"},
  };
  // The expected names carry 64, so the build stops on another pointer size instead of failing at
  // run time.
  static_assert(sizeof(void*) == 8, "these names are those of 64-bit builds");
  for (const auto& c : cases) {
    // Each name is "lib" + base + "64" + suffix + ".so"; a null and an empty suffix give the same
    // name, and an empty base still yields "lib64.so".
    char* name = kq_adjustLibName(c.base, c.suffix);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.expected);
    // The name is allocated by the library and handed back with kq_free.
    kq_free(name);
  }
}

// A variadic front for kq_vsnprintf, which only takes a va_list; va_end pairs with va_start on the
// single return path.
int formatInto(char* buf, size_t size, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int r = kq_vsnprintf(buf, size, fmt, args);
  va_end(args);
  return r;
}

TEST(KQOSFormat, VsnprintfReportsFullLengthAndTruncates) {
  char buf[8];
  // Filling with '#' turns a missing terminator into a mismatch instead of a read of stale zeros.
  memset(buf, '#', sizeof buf);
  // Returns the full length 10 while the 8-byte buffer keeps 7 characters and the terminator,
  // "0123456".
  EXPECT_EQ(formatInto(buf, sizeof buf, "%s", "0123456789"), 10);
  EXPECT_STREQ(buf, "0123456");
  EXPECT_EQ(formatInto(buf, sizeof buf, "%d-%s", 42, "ab"), 5);
  EXPECT_STREQ(buf, "42-ab");
  // A null buffer of size 0 only measures the result.
  EXPECT_EQ(formatInto(nullptr, 0, "%s", "measure me"), 10);
  EXPECT_EQ(kq_snprintf(buf, sizeof buf, "%05d", 7), 5);
  EXPECT_STREQ(buf, "00007");
}

TEST(KQOSFormat, SwprintfReportsOverflowAsMinusOne) {
  wchar_t buf[4];
  EXPECT_EQ(kq_swprintf(buf, 4, L"%ls", L"ab"), 2);
  // Unlike kq_vsnprintf, overflow yields -1: four wide characters hold "ab" and its terminator but
  // not "abcdef".
  EXPECT_EQ(kq_swprintf(buf, 4, L"%ls", L"abcdef"), -1);
}

TEST(KQOSStrings, Wcstoll) {
  const struct {
    const wchar_t* text;
    int base;
    long long value;
    int err;
    size_t endOffset;
  } cases[] = {
      {L" 017", 0, 15, 0, 4},
      {L"0x10", 0, 16, 0, 4},
      {L"0X10", 0, 0, 0, 1},  // only a lower-case x selects base 16
      {L"-42", 10, -42, 0, 3},
      {L"+7z", 10, 7, 0, 2},
      {L"19", 8, 0x3FFFFFFFFFFFFFFFLL, ERANGE, 2},
      {L"9223372036854775807", 10, LLONG_MAX, 0, 19},
      {L"9223372036854775808", 10, 0x3FFFFFFFFFFFFFFFLL, ERANGE, 19},
      {L"-9223372036854775807", 10, -LLONG_MAX, 0, 20},
      {L"  -", 10, 0, 0, 3},
      {L"10", 16, 16, 0, 2},
      {L"0x10", 16, 0, 0, 1},  // a given base 16 does not skip the prefix
      {L"12", 37, 0, EINVAL, 0},
  };
  for (const auto& c : cases) {
    // errno is cleared first so a value left by an earlier row cannot satisfy the error check.
    errno = 0;
    wchar_t* end = nullptr;
    EXPECT_EQ(kq_wcstoll(c.text, &end, c.base), c.value) << c.base;
    EXPECT_EQ(errno, c.err);
    // The end pointer is checked as an offset: " 017" in base 0 skips the space, reads octal 017 =
    // 15 and stops at offset 4.
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.endOffset);
  }
  // A non-null starting value shows that a null text writes nullptr into end instead of leaving it
  // unset.
  wchar_t* end = reinterpret_cast<wchar_t*>(1);
  EXPECT_EQ(kq_wcstoll(nullptr, &end, 10), 0);
  EXPECT_EQ(end, nullptr);
}

TEST(KQOSFiles, OpenRefusesDirectoriesUnlessAllowed) {
  TempDir dir;
  // A plain open refuses a directory with -1; the variant whose last argument is 1 accepts it.
  EXPECT_EQ(kq_open(dir.path().c_str(), "r"), -1);
  int fd = kq_open_with_dir(dir.path().c_str(), "r", 1);
  EXPECT_GE(fd, 0);
  kq_close(fd);
}

TEST(KQOSFiles, ModesPositionAndFlags) {
  TempDir dir;
  const std::string path = dir.file("f");
  writeFile(path, "hello");

  int fd = kq_open(path.c_str(), "a");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY);
  // "a" is write-only and starts at the end: offset 5 is the length of "hello", and closing
  // without a write keeps the content.
  EXPECT_EQ(kq_lseek(fd, 0, SEEK_CUR), 5);
  kq_close(fd);
  EXPECT_EQ(readAll(path), "hello");

  fd = kq_open(path.c_str(), "AB+");  // open flags ignore the case of the mode
  ASSERT_GE(fd, 0);
  // No O_TRUNC among the flags, so "ab+" reads and writes an existing file while each write goes
  // to its end.
  EXPECT_EQ(fcntl(fd, F_GETFL) & (O_ACCMODE | O_APPEND | O_TRUNC), O_RDWR | O_APPEND);
  kq_close(fd);

  fd = kq_open(path.c_str(), "x");  // unknown: read-only, positioned nowhere
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  // A mode with no known letter opens read-only, and kq_setStartPos answers -1 for it.
  EXPECT_EQ(kq_setStartPos(fd, "x"), -1);
  kq_close(fd);

  fd = kq_open(path.c_str(), "w");
  kq_close(fd);
  // "w" truncates: the file is empty after just opening and closing it.
  EXPECT_EQ(readAll(path), "");

  // The umask is pinned at 022 for the creation and restored at once, so the created mode is 0777
  // & ~022 = 0755 on any machine.
  const mode_t old = umask(022);
  const std::string created = dir.file("new");
  fd = kq_open(created.c_str(), "a");
  umask(old);
  ASSERT_GE(fd, 0);
  kq_close(fd);
  struct stat st;
  ASSERT_EQ(kq_stat(created.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Two writers appending to one file must both keep their data.
TEST(KQOSFiles, AppendingWritersDoNotOverwriteEachOther) {
  TempDir dir;
  const std::string path = dir.file("log");
  writeFile(path, "start\n");
  int a = kq_open(path.c_str(), "a");
  int b = kq_open(path.c_str(), "ab+");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Writes alternate between the two descriptors, and the file must hold all three after "start"
  // in the order they were made.
  EXPECT_EQ(kq_write(a, "first\n", 6), 6);
  EXPECT_EQ(kq_write(b, "second\n", 7), 7);
  EXPECT_EQ(kq_write(a, "third\n", 6), 6);
  kq_close(a);
  kq_close(b);
  EXPECT_EQ(readAll(path), "start\nfirst\nsecond\nthird\n");
}

// "wx" makes a file that no one else has: a path that exists is left alone.
TEST(KQOSFiles, ExclusiveModeCreatesOnlyNewFiles) {
  TempDir dir;
  const std::string path = dir.file("f");
  int fd = kq_open(path.c_str(), "wx");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY);
  // kq_fchmod sets 0640 through the open descriptor; the 07777 mask below also covers set-id and
  // sticky bits.
  EXPECT_EQ(kq_fchmod(fd, 0640), 0);
  EXPECT_EQ(kq_write(fd, "abc", 3), 3);
  kq_close(fd);
  struct stat st;
  ASSERT_EQ(kq_stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Cleared so that EEXIST can only come from the exclusive open, which must fail and leave "abc"
  // intact.
  errno = 0;
  EXPECT_EQ(kq_open(path.c_str(), "wbx"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(readAll(path), "abc");
}

// kq_writeAll goes on after short and interrupted writes, and fails on a
// write that fails or moves nothing, so that it always ends.
TEST(KQOSFiles, WriteAllWritesEverythingOrFails) {
  using testsupport::OsCall;
  using testsupport::OsFault;
  TempDir dir;
  const std::string path = dir.file("f");
  const int fd = kq_open(path.c_str(), "w");
  ASSERT_GE(fd, 0);
  const struct {
    const char* name;
    std::initializer_list<OsFault> writes;
    int result;
    int error;  // when it fails
  } cases[] = {
      {"short and interrupted writes",
       {OsFault::shortTransfer(1), OsFault::fail(EINTR), OsFault::shortTransfer(2), OsFault::fail(EINTR)},
       0,
       0},
      {"a write that moves nothing", {OsFault::shortTransfer(2), OsFault::shortTransfer(0)}, -1, EIO},
      {"a full disk", {OsFault::shortTransfer(2), OsFault::fail(ENOSPC)}, -1, ENOSPC},
  };
  std::string expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new script for each case, installed by the guard only around one call; the descriptor
    // stays open across cases, so the file grows.
    testsupport::OsFaultScript script;
    script.next(OsCall::write, c.writes);
    testsupport::StOsFaults faults(kq_test_setHooks, script);
    // In the first case the short write moves "a", EINTR is retried, the next moves "bc", EINTR
    // again, then the real write takes "def" and the result is 0.
    EXPECT_EQ(kq_writeAll(fd, "abcdef", 6), c.result);
    if (c.result != 0) {
      EXPECT_EQ(errno, c.error);
    }
    // Failing cases still leave the two bytes their first short write moved, so the file ends
    // "abcdef" + "ab" + "ab".
    expected += c.result == 0 ? "abcdef" : "ab";
  }
  kq_close(fd);
  EXPECT_EQ(readAll(path), expected);
}

TEST(KQOSFiles, StartPositionBeyond2GiB) {
  TempDir dir;
  const std::string path = dir.file("sparse");
  // 3 GiB + 5 = 3221225477 bytes, above 2^31, made sparse by ftruncate without writing data.
  const off_t size = (off_t(3) << 30) + 5;
  int fd = kq_open(path.c_str(), "w");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(kq_ftruncate(fd, size), 0);
  kq_close(fd);
  fd = kq_open(path.c_str(), "r");
  // Mode "a" positions at the end, so the returned offset must carry the full size.
  EXPECT_EQ(kq_setStartPos(fd, "a"), static_cast<long long>(size));
  kq_close(fd);
}

TEST(KQOSFiles, TmpnameCreatesAFileOfItsOwn) {
  char a[L_tmpnam], b[L_tmpnam];
  ASSERT_NE(kq_tmpname(a), nullptr);
  ASSERT_NE(kq_tmpname(b), nullptr);
  EXPECT_STRNE(a, b);
  struct stat st;
  ASSERT_EQ(kq_stat(a, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  // No permission bits for group or others.
  EXPECT_EQ(st.st_mode & 0077, 0u);
  kq_unlink(a);
  kq_unlink(b);
  // With a null argument kq_tmpname supplies its own buffer.
  char* own = kq_tmpname(nullptr);
  ASSERT_NE(own, nullptr);
  kq_unlink(own);
}

TEST(KQOSFiles, TmpfileDisappearsWhenClosed) {
  FILE* f = kq_newTmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(kq_fwrite("abc", 1, 3, f), 3u);
  // Seeks back to the start to read through the same stream what was just written.
  EXPECT_EQ(kq_fseeko(f, 0, SEEK_SET), 0);
  char buf[4] = {0};
  EXPECT_EQ(kq_fread(buf, 1, 3, f), 3u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(kq_fclose(f), 0);
}

// The spill of a large value goes where the user's TMPDIR says, not to a
// /tmp that may be held in memory; the file is anonymous, its owner's only
// and not handed to programs the process starts. kq_tmpdir names the
// directory it was (or would have been) made in, for a caller's failure.
TEST(KQOSFiles, TmpfileLandsInTmpdir) {
  TempDir dir;
  // Canonical paths because the /proc link read below names the resolved directory, not a
  // symlinked spelling.
  const std::string chosen = std::filesystem::canonical(dir.path()).string();
  const std::string missing = dir.file("missing");
  const std::string fallback = std::filesystem::canonical("/tmp").string();
  const struct {
    const char* tmpdir;  // nullptr: unset
    const std::string* lands;  // nullptr: no file, ENOENT
  } rows[] = {
      {dir.path().c_str(), &chosen},
      {"", &fallback},
      {nullptr, &fallback},
      {missing.c_str(), nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tmpdir != nullptr ? row.tmpdir : "(unset)");
    testsupport::ScopedEnv tmpdir("TMPDIR", row.tmpdir);
    // kq_tmpdir gives TMPDIR when set and non-empty, otherwise "/tmp".
    EXPECT_STREQ(row.tmpdir != nullptr && row.tmpdir[0] != '\0' ? row.tmpdir : "/tmp", kq_tmpdir());
    errno = 0;
    FILE* f = kq_tmpfile();
    if (row.lands == nullptr) {
      EXPECT_EQ(nullptr, f);
      EXPECT_EQ(ENOENT, errno) << "a TMPDIR that is not there is not replaced by /tmp";
      // Closes a stream that appeared against the expectation, so the loop leaves no descriptor
      // open.
      if (f != nullptr) kq_fclose(f);
      continue;
    }
    ASSERT_NE(nullptr, f);
    const int fd = fileno(f);
    char target[PATH_MAX] = {};
    // The buffer is zeroed and readlink gets one byte less, so the target always ends with a
    // terminator.
    ASSERT_GT(readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1), 0);
    // rfind at position 0 is a prefix check: the file lies in the expected directory.
    EXPECT_EQ(0, std::string(target).rfind(*row.lands + "/", 0)) << target;
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_EQ(0u, st.st_nlink) << "no name in any directory";
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(3u, kq_fwrite("abc", 1, 3, f));
    EXPECT_EQ(0, kq_fclose(f));
  }
  // Each spill file had no name from the start, so the chosen directory holds nothing after all
  // rows.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(KQOSProcess, AppNameFromPs) {
  if (access("/bin/ps", X_OK) != 0) GTEST_SKIP() << "no /bin/ps on this machine";
  char expected[64] = {0};
  FILE* comm = fopen("/proc/self/comm", "r");
  ASSERT_NE(comm, nullptr);
  ASSERT_NE(fgets(expected, sizeof expected, comm), nullptr);
  fclose(comm);
  std::string name(expected);
  name.back() = ' ';  // the newline that ended ps's line becomes a space

  char buffer[64];
  // The return is the number of characters written; the 3-byte buffer below keeps 2 and the
  // terminator, and 2 is returned.
  EXPECT_EQ(kq_GetAppName(buffer, sizeof buffer), static_cast<int>(name.size()));
  EXPECT_EQ(std::string(buffer), name);
  char small[3];
  EXPECT_EQ(kq_GetAppName(small, sizeof small), 2);
  EXPECT_EQ(std::string(small), name.substr(0, 2));
}

// Keys are drawn from it: every byte asked for is filled, a large request
// too, and no two draws are alike.
TEST(KQOSProcess, RandomBytesFillWhatIsAskedFor) {
  // 1 MiB per draw; the last 64 bytes being all zero by chance is negligible, so zeros there mean
  // the end was left unfilled.
  const size_t kLarge = 1 << 20;
  const size_t kTail = 64;
  std::string first(kLarge, '\0');
  std::string second(kLarge, '\0');
  ASSERT_EQ(0, kq_random_bytes(&first[0], first.size()));
  ASSERT_EQ(0, kq_random_bytes(&second[0], second.size()));
  EXPECT_NE(first, second);
  EXPECT_NE(std::string(kTail, '\0'), first.substr(kLarge - kTail)) << "filled to its end";
  char untouched = 'x';
  // A zero-length request succeeds and writes nothing.
  EXPECT_EQ(0, kq_random_bytes(&untouched, 0));
  EXPECT_EQ('x', untouched);
}

TEST(KQOSTime, MktimeReadsUtcWhateverTheZone) {
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  for (const char* zone : {"EST5", "EST5EDT,M3.2.0,M11.1.0", "UTC0"}) {
    setenv("TZ", zone, 1);
    tzset();
    for (int month : {0, 6}) {  // January, and July when daylight saving applies
      struct tm tm = {};
      tm.tm_year = 2024 - 1900;
      tm.tm_mon = month;
      tm.tm_mday = 15;
      tm.tm_hour = 12;
      tm.tm_isdst = -1;
      // 2024-01-15 12:00 UTC is 1704067200 + 14 × 86400 + 43200 = 1705320000; July 15 is 196 days
      // after January 1 of the leap year, giving 1721044800.
      const time_t expected = month == 0 ? 1705320000 : 1721044800;
      EXPECT_EQ(kq_mktime(&tm), expected) << zone << " month " << month;
    }
  }
  // TZ is put back as it was, or removed, and tzset reloads it so later tests see the original
  // zone.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(KQOSTime, GettimeofdayAndDynamicLoading) {
  struct timeval tv;
  EXPECT_EQ(kq_gettimeofday(&tv), 0);
  EXPECT_EQ(kq_dlopen("/nonexistent/libnothing.so"), nullptr);
  EXPECT_NE(kq_dlerror(), nullptr);
  // A null name opens the program itself, where kq_malloc is found by name.
  void* self = kq_dlopen(nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_NE(kq_dlsym(self, "kq_malloc"), nullptr);
  kq_dlclose(self);
}

TEST(KQOSDynamicLoading, DladdrNamesTheObjectHoldingAnAddress) {
  // kq_dladdr returns an allocated path, which the caller frees with kq_free.
  char* library = kq_dladdr(reinterpret_cast<const void*>(&kq_dladdr));
  ASSERT_NE(library, nullptr);
  const std::string path = library;
  kq_free(library);
  const std::string suffix = "/libkqos.so";
  ASSERT_GT(path.size(), suffix.size());
  EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix) << path;

  int onTheStack = 0;
  // A stack address and null belong to no loaded object and give nullptr.
  EXPECT_EQ(kq_dladdr(&onTheStack), nullptr);
  EXPECT_EQ(kq_dladdr(nullptr), nullptr);
}

}  // namespace
