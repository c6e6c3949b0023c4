/*
 * Builds the exception with kErrorCode and the library's error as system error.
 */
#include "KQXMLReaderEOFException.h"

KQXMLReaderEOFException::KQXMLReaderEOFException(int sysError) : KQOSException(sysError, kErrorCode) {}

KQXMLReaderEOFException::~KQXMLReaderEOFException() {}
