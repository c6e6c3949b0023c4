/*
 * KQXMLTagWithContext: the node class of every element of a clip descriptor
 * once a pool exists: a KQXMLTag that carries the element's KQTagContext.
 * The node-creation hooks (KQTag::createKQXMLTag_*) make every node the XML
 * library creates one of these.
 *
 * Ownership: the node owns its context and deletes it before the node goes.
 * Nodes themselves are held through KQXMLTagPtr like any KQXMLTag.
 *
 * Thread-safety: as KQXMLTag (none); the clip's data mutex guards the tree.
 */
#ifndef KQXMLTAGWITHCONTEXT_H
#define KQXMLTAGWITHCONTEXT_H

#include "KQCoreExport.h"
#include "KQXMLTag.h"

class KQTagContext;

class KQCORE_API KQXMLTagWithContext : public KQXMLTag {
public:
  KQXMLTagWithContext(KQXMLTagPtr parent, const char* name, const char** attributes, short count,
                      KQTagContext* context, long major, long minor);
  KQXMLTagWithContext(KQXMLTagPtr& parent, const char* name, KQTagContext* context, long major, long minor);
  KQXMLTagWithContext(const unsigned short* name, unsigned int length, KQTagContext* context, long major,
                      long minor);
  KQXMLTagWithContext(const char* name, KQTagContext* context, long major, long minor);
  // Deletes the context.
  ~KQXMLTagWithContext() override;

  const KQTagContext* getContext() const override { return mContext; }
  KQTagContext* getContext() { return mContext; }

  // Renaming is open to the tag layer (KQTag::SetTagName).
  using KQXMLTag::SetName;

private:
  KQTagContext* mContext;
};

#endif
