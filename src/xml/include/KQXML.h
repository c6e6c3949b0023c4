/*
 * KQXML: the tag factory entry of the XML library. createKQXMLTag goes
 * through the create hooks of KQXMLTag (KQXMLTag::setCreateFunction), so the
 * tag is of the class the core installed, or a plain KQXMLTag.
 *
 * Thread-safety: stateless; the hooks it consults are set once at start-up.
 */
#ifndef KQXML_H
#define KQXML_H

#include "KQXMLExport.h"
#include "KQXMLTagPtr.h"

class KQXMLTag;

class KQXML_API KQXML {
public:
  KQXML() {}
  ~KQXML() {}
  KQXML& operator=(const KQXML&) { return *this; }

  // A new tag with count 0 (hold it in a KQXMLTagPtr); see
  // KQXMLTag::createKQXMLTag.
  static KQXMLTag* createKQXMLTag(KQXMLTagPtr parent, const char* name, const char** attributes, short count,
                                  long long seqMajor, long long seqMinor);
};

// Writes "KQXML_Test\n" to standard output.
extern "C" KQXML_API void KQXML_Test();

#endif
