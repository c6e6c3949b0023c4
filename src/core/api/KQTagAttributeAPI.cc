/*
 * C entry points that read, write and remove a tag's attributes, and read the tag's name. Each
 * call checks the tag handle and its arguments inside a KQAPIFrame traced frame, then forwards to
 * the KQTag member. On a KQException the handler adds a trace line naming the call with its
 * readable arguments. Text results go out through deliverText or deliverPair. The string attribute
 * reader and the tag name reader pass ioLen to zeroLength when they fail.
 */
#include "KQTagAttributeAPI.h"

#include <string.h>

#include "KQAPIFrame.h"
#include "KQAPIHandles.h"
#include "KQCore.h"
#include "KQException.h"
#include "KQStringBuffer.h"
#include "KQTag.h"

namespace {

const char kNameIsNull[] = "Tag attribute name is NULL";
const char kNameIsInvalid[] = "Tag attribute name is invalid";

// The checks every attribute reader and the removal share.
void requireTagAndName(const KQTag* tag, const char* name, const char* file = __builtin_FILE(),
                       int line = __builtin_LINE()) {
  // The default file and line are taken where requireTagAndName is called, so a failure reports
  // that call site rather than this helper.
  requireTag(tag, file, line);
  KQAPIFrame::requireText(name, kNameIsNull, kNameIsInvalid, file, line);
}

// The readers of one typed value: the checks, the read, the trace line.
template <class Read>
auto readTyped(KQTag* tag, const char* name, const char* traceFormat, Read read) {
  // Only the attribute name is filled into traceFormat; the tag and the typed result stay out of
  // the trace.
  return KQAPIFrame::traced(
      [&] {
        requireTagAndName(tag, name);
        return read();
      },
      [&](KQException& e) { e.addTrace(traceFormat, KQAPIFrame::traceArg(name)); });
}

}  // namespace

void _KQTag_GetStringAttribute(KQTag* tag, char const* name, int size, char* buffer, int* ioLen,
                               RETURN_DATA_TYPE type) {
  KQAPIFrame::traced(
      [&] {
        requireTagAndName(tag, name);
        // Output size, buffer and length are checked before the attribute is read, so a bad output
        // argument fails without touching the tag.
        KQAPIFrame::requireTextOut(size, buffer, ioLen, "tag attribute value");
        KQStringBuffer value;
        tag->GetStringAttribute(name, value);
        KQAPIFrame::deliverText(value, size, buffer, ioLen, type);
      },
      [&](KQException& e) {
        e.addTrace("_KQTag_GetStringAttribute(-,%s,%s,-,%s,-)", KQAPIFrame::traceArg(name), KQAPIFrame::traceArg(size),
                   KQAPIFrame::traceArg(ioLen));
        // On failure, the caller's length goes through zeroLength after the trace line is added.
        KQAPIFrame::zeroLength(ioLen);
      });
}

long _KQTag_GetLongAttribute(KQTag* tag, char const* name) {
  return readTyped(tag, name, "_KQTag_GetLongAttribute(-,%s)", [&] { return tag->GetLongAttribute(name); });
}

unsigned char _KQTag_GetBoolAttribute(KQTag* tag, char const* name) {
  // The tag's bool is mapped to exactly 1 or 0 for the C return type.
  return readTyped(tag, name, "_KQTag_GetBoolAttribute(-,%s)",
                   [&] { return static_cast<unsigned char>(tag->GetBoolAttribute(name) ? 1 : 0); });
}

double _KQTag_GetDoubleAttribute(KQTag* tag, char const* name) {
  return readTyped(tag, name, "_KQTag_GetDoubleAttribute(-,%s)", [&] { return tag->GetDoubleAttribute(name); });
}

void _KQTag_GetIndexAttribute(KQTag* tag, int index, int nameSize, char* nameBuffer, int* nameLen, int valueSize,
                              char* valueBuffer, int* valueLen, RETURN_DATA_TYPE type) {
  KQAPIFrame::traced(
      [&] {
        // A caller that passes null for both a length pointer and its buffer gets the length
        // error.
        requireTag(tag);
        // Both length checks come before both buffer checks.
        KQAPIFrame::requireTextOutWithTexts(
            nameSize, "", nameLen, "Unable to read buffer size for storing tag attribute name - size pointer is NULL",
            "Buffer size for storing tag attribute name is invalid", nullptr);
        KQAPIFrame::requireTextOutWithTexts(
            valueSize, "", valueLen,
            "Unable to read buffer size for storing tag attribute value - size pointer is NULL",
            "Buffer size for storing tag attribute value is invalid", nullptr);
        if (nameBuffer == nullptr) {
          KQAPIFrame::raise<KQParameterException>("Buffer for storing tag attribute name is NULL");
        }
        if (valueBuffer == nullptr) {
          KQAPIFrame::raise<KQParameterException>("Buffer for storing tag attribute value is NULL");
        }
        KQStringBuffer attributeName;
        KQStringBuffer value;
        // The name and the value are read in one call for the given index and delivered together,
        // name first.
        tag->GetIndexAttribute(index, attributeName, value);
        KQAPIFrame::deliverPair(attributeName, value, nameSize, nameBuffer, nameLen, valueSize, valueBuffer, valueLen,
                                type);
      },
      [&](KQException& e) {
        // failIndexGetter receives the index, both sizes and both length pointers for its trace
        // line.
        KQAPIFrame::failIndexGetter(e, "_KQTag_GetIndexAttribute(-,%s,%s,-,%s,%s,-,%s,-)", index, nameSize, nameLen,
                                    valueSize, valueLen);
      });
}

int _KQTag_GetNumAttributes(KQTag* tag) {
  return KQAPIFrame::untraced([&] {
    // Only the tag handle is checked here; the count comes straight from the tag.
    requireTag(tag);
    return tag->GetNumAttributes();
  });
}

void _KQTag_RemoveAttribute(KQTag* tag, char const* name) {
  KQAPIFrame::traced(
      [&] {
        requireTagAndName(tag, name);
        // RemoveAttribute takes a KQStringBuffer, so the checked name is copied into one first.
        KQStringBuffer attributeName(name);
        tag->RemoveAttribute(&attributeName);
      },
      [&](KQException& e) { e.addTrace("KQTag_RemoveAttribute8(-,%s)", KQAPIFrame::traceArg(name)); });
}

void _KQTag_SetStringAttribute(KQTag* tag, char const* name, char const* value) {
  KQAPIFrame::traced(
      [&] {
        requireTag(tag);
        if (name == nullptr) {
          KQAPIFrame::raise<KQParameterException>("Attribute name is NULL");
        }
        if (value == nullptr) {
          KQAPIFrame::raise<KQParameterException>("Attribute value is NULL");
        }
        // The name and value are checked for null first, then each against the attribute length
        // limit, name before value. The tag changes only after all four checks pass.
        KQAPIFrame::requireWithinAttribLimit(name, "Attribute name is invalid",
                                             "Attribute name is invalid. Exceeds limit");
        KQAPIFrame::requireWithinAttribLimit(value, "Attribute value is invalid",
                                             "Attribute value is invalid. Exceeds limit");
        tag->SetAttribute(name, value, 0);
      },
      [&](KQException& e) {
        e.addTrace("_KQTag_SetStringAttribute(KQTagRef,'%s','%s')", KQAPIFrame::traceArg(name),
                   KQAPIFrame::traceArg(value));
      });
}

void _KQTag_SetLongAttribute(KQTag* tag, char const* name, long value) {
  KQAPIFrame::traced(
      [&] {
        requireTag(tag);
        // Only a null name is refused here. The name does not go through the text checks that
        // requireTagAndName applies in the other setters.
        if (name == nullptr) {
          KQAPIFrame::raise<KQParameterException>("Name buffer is NULL");
        }
        tag->SetAttribute(name, value);
      },
      [&](KQException& e) {
        e.addTrace("KQTag_SetLongAttribute8(-,%s,%s)", KQAPIFrame::traceArg(name), KQAPIFrame::traceArg(value));
      });
}

void _KQTag_SetBoolAttribute(KQTag* tag, char const* name, unsigned char value) {
  KQAPIFrame::traced(
      [&] {
        requireTagAndName(tag, name);
        // Any nonzero value is stored as 1, so 7 is stored as 1 and traced as true.
        tag->SetAttribute(name, static_cast<unsigned char>(value != 0 ? 1 : 0));
      },
      [&](KQException& e) {
        e.addTrace("_KQTag_SetBoolAttribute(-,%s,%s)", KQAPIFrame::traceArg(name), value != 0 ? "true" : "false");
      });
}

void _KQTag_SetDoubleAttribute(KQTag* tag, char const* name, double value) {
  KQAPIFrame::traced(
      [&] {
        requireTagAndName(tag, name);
        KQStringBuffer text;
        // The double is formatted to text by KQTag::formatDouble and stored as a string attribute,
        // the same way the string setter stores its value.
        KQTag::formatDouble(value, text);
        tag->SetAttribute(name, text.toStringConst(), 0);
      },
      [&](KQException& e) { e.addTrace("_KQTag_SetDoubleAttribute(-,%s,-)", KQAPIFrame::traceArg(name)); });
}

void _KQTag_GetTagName(KQTag* tag, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type) {
  KQAPIFrame::traced(
      [&] {
        requireTag(tag);
        // Output arguments are checked before the name is read. On failure, ioLen goes through
        // zeroLength, as in the string attribute reader.
        KQAPIFrame::requireTextOut(size, buffer, ioLen, "tag name");
        KQStringBuffer name;
        tag->GetTagName(name);
        KQAPIFrame::deliverText(name, size, buffer, ioLen, type);
      },
      [&](KQException& e) {
        e.addTrace("_KQTag_GetTagName(-,%s,-,%s,-)", KQAPIFrame::traceArg(size), KQAPIFrame::traceArg(ioLen));
        KQAPIFrame::zeroLength(ioLen);
      });
}
