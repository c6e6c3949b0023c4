/*
 * Checks how the XAM library finds its VIM. The default VIM is XAM_VIM_FILE_NAME in the directory
 * of the library holding XAM_GetFieldType, every entry point and the vLogAsyncIsComplete flag
 * resolve inside that file, and the VIM is loaded once and shared through XAM_DefaultVim. A VIM
 * lacking an entry point or the flag, or a missing file, is refused with a status and a message
 * naming what was absent, and is not left loaded.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "XamFieldType.h"
#include "XamLibrary.h"
#include "XamVim.h"
#include "kqos.h"

namespace {

// The file the dynamic loader holds address in, as it knows it.
std::string vimLoadFileOf(const void* address) {
  // kq_dladdr's result is copied and then released with kq_free; a null result becomes an empty
  // text.
  char* file = kq_dladdr(address);
  std::string copy = file != nullptr ? file : "";
  kq_free(file);
  return copy;
}

TEST(VimLoad, TheDefaultVimIsTheOneBesideTheStandInWithEveryNameResolvedInIt) {
  XamLoadFailure failure;
  const XamVim* vim = xamDefaultVim(&failure);
  ASSERT_NE(nullptr, vim) << failure.message;

  const std::string standIn = vimLoadFileOf(reinterpret_cast<const void*>(&XAM_GetFieldType));
  // Adding one to rfind keeps the trailing slash; with no slash, npos plus one is 0, giving an
  // empty directory that the assertion rejects.
  const std::string directory = standIn.substr(0, standIn.rfind('/') + 1);
  ASSERT_FALSE(directory.empty()) << standIn;
  EXPECT_EQ(directory + XAM_VIM_FILE_NAME, vim->file());

  // Every pointer lies in the VIM's own file, not in a library that happens
  // to define the same name.
  const XamVimTable& entries = vim->entries();
  const struct {
    const char* name;
    const void* address;
  } resolved[] = {
#define VIM_LOAD_RESOLVED(entry) {#entry, reinterpret_cast<const void*>(entries.entry)},
      VIM_FOR_EACH_ENTRY_POINT(VIM_LOAD_RESOLVED)
#undef VIM_LOAD_RESOLVED
      {"vLogAsyncIsComplete", entries.vLogAsyncIsComplete}};
  for (const auto& r : resolved) {
    ASSERT_NE(nullptr, r.address) << r.name;
    EXPECT_EQ(vim->file(), vimLoadFileOf(r.address)) << r.name;
  }
  EXPECT_EQ(1, *entries.vLogAsyncIsComplete);
  EXPECT_EQ(vim, xamDefaultVim(nullptr)) << "the default VIM is loaded once";

  // The C interface hands out the same table.
  const XamVimTable* table = nullptr;
  EXPECT_EQ(0, XAM_DefaultVim(&table, nullptr));
  EXPECT_EQ(&entries, table);
  EXPECT_EQ(kXamStatusInvalidParam, XAM_DefaultVim(nullptr, nullptr));
}

TEST(VimLoad, WithNothingBesideTheStandInTheLibraryPathIsSearched) {
  EXPECT_EQ("libkqtest_vim_absent.so", xamVimLocation("libkqtest_vim_absent.so"));
}

TEST(VimLoad, AVimThatCannotBeUsedIsRefusedAndUnloadedWithTheReason) {
  const struct {
    const char* file;
    int status;
    const char* named;
  } rows[] = {
      {KQTEST_VIM_WITHOUT_ENTRY, kXamStatusVimSymbolNotFound, "VIM_XAsync_IsComplete"},
      {KQTEST_VIM_WITHOUT_FLAG, kXamStatusVimSymbolNotFound, "vLogAsyncIsComplete"},
      {"/nonexistent/" XAM_VIM_FILE_NAME, kXamStatusVimNotFound, "/nonexistent/" XAM_VIM_FILE_NAME},
  };
  for (const auto& row : rows) {
    XamLoadFailure failure;
    EXPECT_EQ(nullptr, XamVim::load(row.file, &failure)) << row.file;
    EXPECT_EQ(row.status, failure.status) << row.file;
    EXPECT_NE(std::string::npos, failure.message.find(row.named)) << failure.message;
    // RTLD_NOLOAD returns null unless the file is already loaded, so null shows that the refused
    // load closed what it opened.
    EXPECT_EQ(nullptr, dlopen(row.file, RTLD_LAZY | RTLD_NOLOAD)) << row.file << " stayed loaded";
  }
}

}  // namespace
