/*
 * Exported entry points: createKQXMLTag forwards to KQXMLTag's creation, which uses a registered
 * hook when one is set.
 */
#include "KQXML.h"

#include "KQXMLTag.h"
#include "kqos.h"

KQXMLTag* KQXML::createKQXMLTag(KQXMLTagPtr parent, const char* name, const char** attributes, short count,
                                long long seqMajor, long long seqMinor) {
  return KQXMLTag::createKQXMLTag(parent, name, attributes, count, seqMajor, seqMinor);
}

extern "C" KQXML_API void KQXML_Test() { kq_printf("KQXML_Test\n"); }
