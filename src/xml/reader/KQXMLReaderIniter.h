/*
 * KQXMLReaderIniter: initialises the XML parser library once per process, on
 * the first reader. The library is never terminated (readers may be built at
 * any time, from any thread, until the process ends).
 *
 * Thread-safety: thread-safe; the first initialisation runs under mMutex.
 */
#ifndef KQXMLREADERINITER_H
#define KQXMLREADERINITER_H

#include <atomic>

#include "KQMutex.h"
#include "KQXMLExport.h"

class KQXML_API KQXMLReaderIniter {
public:
  // Throws KQXMLReaderEOFException (system error = the parser library's
  // error code) when the library cannot be initialised; a later call tries
  // again.
  static void initialize();

  KQXMLReaderIniter(const KQXMLReaderIniter&) = delete;
  KQXMLReaderIniter& operator=(const KQXMLReaderIniter&) = delete;

private:
  // Initialises the parser library.
  KQXMLReaderIniter();

  // Set, once, after the library is initialised; never freed.
  static std::atomic<KQXMLReaderIniter*> mInstance;
  static KQMutex mMutex;
};

#endif
