/*
 * What the XAM examples share: the VIM as the XAM library hands it out, the
 * failure of a XAM call with its status, guards that close an XSystem, XSet
 * or XStream when a failure leaves a block early, the XSystem's connection
 * and authentication, and the name of the XStream field that carries a
 * file.
 *
 * The examples reach the VIM only through the XAM library (our stand-in,
 * libxam), which loads liborvala_vim by its file name, and turn XUIDs into
 * text and back with the toolkit (libxamkit). A XAM status carries no text:
 * why a call failed they read from the core (libKQCore), where the VIM
 * leaves the core's failure as the thread's last error.
 *
 * As with the internal API's guards, a close on the way out of a failure
 * drops its own status, which would hide the first one; on success the
 * example closes with close(), whose failure passes on.
 */
#ifndef XAMEXAMPLE_H
#define XAMEXAMPLE_H

#include <stdint.h>

#include <cstdio>
#include <exception>
#include <string>

#include "ExampleProgram.h"
#include "KQPoolAPI.h"
#include "XamLibrary.h"
#include "xam_toolkit.h"

// The XStream field of the XSet that carries the file's bytes: binding, so
// that the XUID stands for the file's content.
constexpr const char* kFileField = "example.file";
constexpr const char* kFileMimeType = "application/octet-stream";
constexpr unsigned char kBinding = 1;
// A new XSet any later open may change.
constexpr const char* kNewXSetMode = "unrestricted";
constexpr const char* kReadOnly = "readonly";
// The bytes moved by one XStream read or write, and by one read of a file.
constexpr int64_t kXStreamPieceSize = 64 * 1024;
// What VIM_XStream_Read counts at the end of the stream.
constexpr int64_t kEndOfXStream = -1;
// Anonymous authentication: the SASL mechanism, and the trace text it
// carries in place of credentials.
constexpr const char* kAnonymousMechanism = "ANONYMOUS";
constexpr const char* kAnonymousTrace = "kqclient example";
// The XSystem's field that names who it is authenticated as.
constexpr const char* kAuthenticationIdentityField = ".xsystem.auth.identity.authentication";
// The buffers of an error token and of an XUID's text.
constexpr int kXamTextSize = XAMKIT_STRING_SIZE;

// A XAM call that failed: its status and what the example was doing, with
// the core's cause when the core failed.
struct XamFailure {
  int status;
  std::string doing;
};

// ": " and the message of the core's failure that the last VIM call of this
// thread left as its last error (the VIM clears it before each call it makes
// to the core), or nothing when it left none. Read as the failure is seen:
// the closes that follow a failure call the core again.
inline std::string coreCause() {
  KQErrorInfo info = {};
  _KQPool_GetLastErrorInfo(&info);
  if (info.errorCode == 0 || info.message == nullptr) return "";
  return ": " + oneLine(info.message);
}

// Throws XamFailure, with the core's cause, when status is not 0.
inline void xamCheck(int status, const std::string& doing) {
  if (status != 0) throw XamFailure{status, doing + coreCause()};
}

// The VIM the XAM library loads; throws XamFailure with the library's
// status when it cannot be loaded.
inline const XamVimTable& xamVim() {
  const XamVimTable* vim = nullptr;
  char why[XAM_MESSAGE_SIZE] = {};
  const int status = XAM_DefaultVim(&vim, why);
  xamCheck(status, why);
  return *vim;
}

// Owns one handle of the VIM and closes it with the close function of its
// family.
class StXamHandle {
public:
  using CloseFunction = int (*)(int64_t);

  explicit StXamHandle(CloseFunction close) : mClose(close) {}
  ~StXamHandle() {
    if (mHandle != 0) mClose(mHandle);
  }
  // Where a call that opens the object writes its handle.
  int64_t* out() { return &mHandle; }
  int64_t get() const { return mHandle; }
  void close(const char* what) {
    const int64_t handle = mHandle;
    mHandle = 0;
    xamCheck(mClose(handle), std::string("closing the ") + what);
  }

  StXamHandle(const StXamHandle&) = delete;
  StXamHandle& operator=(const StXamHandle&) = delete;

private:
  CloseFunction mClose;
  int64_t mHandle = 0;
};

// Connects the XSystem to the cluster; a refused connect names the core's
// cause. Credentials in the connection string (or the profile file the
// environment names) authenticate it at once; without them it authenticates
// anonymously, with SASL ANONYMOUS and the trace text kAnonymousTrace.
inline void connectXSystem(const XamVimTable& vim, int64_t xsystem, const char* cluster) {
  xamCheck(vim.VIM_XSystem_Connect(xsystem, cluster), "connecting");
  // Set once the XSystem is authenticated; asking an XSystem that is not
  // answers a failure.
  unsigned char authenticated = 0;
  if (vim.VIM_XSystem_ContainsField(xsystem, kAuthenticationIdentityField, &authenticated) == 0 &&
      authenticated != 0) {
    return;
  }
  const std::string exchange = std::string(kAnonymousMechanism) + '\0' + kAnonymousTrace;
  StXamHandle reply(vim.VIM_XStream_Close);
  xamCheck(vim.VIM_XSystem_Authenticate(xsystem, exchange.data(), static_cast<int64_t>(exchange.size()), reply.out()),
           "authenticating anonymously");
  // The mechanism's answer holds nothing the example needs.
  reply.close("answer of the authentication");
}

// Writes the failure's status, its error token (when the VIM can be asked
// for one) and what failed to standard error.
inline void reportXamFailure(const char* program, const XamFailure& failure) {
  const XamVimTable* vim = nullptr;
  char token[kXamTextSize] = {};
  if (XAM_DefaultVim(&vim, nullptr) != 0 || vim->VIM_XSystem_GetErrorToken(0, failure.status, token) != 1) {
    std::snprintf(token, sizeof token, "unknown status");
  }
  std::fprintf(stderr, "%s: error %d %s: %s\n", program, failure.status, token, failure.doing.c_str());
}

// Runs an example's work: 0, or 1 after a failure, which it reports on
// standard error.
template <typename Work>
int runReportingFailures(const char* program, Work work) {
  try {
    work();
  } catch (XamFailure& failure) {
    reportXamFailure(program, failure);
    return 1;
  } catch (std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", program, failure.what());
    return 1;
  }
  return 0;
}

#endif
