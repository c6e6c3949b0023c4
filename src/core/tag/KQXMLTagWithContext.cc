/*
 * Gives an XML tag a context that the tag owns. Each of the four constructors passes its naming
 * arguments and the two version numbers to the matching KQXMLTag constructor and stores the
 * context pointer. The destructor deletes that context.
 */
#include "KQXMLTagWithContext.h"

#include "KQTagContext.h"

KQXMLTagWithContext::KQXMLTagWithContext(KQXMLTagPtr parent, const char* name, const char** attributes, short count,
                                         KQTagContext* context, long major, long minor)
    : KQXMLTag(parent, name, attributes, count, major, minor), mContext(context) {}

KQXMLTagWithContext::KQXMLTagWithContext(KQXMLTagPtr& parent, const char* name, KQTagContext* context, long major,
                                         long minor)
    : KQXMLTag(parent, name, major, minor), mContext(context) {}

KQXMLTagWithContext::KQXMLTagWithContext(const unsigned short* name, unsigned int length, KQTagContext* context,
                                         long major, long minor)
    : KQXMLTag(name, length, major, minor), mContext(context) {}

KQXMLTagWithContext::KQXMLTagWithContext(const char* name, KQTagContext* context, long major, long minor)
    : KQXMLTag(name, major, minor), mContext(context) {}

KQXMLTagWithContext::~KQXMLTagWithContext() {
  // The tag deletes the context it was given, so that context must come from new and must not be
  // deleted anywhere else.
  delete mContext;
  mContext = nullptr;
}
