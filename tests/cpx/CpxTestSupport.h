// Helpers of the credential-module tests: the module loaded by name and its
// entry points bound by name, as the core does it; a fresh copy of the module
// for tests that need an untouched profile table; a private temporary
// directory; environment variables set for one test; answers read into
// strings.
#ifndef CPXTESTSUPPORT_H
#define CPXTESTSUPPORT_H

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CPX_api.h"
#include "TestFiles.h"
#include "kq_test_hooks.h"

namespace cpxtest {

const char kModuleName[] = "libCPX_module64.so";
const size_t kAnswerBuffer = 512;

using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::writeFile;

// A private temporary directory for a credential-module test.
class TempDir : public testsupport::TempDir {
public:
  TempDir() : testsupport::TempDir("cpxtest") {}
};

// The module's entry points, bound by name.
class CpxModule {
public:
  // Loads the module by file name or path; EXPECTs that every entry point is
  // there.
  explicit CpxModule(const std::string& file) : mHandle(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    EXPECT_NE(nullptr, mHandle) << dlerror();
    bind(Initialize, "CPX_Initialize");
    bind(Create, "CPX_Create");
    bind(Close, "CPX_Close");
    bind(GetVersion, "CPX_GetVersion");
    bind(GetAddress, "CPX_GetAddress");
    bind(GetUserName, "CPX_GetUserName");
    bind(GetCredential, "CPX_GetCredential");
    bind(GetProfileClusters, "CPX_GetProfileClusters");
    bind(FreeProfileClusterStrings, "CPX_FreeProfileClusterStrings");
    bind(AddUserName, "CPX_AddUserName");
    bind(AddCredential, "CPX_AddCredential");
    bind(DeleteAccessInfo, "CPX_DeleteAccessInfo");
    bind(Update, "CPX_Update");
    bind(Delete, "CPX_Delete");
    bind(SetOsTestHooks, "CPX_module_setOsTestHooks");
  }
  ~CpxModule() {
    if (mHandle) dlclose(mHandle);
  }
  CpxModule(const CpxModule&) = delete;
  CpxModule& operator=(const CpxModule&) = delete;

  // The module as an application finds it: by name on the library path.
  static CpxModule& shared() {
    static CpxModule module(kModuleName);
    return module;
  }

  decltype(&CPX_Initialize) Initialize = nullptr;
  decltype(&CPX_Create) Create = nullptr;
  decltype(&CPX_Close) Close = nullptr;
  decltype(&CPX_GetVersion) GetVersion = nullptr;
  decltype(&CPX_GetAddress) GetAddress = nullptr;
  decltype(&CPX_GetUserName) GetUserName = nullptr;
  decltype(&CPX_GetCredential) GetCredential = nullptr;
  decltype(&CPX_GetProfileClusters) GetProfileClusters = nullptr;
  decltype(&CPX_FreeProfileClusterStrings) FreeProfileClusterStrings = nullptr;
  decltype(&CPX_AddUserName) AddUserName = nullptr;
  decltype(&CPX_AddCredential) AddCredential = nullptr;
  decltype(&CPX_DeleteAccessInfo) DeleteAccessInfo = nullptr;
  decltype(&CPX_Update) Update = nullptr;
  decltype(&CPX_Delete) Delete = nullptr;
  // The installer of the module's own copy of the OS layer.
  kq_test_hooks_installer SetOsTestHooks = nullptr;

  // A text answer (user name, address, version) as a string, "" on failure.
  long userName(long reference, const char* type, const char* id, std::string* name) {
    char buffer[kAnswerBuffer];
    size_t length = sizeof(buffer);
    const long status = GetUserName(reference, type, id, buffer, &length);
    *name = status == CPX_STATUS_OK ? std::string(buffer) : std::string();
    return status;
  }
  // A credential's bytes as a string (zero bytes included).
  long credential(long reference, const char* type, const char* id, const char* credentialId, std::string* bytes) {
    char buffer[kAnswerBuffer];
    size_t length = sizeof(buffer);
    const long status = GetCredential(reference, type, id, credentialId, buffer, &length);
    *bytes = status == CPX_STATUS_OK ? std::string(buffer, length) : std::string();
    return status;
  }
  long addCredential(long reference, const char* type, const char* id, const char* credentialId,
                     const std::string& bytes) {
    return AddCredential(reference, type, id, credentialId, bytes.data(), bytes.size());
  }

private:
  template <typename F>
  void bind(F& entry, const char* name) {
    if (!mHandle) return;
    entry = reinterpret_cast<F>(dlsym(mHandle, name));
    EXPECT_NE(nullptr, entry) << name;
  }

  void* mHandle;
};

// A profile opened for one test and closed at its end.
class ScopedProfile {
public:
  ScopedProfile(CpxModule& cpx, long reference) : mCpx(cpx), mReference(reference) {}
  ~ScopedProfile() {
    if (mReference != 0) mCpx.Close(mReference);
  }
  ScopedProfile(const ScopedProfile&) = delete;
  ScopedProfile& operator=(const ScopedProfile&) = delete;
  long get() const { return mReference; }

private:
  CpxModule& mCpx;
  long mReference;
};

}  // namespace cpxtest

#endif
