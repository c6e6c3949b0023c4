/*
 * KQXMLReaderEOFException: the XML parser library could not be initialised
 * (error code -20001); the system error is the parser library's error code.
 *
 * Thread-safety: an exception object is used by one thread at a time.
 */
#ifndef KQXMLREADEREOFEXCEPTION_H
#define KQXMLREADEREOFEXCEPTION_H

#include "KQException.h"
#include "KQXMLExport.h"

class KQXML_API KQXMLReaderEOFException : public KQOSException {
public:
  static const int kErrorCode = -20001;

  explicit KQXMLReaderEOFException(int sysError);
  virtual ~KQXMLReaderEOFException();
};

#endif
