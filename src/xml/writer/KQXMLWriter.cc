#include "KQXMLWriter.h"

#include <vector>

#include "KQBase32.h"
#include "KQBasicGenericStream.h"
#include "KQException.h"
#include "KQXMLCodec.h"
#include "KQXMLTag.h"
#include "StMalloc.h"
#include "kqos.h"

namespace {

const char kHeader[] = "<?xml version='1.0' encoding='UTF-8' standalone='no'?>";
// Attributes under this name are internal to the tree and never written.
const char kHiddenAttribute[] = "?";

// The characters escaped in values, and their entities. Line breaks and
// tabs go as character references: a reader turns them into blanks where
// they stand raw in an attribute value.
struct XMLEscape {
  char character;
  const char* entity;
};
const XMLEscape kEscapes[] = {
    {'<', "&lt;"},    {'>', "&gt;"},   {'"', "&quot;"}, {'&', "&amp;"},
    {'\'', "&apos;"}, {'\n', "&#10;"}, {'\r', "&#13;"}, {'\t', "&#9;"},
};

const char* entityFor(char c) {
  for (const XMLEscape& escape : kEscapes) {
    if (escape.character == c) {
      return escape.entity;
    }
  }
  return nullptr;
}

}  // namespace

void KQXMLWriter::appendEscaped(KQBasicStringBuffer& out, const char* text) {
  for (const char* c = text; *c != 0; ++c) {
    const char* entity = entityFor(*c);
    if (entity != nullptr) {
      out.strcat(entity);
    } else {
      out.strcat(*c);
    }
  }
}

bool KQXMLWriter::holdsUnreadableValue(KQXMLTag& tag) {
  // Tags still to look at; the subtree's first tag has no sibling to visit.
  std::vector<KQXMLTag*> pending{&tag};
  bool top = true;
  while (!pending.empty()) {
    KQXMLTag* node = pending.back();
    pending.pop_back();
    const int count = node->GetAttributeCount();
    for (int i = 0; i < count; ++i) {
      const char* name = node->GetAttributeName(i);
      const char* value = node->GetAttributeValue(i);
      if (kq_strcmp(name, kHiddenAttribute) != 0 && value != nullptr &&
          KQClassifyXMLText(value, -1) != KQ_XML_TEXT_READABLE) {
        return true;
      }
    }
    if (!top && node->GetNextSibling() != nullptr) {
      pending.push_back(node->GetNextSibling());
    }
    top = false;
    if (node->GetFirstChild() != nullptr) {
      pending.push_back(node->GetFirstChild());
    }
  }
  return false;
}

long KQXMLWriter::writeTagTree(KQXMLTagPtr& tag, unsigned char includeSelf) {
  if (tag.isNull()) {
    return 0;
  }
  if (mStream != nullptr) {
    mStream->SetDebugLog(0);
  }
  if (includeSelf) {
    doWriteTagTree(tag);
    return 0;
  }
  for (KQXMLTag* child = tag->GetFirstChild(); child != nullptr; child = child->GetNextSibling()) {
    KQXMLTagPtr childPtr(child);
    doWriteTagTree(childPtr);
  }
  return 0;
}

void KQXMLWriter::doWriteTagTree(KQXMLTagPtr& tag) {
  KQXMLTag* node = &*tag;
  // Elements whose end tag is still due, innermost last: kept on the heap so
  // that any depth can be written.
  std::vector<KQXMLTag*> open;
  for (;;) {
    KQXMLTag* firstChild = node->GetFirstChild();
    if (firstChild != nullptr) {
      writeTag(*node, 0);
      ++mLevel;
      open.push_back(node);
      node = firstChild;
      continue;
    }
    writeTag(*node, 1);
    for (;;) {
      if (open.empty()) {
        return;
      }
      KQXMLTag* next = node->GetNextSibling();
      if (next != nullptr) {
        node = next;
        break;
      }
      node = open.back();
      open.pop_back();
      writeEndTag(*node);
    }
  }
}

void KQXMLWriter::writeTag(KQXMLTagPtr& tag, unsigned char empty) { writeTag(*tag, empty); }

void KQXMLWriter::writeTag(KQXMLTag& tag, unsigned char empty) {
  if (!mHeaderWritten) {
    writeHeader();
    mHeaderWritten = 1;
  }
  write("<");
  write(tag.GetStoredName());
  int count = tag.GetAttributeCount();
  for (int i = 0; i < count; ++i) {
    const char* name = tag.GetAttributeName(i);
    if (kq_strcmp(name, kHiddenAttribute) == 0) {
      continue;
    }
    write(" ");
    writeAttributeName(name);
    write("=\"");
    writeTagValue(tag.GetAttributeValue(i));
    write("\"");
  }
  if (tag.isNameBase32()) {
    write(" ");
    write(KQXMLTag::sNameEncodingAttrib);
    write("=\"");
    writeTagValue(KQXMLTag::sNameEncodingAttribValueBase32);
    write("\"");
  }
  writeln(empty == 1 ? "/>" : ">");
}

// An attribute name that is not a valid XML name would break (or inject
// into) the document: it goes out as its KQBase32 text instead. Names are
// judged by the fifth edition of XML 1.0, as the reader's parser reads them,
// so that an attribute read under such a name is written under it again.
void KQXMLWriter::writeAttributeName(const char* name) {
  int length = static_cast<int>(kq_strlen(name));
  if (length > 0 && KQValidUTF8ForFifthEditionName(name, length)) {
    writeBytes(name, length);
    return;
  }
  StMalloc encoded(KQBase32::encode(name, length));
  write(static_cast<const char*>(encoded.Get()));
}

void KQXMLWriter::writeStartTag(KQXMLTagPtr& tag) {
  if (tag.isNull()) {
    KQSDKInternalException::Throw(__FILE__, __LINE__, "pTag != NULL");
  }
  writeTag(*tag, 0);
  ++mLevel;
}

void KQXMLWriter::writeEndTag(KQXMLTagPtr& tag) { writeEndTag(*tag); }

void KQXMLWriter::writeEndTag(KQXMLTag& tag) {
  --mLevel;
  write("</");
  write(tag.GetStoredName());
  writeln(">");
}

void KQXMLWriter::writeTagValue(const char* value) {
  if (value == nullptr) {
    return;
  }
  const char* run = value;
  const char* p = value;
  for (; *p != '\0'; ++p) {
    const char* entity = entityFor(*p);
    if (entity == nullptr) {
      continue;
    }
    writeBytes(run, static_cast<int>(p - run));
    write(entity);
    run = p + 1;
  }
  writeBytes(run, static_cast<int>(p - run));
}

void KQXMLWriter::writeHeader() { writeln(kHeader); }

void KQXMLWriter::write(const char* text) {
  if (text != nullptr) {
    writeBytes(text, static_cast<int>(kq_strlen(text)));
  }
}

void KQXMLWriter::writeln(const char* text) {
  write(text);
  writeBytes("\n", 1);
}

void KQXMLWriter::writeBytes(const char* data, int length) {
  if (length > 0) {
    mStream->write(data, length);
  }
}

const char* KQXMLWriter::GetIndentBuffer(short level, char* buffer) {
  if (buffer == nullptr) {
    return "";
  }
  int blanks = level > 0 ? 2 * level : 0;
  kq_memset(buffer, ' ', blanks);
  buffer[blanks] = '\0';
  return buffer;
}
