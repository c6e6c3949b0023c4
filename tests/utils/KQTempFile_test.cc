#include "KQTempFile.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <sys/resource.h>

#include <string>

#include "kq_os.h"

namespace {

// What the descriptor of file names in /proc, or "" when it is not open.
std::string linkOf(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[4096];
  ssize_t length = kq_readlink(link.c_str(), target, sizeof target - 1);
  return length < 0 ? "" : std::string(target, static_cast<size_t>(length));
}

bool hasNoName(const std::string& link) {
  const std::string kDeleted = " (deleted)";
  return link.size() >= kDeleted.size() && link.compare(link.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0;
}

std::string readAll(FILE* file) {
  EXPECT_EQ(0, kq_fseek(file, 0, SEEK_SET));
  std::string content;
  char piece[256];
  size_t got;
  while ((got = kq_fread(piece, 1, sizeof piece, file)) > 0) {
    content.append(piece, got);
  }
  return content;
}

}  // namespace

TEST(KQTempFileTest, WritesReadsAndDisappears) {
  int fd = -1;
  {
    KQTempFile temp;
    FILE* file = temp.getFile();
    ASSERT_NE(nullptr, file);
    fd = fileno(file);
    // Anonymous: no name in the file system even while open.
    EXPECT_TRUE(hasNoName(linkOf(fd))) << linkOf(fd);

    std::string data(100000, 'x');
    for (size_t i = 0; i < data.size(); ++i) {
      data[i] = static_cast<char>(i * 31 % 251);
    }
    ASSERT_EQ(data.size(), kq_fwrite(data.data(), 1, data.size(), file));
    EXPECT_EQ(data, readAll(file));

    // A new file replaces the old one, which is closed.
    ASSERT_EQ(0, temp.createTempFile());
    ASSERT_NE(nullptr, temp.getFile());
    EXPECT_EQ("", readAll(temp.getFile()));
    fd = fileno(temp.getFile());
  }
  EXPECT_EQ("", linkOf(fd));
}

// With no descriptor left the constructor throws the system error as an int.
TEST(KQTempFileTest, ConstructorThrowsPlainStatus) {
  FILE* probe = kq_fopen("/dev/null", "r");
  ASSERT_NE(nullptr, probe);
  const rlim_t lowestFree = static_cast<rlim_t>(fileno(probe));
  kq_fclose(probe);

  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  struct rlimit tight = saved;
  tight.rlim_cur = lowestFree;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
  int status = 0;
  try {
    KQTempFile temp;
    ADD_FAILURE() << "no throw";
  } catch (int thrown) {
    status = thrown;
  }
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  EXPECT_EQ(EMFILE, status);
}
