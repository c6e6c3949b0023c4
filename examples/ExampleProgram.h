/*
 * What every example program shares, whichever interface it calls: the
 * address of the cluster to use, whether the usage was asked for, where the
 * embedded cluster keeps its store, and the status after its result is
 * printed. It declares nothing of the
 * libraries, so a program that reaches the cluster through a XAM library
 * includes it without the internal API's headers.
 */
#ifndef EXAMPLEPROGRAM_H
#define EXAMPLEPROGRAM_H

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The embedded cluster: runs inside the program, no server needed. Its store
// is kept below the user's data directory, in the directory that
// QDN_CLUSTER_STORE names, or in memory with QDN_CLUSTER_STORE=":memory:".
constexpr const char* kEmbeddedCluster = "qdn";
// The other name of the embedded cluster a user may choose.
constexpr const char* kEmbeddedClusterNameVariable = "QDN_CLUSTER_NAME";

// The connection string the program was given, or the embedded cluster's.
inline const char* clusterOf(int argc, char** argv, int index) { return argc > index ? argv[index] : kEmbeddedCluster; }

// Whether the program was started with --help or -h alone.
inline bool asksForHelp(int argc, char** argv) {
  return argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

// The status a program ends with once its result is printed: status, or 1
// when standard output did not take all of it (a full disk, a closed pipe),
// said on standard error. A program whose printed result is the only handle
// to what it stored must not end with 0 then.
inline int statusAfterOutput(const char* program, int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && std::ferror(stdout) == 0) return status;
  if (error != 0) {
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", program, std::strerror(error));
  } else {
    std::fprintf(stderr, "%s: cannot write standard output\n", program);
  }
  return 1;
}

// What usageStatus answers when the program goes on.
constexpr int kArgumentsAccepted = -1;

// Answers --help and a wrong number of arguments before a program starts; the
// program takes `operands` arguments and then an optional connection string.
// kArgumentsAccepted when it goes on, else the status main returns: 0 after
// --help (the usage on standard output), 2 after a wrong number (the usage on
// standard error). usage is a format with one %s, the program's name.
inline int usageStatus(int argc, char** argv, const char* usage, int operands) {
  if (asksForHelp(argc, argv)) {
    std::printf(usage, argv[0]);
    return statusAfterOutput(argv[0], 0);
  }
  if (argc < operands + 1 || argc > operands + 2) {
    std::fprintf(stderr, usage, argv[0]);
    return 2;
  }
  return kArgumentsAccepted;
}

// True when the connection string names the embedded cluster: the value of
// QDN_CLUSTER_NAME when set, else "qdn" in any case.
inline bool isEmbeddedCluster(const char* cluster) {
  const char* chosen = std::getenv(kEmbeddedClusterNameVariable);
  return chosen != nullptr ? std::strcmp(cluster, chosen) == 0 : strcasecmp(cluster, kEmbeddedCluster) == 0;
}

// Where the embedded cluster of that name keeps its store: its directory,
// "memory", or empty when the environment names none (the open then fails
// and says why). Mirrors the rule of the emulation library
// (platform/qdn/StoreLocation.h), which the examples cannot call.
inline std::string embeddedStoreOf(const char* cluster) {
  const char* named = std::getenv("QDN_CLUSTER_STORE");
  if (named != nullptr && std::strcmp(named, ":memory:") == 0) return "memory";
  std::string root;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (named != nullptr && *named != '\0') {
    root = named;
  } else if (dataHome != nullptr && dataHome[0] == '/') {
    root = std::string(dataHome) + "/kqclient";
  } else if (home != nullptr && home[0] == '/') {
    root = std::string(home) + "/.local/share/kqclient";
  } else {
    return std::string();
  }
  static const char kHexDigits[] = "0123456789ABCDEF";
  std::string leaf;
  for (const char* c = cluster; *c != '\0'; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '-' ||
        byte == '_') {
      leaf += *c;
    } else {
      leaf += '%';
      leaf += kHexDigits[byte >> 4];
      leaf += kHexDigits[byte & 0xF];
    }
  }
  return root + "/" + leaf;
}

// Tells on standard error where the embedded cluster keeps its store, when
// the program uses it; standard output stays the program's result alone.
inline void reportEmbeddedStore(const char* program, const char* cluster) {
  if (!isEmbeddedCluster(cluster)) return;
  const std::string store = embeddedStoreOf(cluster);
  if (store.empty()) return;
  std::fprintf(stderr, "%s: the embedded cluster keeps its store in %s\n", program, store.c_str());
}

#endif
