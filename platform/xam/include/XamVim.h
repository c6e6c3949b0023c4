/*
 * The stand-in XAM library: what an application sees of the XAM library that
 * loads the VIM. It loads liborvala_vim by file name and hands out its 125
 * functions and its flag vLogAsyncIsComplete as a table of typed function
 * pointers, so a caller reaches the VIM only the way an application does.
 * It never links the VIM; it uses only the VIM's declarations. This is its
 * C++ interface, for this tree's tests; XamLibrary.h is its C interface.
 *
 * Thread-safety: a loaded XamVim is immutable and may be used from any
 * thread; xamDefaultVim loads once, whichever thread asks first.
 */
#ifndef XAMVIM_H
#define XAMVIM_H

#include <memory>
#include <string>

#include "XamExport.h"
#include "XamLibrary.h"

// The XAM statuses the stand-in answers by itself.
enum XamStatus : int {
  kXamStatusInvalidParam = XAM_STATUS_INVALID_PARAM,
  kXamStatusInvalidHandle = XAM_STATUS_INVALID_HANDLE,
  kXamStatusVimNotFound = XAM_STATUS_VIM_NOT_FOUND,
  kXamStatusVimSymbolNotFound = XAM_STATUS_VIM_SYMBOL_NOT_FOUND,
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
