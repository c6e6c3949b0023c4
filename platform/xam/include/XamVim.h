/*
 * The stand-in XAM library: what an application sees of the XAM library that
 * loads the VIM. It loads liborvala_vim by file name and hands out its 125
 * functions and its flag vLogAsyncIsComplete as a table of typed function
 * pointers, so a caller reaches the VIM only the way an application does.
 * It never links the VIM; it uses only the VIM's declarations.
 *
 * Thread-safety: a loaded XamVim is immutable and may be used from any
 * thread; xamDefaultVim loads once, whichever thread asks first.
 */
#ifndef XAMVIM_H
#define XAMVIM_H

#include <memory>
#include <string>

#include "VIM_API.h"
#include "VIM_EntryPointNames.h"
#include "XamExport.h"

// The file the stand-in loads when no file is named.
#define XAM_VIM_FILE_NAME "liborvala_vim.so"

// The XAM statuses the stand-in answers by itself.
enum XamStatus : int {
  kXamStatusInvalidParam = 1003,
  kXamStatusInvalidHandle = 1005,
  kXamStatusVimNotFound = 1011,        // the file cannot be loaded
  kXamStatusVimSymbolNotFound = 1012,  // a function or the flag is missing
};

// Every function of the VIM, typed by its declaration in VIM_API.h, and the
// address of the VIM's flag.
struct XamVimTable {
#define XAM_VIM_TABLE_MEMBER(name) decltype(&::name) name;
  VIM_FOR_EACH_ENTRY_POINT(XAM_VIM_TABLE_MEMBER)
#undef XAM_VIM_TABLE_MEMBER
  unsigned char* vLogAsyncIsComplete;
};

// Why a load failed: kXamStatusVimNotFound or kXamStatusVimSymbolNotFound,
// and a message naming the file, or the missing name.
struct XamLoadFailure {
  int status = 0;
  std::string message;
};

class XAM_API XamVim {
public:
  // Loads the VIM from file (a path, or a bare file name looked up on the
  // library path) and resolves every name the table holds. On failure the
  // library is unloaded again, failure (if not null) says why, and the
  // result is null. The caller owns the result; destroying it unloads the
  // library, so every handle of that VIM must be closed first.
  static std::unique_ptr<XamVim> load(const char* file, XamLoadFailure* failure);

  const XamVimTable& entries() const { return mEntries; }
  // The file as it was given to the dynamic loader.
  const std::string& file() const { return mFile; }

  ~XamVim();
  XamVim(const XamVim&) = delete;
  XamVim& operator=(const XamVim&) = delete;

private:
  XamVim(void* library, const char* file);

  void* mLibrary;
  std::string mFile;
  XamVimTable mEntries;
};

// The VIM of the process: XAM_VIM_FILE_NAME beside this library if it is
// there, otherwise by that name on the library path. Loaded on the first
// call and kept for the life of the process; null when the load failed, and
// then every later call is null too, with the same failure.
XAM_API const XamVim* xamDefaultVim(XamLoadFailure* failure);

// Where the default VIM is loaded from: the path of fileName in the
// directory of this library when that file is readable, otherwise fileName
// itself, for the dynamic loader's search.
XAM_API std::string xamVimLocation(const char* fileName);

#endif
