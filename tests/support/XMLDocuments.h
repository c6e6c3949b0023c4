// Helpers of the programs that read XML documents in tests and fuzz
// harnesses: a read stream over a copy of a document, the process-wide
// invalid-XML switch set for a scope, and a walk over a tag tree. They need
// libKQXML, libKQStreams and libKQUtils and no test framework.
#ifndef XMLDOCUMENTS_H
#define XMLDOCUMENTS_H

#include <string>
#include <vector>

#include "KQBasicGenericStream.h"
#include "KQException.h"
#include "KQStreams.h"
#include "KQUtils.h"
#include "KQXMLTag.h"

namespace xmltest {

// A read stream over a copy of doc, closed with the object. Not strict: a
// parse that is refused or stopped early leaves bytes unread, which a strict
// stream reports when closed.
class DocStream {
public:
  explicit DocStream(const std::string& doc) : mBytes(doc.begin(), doc.end()) {
    mBytes.push_back('\0');
    const unsigned char strict = KQStreams::getStreamStrictMode();
    KQStreams::setStreamStrictMode(0);
    mStream = KQStreams::createMemStream(mBytes.data(), static_cast<KQLong>(doc.size()), KQMemStream::eInput, 0);
    KQStreams::setStreamStrictMode(strict);
    mStream->init();
  }
  ~DocStream() {
    try {
      mStream->close();
    } catch (const KQException&) {
      // Nothing of a document read for a test is left to lose.
    }
  }
  KQBasicGenericStream& operator*() { return *mStream; }
  DocStream(const DocStream&) = delete;
  DocStream& operator=(const DocStream&) = delete;

private:
  std::vector<char> mBytes;
  KQBasicGenericStream* mStream;
};

// Sets the process-wide invalid-XML switch for the scope and restores it.
class StInvalidXMLSwitch {
public:
  explicit StInvalidXMLSwitch(unsigned char allow) : mOld(KQUtils::isReadOfInvalidXMLAllowed()) {
    KQUtils::SetAllowReadOfInvalidXML(allow);
  }
  ~StInvalidXMLSwitch() { KQUtils::SetAllowReadOfInvalidXML(mOld); }
  StInvalidXMLSwitch(const StInvalidXMLSwitch&) = delete;
  StInvalidXMLSwitch& operator=(const StInvalidXMLSwitch&) = delete;

private:
  unsigned char mOld;
};

// Calls visit(tag, depth) for root (depth 0) and every tag below it, in
// document order. Walks without recursion: trees may nest deeply.
template <class Visit>
void walkTree(KQXMLTag* root, Visit visit) {
  KQXMLTag* tag = root;
  int depth = 0;
  while (tag != nullptr) {
    visit(tag, depth);
    if (tag->GetFirstChild() != nullptr) {
      tag = tag->GetFirstChild();
      ++depth;
      continue;
    }
    while (tag != root && tag->GetNextSibling() == nullptr) {
      tag = tag->GetParent();
      --depth;
    }
    tag = tag == root ? nullptr : tag->GetNextSibling();
  }
}

}  // namespace xmltest

#endif
