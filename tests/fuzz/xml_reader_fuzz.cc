// libFuzzer entry for the descriptor reader: the input is a document, read
// whole and progressively, with the invalid-XML switch off and on. Refusals
// are KQExceptions and are expected. The input is also an attribute value
// the writer writes. Findings besides crashes and sanitizer reports: whole
// and progressive reading of the same document giving different trees, a
// tree the writer writes that does not read back as the same tree, and a
// value that does not read back whole although the writer's check lets it
// pass, or reads back although the check refuses it.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "FuzzInput.h"
#include "KQBase32.h"
#include "KQBasicGenericStream.h"
#include "KQStreams.h"
#include "KQXMLCodec.h"
#include "KQXMLReader.h"
#include "KQXMLTag.h"
#include "KQXMLWriter.h"
#include "Refusals.h"
#include "XMLDocuments.h"
#include "kqos.h"

namespace {

using fuzz::tolerant;

// What a written tree may grow to stays in the temporary stream's memory:
// names grow to base 32 and values to entity references.
const int kWrittenMemory = 16 * static_cast<int>(fuzz::kMaxInputSize);

using xmltest::DocStream;
using xmltest::StInvalidXMLSwitch;

// What a dump holds: the whole tree as read, or what a written document
// carries of it. Texts are not written; an attribute name that is no XML
// name goes out as its base-32 text and is read back as that text.
enum DumpForm { kAsRead, kAsWritten };

std::string attributeName(const char* name, DumpForm form) {
  const int length = static_cast<int>(kq_strlen(name));
  if (form == kAsRead || (length > 0 && KQValidUTF8ForFifthEditionName(name, length))) {
    return name;
  }
  char* encoded = KQBase32::encode(name, length);
  const std::string text = encoded;
  kq_free(encoded);
  return text;
}

// The tree in document order, one line per tag: level, name, attributes and
// text.
std::string dump(KQXMLTag* root, DumpForm form) {
  std::string out;
  xmltest::walkTree(root, [&](KQXMLTag* tag, int depth) {
    out += std::string(static_cast<size_t>(depth), ' ') + tag->GetName();
    for (int i = 0; i < tag->GetAttributeCount(); ++i) {
      out += " " + attributeName(tag->GetAttributeName(i), form) + "=[" + tag->GetAttributeValue(i) + "]";
    }
    if (form == kAsRead && tag->GetText() != nullptr) {
      out += std::string(" text=[") + tag->GetText() + "]";
    }
    out += "\n";
  });
  return out;
}

KQXMLTagPtr readWhole(KQBasicGenericStream& stream) {
  KQXMLReader reader(stream);
  return reader.parseAll();
}

KQXMLTagPtr readProgressively(KQBasicGenericStream& stream) {
  KQXMLReader reader(stream);
  KQXMLTagPtr root = reader.initProgressiveParsing();
  while (!reader.parseNext(root, nullptr).isNull()) {
  }
  return root;
}

// The children of root written and read back (with the switch as it is);
// an empty handle when the reader refuses what was written.
KQXMLTagPtr readAfterWriting(KQXMLTagPtr& root) {
  KQBasicGenericStream* written = KQStreams::createTempStream(kWrittenMemory);
  written->init();
  KQXMLTagPtr read;
  tolerant([&] {
    KQXMLWriter writer(written);
    writer.writeTagTree(root, 0);
    written->reset();
    read = readWhole(*written);
  });
  written->close();
  return read;
}

// The tree written and read back (with the same switch).
KQXMLTagPtr writtenAndReadBack(KQXMLTagPtr& root) {
  if (KQXMLWriter::holdsUnreadableValue(*root)) {
    fuzz::finding("a tree the reader made holds a value the writer's check refuses");
  }
  KQXMLTagPtr read = readAfterWriting(root);
  if (read.isNull()) {
    fuzz::finding("a tree the reader made was written as a document it refuses");
  }
  return read;
}

// The input up to its first zero as an attribute value, written and read
// back at the reader's default setting: whole, unless the writer's check
// finds it unreadable, and then the reader refuses the document.
void checkValueRoundTrip(const std::string& input) {
  const std::string value = input.substr(0, input.find('\0'));
  StInvalidXMLSwitch setting(1);
  KQXMLTagPtr root(KQXMLTag::createKQXMLTag("hml", 0, 0));
  KQXMLTagPtr tag(KQXMLTag::createKQXMLTag("t", 0, 0));
  root->addChild(tag, 0);
  tag->SetAttributeValue("v", value.c_str());
  const bool unreadable = KQXMLWriter::holdsUnreadableValue(*root);
  KQXMLTagPtr read = readAfterWriting(root);
  if (unreadable != read.isNull()) {
    fuzz::finding(unreadable ? "a value the writer's check refuses was read back"
                             : "a value the writer's check lets pass was written as a document the reader refuses");
    return;
  }
  KQXMLTag* readTag = read.isNull() ? nullptr : read->GetFirstChild();
  if (!unreadable &&
      (readTag == nullptr || readTag->GetAttributeCount() != 1 || value != readTag->GetAttributeValue(0))) {
    fuzz::finding("a value written reads back as another value");
  }
}

void readBothWays(const std::string& document, unsigned char allowInvalid) {
  StInvalidXMLSwitch setting(allowInvalid);
  KQXMLTagPtr whole;
  KQXMLTagPtr progressive;
  {
    DocStream stream(document);
    tolerant([&] { whole = readWhole(*stream); });
  }
  {
    DocStream stream(document);
    tolerant([&] { progressive = readProgressively(*stream); });
  }
  if (whole.isNull()) {
    return;
  }
  if (!progressive.isNull() && dump(progressive.get(), kAsRead) != dump(whole.get(), kAsRead)) {
    fuzz::finding("whole and progressive reading give different trees");
  }
  KQXMLTagPtr again = writtenAndReadBack(whole);
  if (dump(again.get(), kAsWritten) != dump(whole.get(), kAsWritten)) {
    fuzz::finding("a written tree reads back as another tree");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  const std::string document = fuzz::bytesOf(data, size);
  readBothWays(document, 0);
  readBothWays(document, 1);
  checkValueRoundTrip(document);
  return 0;
}
