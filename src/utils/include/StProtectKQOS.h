/*
 * Scoped guard that serialises calls into OS services that are not reentrant
 * (kq_gmtime, kq_localtime, kq_ctime, kq_gethostbyname, kq_dlerror...): while
 * one exists, no other thread holds one. All guards share the one
 * process-wide mutex sKQOSMutex, which lives from library load to unload.
 * Guards do not nest: a thread holding one must not build another.
 *
 * Thread-safety: thread-safe; a guard belongs to the thread that built it.
 */
#ifndef STPROTECTKQOS_H
#define STPROTECTKQOS_H

#include "KQMutex.h"
#include "KQUtilsExport.h"

class KQUTILS_API StProtectKQOS {
public:
  StProtectKQOS();
  ~StProtectKQOS();

  StProtectKQOS(const StProtectKQOS&) = delete;
  StProtectKQOS& operator=(const StProtectKQOS&) = delete;

  static KQMutex sKQOSMutex;
};

#endif
