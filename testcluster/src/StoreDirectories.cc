/*
 * Creates, syncs and lists store directories through the store's seam calls (storeMkdir,
 * storeFsync, storeOpendir), and turns each failure into a StoreError carrying errno's text.
 * makeDirectories walks the path from the top down and makes each missing level with
 * makeDirectory. It syncs the parent of each level it made, so a new entry is durable before
 * anything is put inside it.
 */
#include "StoreDirectories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "testcluster/StoreSystem.h"

namespace testcluster {

namespace {

constexpr mode_t kStoreDirectoryMode = 0700;

// The directory that holds `path`'s entry.
std::string parentDirectoryOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are stripped first. So "a/b/" becomes "a/b" and gives "a", "/a" gives "/",
  // and a bare "a" gives ".".
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

StoreError storeError(const std::string& what) { return StoreError(what + ": " + std::strerror(errno)); }

bool makeDirectory(const std::string& path) {
  const bool made = storeMkdir(path.c_str(), kStoreDirectoryMode) == 0;
  // EEXIST is accepted here. The stat below then decides whether what already exists is a
  // directory.
  if (!made && errno != EEXIST) throw storeError("cannot make the store directory " + path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw storeError("cannot use the store directory " + path);
  if (!S_ISDIR(info.st_mode)) {
    // Set so that the thrown message names "not a directory" instead of whatever errno last held.
    errno = ENOTDIR;
    throw storeError("cannot use the store directory " + path);
  }
  return made;
}

bool makeDirectories(const std::string& path) {
  // Top down: each directory is made in one that is there.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string above = path.substr(0, slash);
    struct stat info {};
    // A parent is synced only when this call made the level, so existing levels cost nothing.
    if (::stat(above.c_str(), &info) != 0 && makeDirectory(above)) syncDirectory(parentDirectoryOf(above));
  }
  const bool made = makeDirectory(path);
  if (made) syncDirectory(parentDirectoryOf(path));
  return made;
}

void syncDirectory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw storeError("cannot open " + path);
  const int rc = storeFsync(fd);
  ::close(fd);
  if (rc != 0) throw storeError("cannot sync " + path);
}

std::vector<std::string> directoryEntries(const std::string& path) {
  DIR* dir = storeOpendir(path.c_str());
  if (dir == nullptr) throw storeError("cannot list " + path);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace testcluster
