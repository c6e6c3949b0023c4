// Helpers that tests of every library share: a private temporary directory,
// whole-file reading and writing, and environment variables set for one test.
// They use only the C++ library, so tests of modules that link nothing of the
// system (and programs that load the libraries at run time) can use them too.
#ifndef TESTFILES_H
#define TESTFILES_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory of its own for each test, removed with its content.
class TempDir {
public:
  explicit TempDir(const char* prefix = "kqtest") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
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
  const std::string& path() const { return mPath; }
  // The directory's own name, unique among the runs of the moment.
  std::string leaf() const { return std::filesystem::path(mPath).filename().string(); }
  // The names of the directory's files, sorted.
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

inline bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Sets (or, with null, unsets) an environment variable for its lifetime.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : mName(name) {
    const char* old = getenv(name);
    mHadValue = old != nullptr;
    if (mHadValue) {
      mOldValue = old;
    }
    if (value != nullptr) {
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

}  // namespace testsupport

#endif
