/*
 * What every example program shares, whichever interface it calls: the
 * reading of its arguments, the check of its standard streams, where the
 * embedded cluster keeps its store, and the status after its result is
 * printed. It declares nothing of the libraries, so a program that reaches
 * the cluster through a XAM library includes it without the internal API's
 * headers.
 */
#ifndef EXAMPLEPROGRAM_H
#define EXAMPLEPROGRAM_H

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// The embedded cluster: runs inside the program, no server needed. Its store
// is kept below the user's data directory, in the directory that
// QDN_CLUSTER_STORE names, or in memory with QDN_CLUSTER_STORE=":memory:".
constexpr const char* kEmbeddedCluster = "qdn";
// The other name of the embedded cluster a user may choose.
constexpr const char* kEmbeddedClusterNameVariable = "QDN_CLUSTER_NAME";

// The connection string of a program given none: the embedded cluster by a
// name that QDN_CLUSTER_NAME gives, which the core takes without asking a
// name server. A bare "qdn" is first looked up as a host name, on every
// open, and a name server that does not answer holds each open for seconds.
// The variable's value when the user set one (not empty: an empty value
// names nothing), else kEmbeddedCluster, which the variable is set to here.
// Call it before the first open, while no other thread reads the
// environment.
inline const char* embeddedClusterByName() {
  const char* chosen = std::getenv(kEmbeddedClusterNameVariable);
  if (chosen != nullptr && *chosen != '\0') return chosen;
  // Should the environment not take it, the bare name still reaches the
  // embedded cluster, after the lookup.
  ::setenv(kEmbeddedClusterNameVariable, kEmbeddedCluster, 1);
  return kEmbeddedCluster;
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

// What ProgramArguments::status answers when the program goes on.
constexpr int kArgumentsAccepted = -1;
// The status of a program given arguments it does not take.
constexpr int kWrongArguments = 2;
// The operand that stands for standard input or output, where a usage says
// so.
constexpr const char* kStandardStream = "-";

// A library's message as one line of a report: some messages end with a
// line break of their own, which would split the line they are put in.
inline std::string oneLine(const char* text) {
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

// True when the operand stands for standard input or output.
inline bool isStandardStream(const char* operand) { return std::strcmp(operand, kStandardStream) == 0; }

// An input operand as messages name it.
inline const char* inputName(const char* operand) { return isStandardStream(operand) ? "standard input" : operand; }

// What the input that fd reads is; throws, naming it as the user knows it,
// when it cannot be asked or is a directory. Checked before any store is
// made: a directory opens for reading and fails only at its first read.
inline struct stat inputStatus(int fd, const std::string& name) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    throw std::runtime_error("cannot read " + name + ": " + std::strerror(error));
  }
  if (S_ISDIR(info.st_mode)) throw std::runtime_error("cannot read " + name + ": " + std::strerror(EISDIR));
  return info;
}

// Reads a program's arguments the one way every example does, before it
// opens anything: options first, then the operands. The options are --help
// and -h (the usage on standard output, status 0); any other argument that
// starts with '-' before the operands, except "-" itself, is an option the
// program does not know (refused on standard error with the usage, status
// 2); "--" ends the options, so that an operand may start with '-'. The
// operands, between least and most of them (kAnyNumber: no limit), follow;
// another number of them is refused like an unknown option.
class ProgramArguments {
public:
  static constexpr int kAnyNumber = -1;

  // usage is a format with one %s, the program's name, and ends in a new line.
  ProgramArguments(int argc, char** argv, const char* usage, int least, int most) : mProgram(argv[0]) {
    int next = 1;
    for (; next < argc && argv[next][0] == '-' && std::strcmp(argv[next], kStandardStream) != 0; ++next) {
      const char* option = argv[next];
      if (std::strcmp(option, "--") == 0) {
        ++next;
        break;
      }
      if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
        std::printf(usage, mProgram);
        mStatus = statusAfterOutput(mProgram, 0);
        return;
      }
      std::fprintf(stderr, "%s: unknown option %s\n", mProgram, option);
      std::fprintf(stderr, usage, mProgram);
      mStatus = kWrongArguments;
      return;
    }
    for (; next < argc; ++next) mOperands.push_back(argv[next]);
    const int given = static_cast<int>(mOperands.size());
    if (given < least || (most != kAnyNumber && given > most)) {
      std::fprintf(stderr, "%s: %s\n", mProgram, given < least ? "missing operand" : "too many operands");
      std::fprintf(stderr, usage, mProgram);
      mStatus = kWrongArguments;
    }
  }

  // kArgumentsAccepted when the program goes on, else the status main
  // returns, the usage printed.
  int status() const { return mStatus; }
  const char* program() const { return mProgram; }
  int count() const { return static_cast<int>(mOperands.size()); }
  // Operand index (from 0), or absent when it was not given.
  const char* operand(int index, const char* absent = nullptr) const {
    return index < count() ? mOperands[static_cast<size_t>(index)] : absent;
  }
  // The connection string, operand index, or the embedded cluster by name
  // when it was not given.
  const char* cluster(int index) const { return index < count() ? operand(index) : embeddedClusterByName(); }

private:
  const char* mProgram;
  std::vector<const char*> mOperands;
  int mStatus = kArgumentsAccepted;
};

// What a program's work does with its standard streams, for the check
// below: reads standard input ("-" among its inputs), writes standard
// output (its printed result, or "-" as its target).
struct StandardStreamUse {
  bool input;
  bool output;
};

// Checks the standard streams, after the arguments are read and before the
// program opens anything; false when it may not go on, said on standard
// error. A closed stream that the work uses is refused: read, it would look
// empty, and a result written to it would be lost. Any other closed stream
// is opened on /dev/null: the system gives a file the lowest free
// descriptor, so the first file the program opened would otherwise take
// the stream's place, and standard input would read it, or a message meant
// for standard error land in it.
inline bool standardStreamsChecked(const char* program, StandardStreamUse use) {
  struct Stream {
    int fd;
    int flags;
    bool used;
    const char* refusal;
  };
  const Stream streams[] = {{STDIN_FILENO, O_RDONLY, use.input, "cannot read standard input"},
                            {STDOUT_FILENO, O_WRONLY, use.output, "cannot write standard output"},
                            {STDERR_FILENO, O_WRONLY, false, "cannot write standard error"}};
  // In the order of their descriptors: each lower one is open when the next
  // is opened, so the open takes the closed descriptor.
  for (const Stream& stream : streams) {
    if (::fcntl(stream.fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (stream.used) {
      std::fprintf(stderr, "%s: %s: %s\n", program, stream.refusal, std::strerror(EBADF));
      return false;
    }
    if (::open("/dev/null", stream.flags) < 0) {
      const int error = errno;
      std::fprintf(stderr, "%s: cannot open /dev/null for a closed standard stream: %s\n", program,
                   std::strerror(error));
      return false;
    }
  }
  return true;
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
