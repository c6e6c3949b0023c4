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
const char kHexDigits[] = "0123456789ABCDEF";

bool keptInStoreName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

testcluster::StoreError systemError(const std::string& what, const std::string& path, int error) {
  return testcluster::StoreError(what + " " + path + ": " + strerror(error));
}

// Checks that the store's own directory can be made, or used, as the
// environment named it: it must be a directory or be missing from a
// directory that is there. The store makes it (StoreLocation.h).
void checkNamedRoot(const std::string& path) {
  struct stat status {};
  if (kq_stat(path.c_str(), &status) == 0) {
    if (!S_ISDIR(status.st_mode)) {
      throw systemError("cannot use the store directory", path, ENOTDIR);
    }
    return;
  }
  const size_t slash = path.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (kq_stat(parent.c_str(), &status) != 0) {
    throw systemError("cannot make the store directory", path, errno);
  }
  if (!S_ISDIR(status.st_mode)) {
    throw systemError("cannot make the store directory", path, ENOTDIR);
  }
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
    checkNamedRoot(root);
  } else {
    root = defaultRoot();
  }
  return root + "/" + leaf;
}

}  // namespace storelocation
