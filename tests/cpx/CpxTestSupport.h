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

namespace cpxtest {

const char kModuleName[] = "libCPX_module64.so";
const size_t kAnswerBuffer = 512;

// A fresh directory of its own for each test, removed with its content.
class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cpxtest.XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    EXPECT_NE(nullptr, mkdtemp(name.data()));
    mPath = name.data();
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path(const std::string& name) const { return mPath + "/" + name; }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mPath)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  std::string mPath;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Sets (or, with NULL, removes) a variable for the life of the object.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : mName(name) {
    const char* old = getenv(name);
    mHadValue = old != nullptr;
    if (old) mOldValue = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (mHadValue) {
      setenv(mName.c_str(), mOldValue.c_str(), 1);
    } else {
      unsetenv(mName.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string mName;
  std::string mOldValue;
  bool mHadValue;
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
