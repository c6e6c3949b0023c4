// Calls any of the VIM's 125 functions by name through the stand-in XAM
// library's table, with arguments that suit no object in particular: inputs
// are fixed texts and numbers, outputs are filled with a pattern first, so a
// test sees whether a call wrote them.
#ifndef VIMENTRYCALLS_H
#define VIMENTRYCALLS_H

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "XamVim.h"

// The arguments of one call. Every text or XUID output, and the buffer of a
// read or write, is the one 512-byte text.
struct VimCallArguments {
  static constexpr unsigned char kPattern = 0xA5;
  static constexpr int64_t kUntouchedInt64 = 0x5A5A5A5A5A5A5A5A;
  static constexpr int kUntouchedInt = 0x5A5A5A5A;
  static constexpr double kUntouchedDouble = -7.25;
  static constexpr int64_t kLength = 8;

  char text[512];
  int64_t int64Out;
  unsigned char byteOut;
  double doubleOut;
  int intOut;
  // The status that VIM_XSystem_GetErrorToken is asked about.
  int status = 1005;

  VimCallArguments() { reset(); }
  void reset() {
    memset(text, kPattern, sizeof text);
    int64Out = kUntouchedInt64;
    byteOut = kPattern;
    doubleOut = kUntouchedDouble;
    intOut = kUntouchedInt;
  }
  bool untouched() const {
    for (char c : text) {
      if (static_cast<unsigned char>(c) != kPattern) {
        return false;
      }
    }
    return int64Out == kUntouchedInt64 && byteOut == kPattern && doubleOut == kUntouchedDouble &&
           intOut == kUntouchedInt;
  }
};

// The completion callback given to the asynchronous functions, which counts
// its calls.
inline std::atomic<int>& vimCallbackCalls() {
  static std::atomic<int> sCalls{0};
  return sCalls;
}
inline void vimCountingCallback(int64_t) {
  ++vimCallbackCalls();
}

template <class T>
struct VimArgument;
template <>
struct VimArgument<int64_t> {
  static int64_t get(VimCallArguments&) { return VimCallArguments::kLength; }
};
template <>
struct VimArgument<int> {
  static int get(VimCallArguments& a) { return a.status; }
};
template <>
struct VimArgument<unsigned char> {
  static unsigned char get(VimCallArguments&) { return 1; }
};
template <>
struct VimArgument<double> {
  static double get(VimCallArguments&) { return 1.5; }
};
template <>
struct VimArgument<const char*> {
  static const char* get(VimCallArguments&) { return "vim.boundary.name"; }
};
template <>
struct VimArgument<char*> {
  static char* get(VimCallArguments& a) { return a.text; }
};
template <>
struct VimArgument<int64_t*> {
  static int64_t* get(VimCallArguments& a) { return &a.int64Out; }
};
template <>
struct VimArgument<int*> {
  static int* get(VimCallArguments& a) { return &a.intOut; }
};
template <>
struct VimArgument<unsigned char*> {
  static unsigned char* get(VimCallArguments& a) { return &a.byteOut; }
};
template <>
struct VimArgument<double*> {
  static double* get(VimCallArguments& a) { return &a.doubleOut; }
};
template <>
struct VimArgument<VIM_XAsyncCallback> {
  static VIM_XAsyncCallback get(VimCallArguments&) { return vimCountingCallback; }
};

template <class... Args>
int vimCallWith(int (*function)(int64_t, Args...), int64_t handle, VimCallArguments& a) {
  return function(handle, VimArgument<Args>::get(a)...);
}
// VIM_CreateXSystem takes no handle: its one parameter is the new handle's
// out-parameter.
inline int vimCallWith(int (*function)(int64_t*), int64_t, VimCallArguments& a) {
  return function(&a.int64Out);
}

enum class VimFamily { kCreation, kXSystem, kXSet, kXStream, kXIterator, kXAsync };

struct VimEntryCall {
  const char* name;
  int (*call)(const XamVimTable& vim, int64_t handle, VimCallArguments& a);

  VimFamily family() const {
    const struct {
      const char* prefix;
      VimFamily family;
    } prefixes[] = {{"VIM_XSystem_", VimFamily::kXSystem},
                    {"VIM_XSet_", VimFamily::kXSet},
                    {"VIM_XStream_", VimFamily::kXStream},
                    {"VIM_XIterator_", VimFamily::kXIterator},
                    {"VIM_XAsync_", VimFamily::kXAsync}};
    for (const auto& p : prefixes) {
      if (strncmp(name, p.prefix, strlen(p.prefix)) == 0) {
        return p.family;
      }
    }
    return VimFamily::kCreation;
  }
};

// All 125 functions, in the order of VIM_FOR_EACH_ENTRY_POINT.
inline const std::vector<VimEntryCall>& vimEntryCalls() {
  static const std::vector<VimEntryCall> sCalls = {
#define VIM_BOUNDARY_ENTRY_CALL(entry) \
  {#entry, [](const XamVimTable& vim, int64_t handle, VimCallArguments& a) { return vimCallWith(vim.entry, handle, a); }},
      VIM_FOR_EACH_ENTRY_POINT(VIM_BOUNDARY_ENTRY_CALL)
#undef VIM_BOUNDARY_ENTRY_CALL
  };
  return sCalls;
}

// The table of the VIM that the stand-in loads by default; null, with a
// failed expectation saying why, when it cannot be loaded.
inline const XamVimTable* vimBoundaryTable() {
  XamLoadFailure failure;
  const XamVim* vim = xamDefaultVim(&failure);
  EXPECT_NE(nullptr, vim) << failure.message;
  return vim != nullptr ? &vim->entries() : nullptr;
}

// A handle the VIM gave out for an XSystem that is closed again. Made after
// the live XSystems a test keeps, so that it cannot share an address with one.
inline int64_t vimClosedXSystem(const XamVimTable& vim) {
  int64_t handle = 0;
  EXPECT_EQ(0, vim.VIM_CreateXSystem(&handle));
  EXPECT_EQ(0, vim.VIM_XSystem_Close(handle));
  return handle;
}

#endif
