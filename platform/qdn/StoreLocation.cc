#include "StoreLocation.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "kqos.h"
#include "testcluster/Store.h"

namespace storelocation {

namespace {

// Longest name of a store subdirectory (the file-name limit of the system).
const size_t kMaxStoreNameLength = 255;
const mode_t kStoreDirectoryMode = 0700;
const char kHexDigits[] = "0123456789ABCDEF";

bool keptInStoreName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

testcluster::StoreError systemError(const std::string& what, const std::string& path, int error) {
  return testcluster::StoreError(what + " " + path + ": " + strerror(error));
}

// Makes path unless it is there, and checks that it is a directory.
void makeDirectory(const std::string& path) {
  if (kq_mkdir(path.c_str(), kStoreDirectoryMode) != 0 && errno != EEXIST) {
    throw systemError("cannot make the store directory", path, errno);
  }
  struct stat status {};
  if (kq_stat(path.c_str(), &status) != 0) {
    throw systemError("cannot use the store directory", path, errno);
  }
  if (!S_ISDIR(status.st_mode)) {
    throw systemError("cannot use the store directory", path, ENOTDIR);
  }
}

// Makes path and every missing directory above it.
void makeDirectories(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string above = path.substr(0, slash);
    struct stat status {};
    if (kq_stat(above.c_str(), &status) != 0) {
      makeDirectory(above);
    }
  }
  makeDirectory(path);
}

// The default root; throws when the environment names no home.
std::string defaultRoot() {
  const char* dataHome = kq_getenv(kDataHomeVariable);
  if (isAbsolute(dataHome)) {
    return std::string(dataHome) + kStoreBelowDataHome;
  }
  const char* home = kq_getenv(kHomeVariable);
  if (isAbsolute(home)) {
    return std::string(home) + kDataHomeBelowHome + kStoreBelowDataHome;
  }
  throw testcluster::StoreError(std::string("no directory for the store: neither ") + kDataHomeVariable + " nor " +
                                kHomeVariable + " is an absolute path (set " + kStoreVariable +
                                " to a directory, or to " + kInMemory + ")");
}

}  // namespace

std::string storeName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (keptInStoreName(c)) {
      out += c;
    } else {
      const unsigned char byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0xF];
    }
  }
  return out;
}

std::string storeDirectory(const std::string& name) {
  const char* named = kq_getenv(kStoreVariable);
  if (named != nullptr && strcmp(named, kInMemory) == 0) {
    return std::string();
  }
  const std::string leaf = storeName(name);
  if (leaf.size() > kMaxStoreNameLength) {
    throw testcluster::StoreError("cluster name too long for a store directory");
  }
  std::string root;
  if (named != nullptr && *named != '\0') {
    root = named;
    makeDirectory(root);
  } else {
    root = defaultRoot();
    makeDirectories(root);
  }
  return root + "/" + leaf;
}

}  // namespace storelocation
