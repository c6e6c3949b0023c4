// The regression driver of every fuzz harness, for builds without libFuzzer:
// linked with one harness, it feeds every file named on the command line, or
// found in a directory named there, to that harness's fuzz entry once, in
// name order. Exits non-zero when an input cannot be read or none was found;
// a finding crashes or is reported by the sanitizers.
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kqos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const size_t kReadChunk = 65536;

bool readFile(const std::string& path, std::vector<uint8_t>& bytes) {
  FILE* file = kq_fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return false;
  }
  bytes.clear();
  uint8_t chunk[kReadChunk];
  size_t got = 0;
  while ((got = kq_fread(chunk, 1, sizeof(chunk), file)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  kq_fclose(file);
  return true;
}

bool replayFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!readFile(path, bytes)) {
    kq_fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  // Named before it runs: when an input crashes, the last name printed is it.
  kq_printf("%s\n", path.c_str());
  kq_fflush(stdout);
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return true;
}

// Returns the number of inputs replayed, or -1 when one could not be read.
int replayPath(const std::string& path) {
  struct stat status;
  if (kq_stat(path.c_str(), &status) != 0) {
    kq_fprintf(stderr, "cannot find %s\n", path.c_str());
    return -1;
  }
  if (!S_ISDIR(status.st_mode)) {
    return replayFile(path) ? 1 : -1;
  }
  DIR* dir = kq_opendir(path.c_str());
  if (dir == nullptr) {
    kq_fprintf(stderr, "cannot list %s\n", path.c_str());
    return -1;
  }
  std::vector<std::string> files;
  while (struct dirent* entry = kq_readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      files.push_back(path + "/" + name);
    }
  }
  kq_closedir(dir);
  // A fixed order, so that a replay that fails fails the same way again.
  std::sort(files.begin(), files.end());
  int count = 0;
  for (const std::string& file : files) {
    if (!replayFile(file)) {
      return -1;
    }
    ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  int total = 0;
  for (int i = 1; i < argc; ++i) {
    const int count = replayPath(argv[i]);
    if (count < 0) {
      return 1;
    }
    total += count;
  }
  kq_printf("replayed %d inputs\n", total);
  return total > 0 ? 0 : 1;
}
