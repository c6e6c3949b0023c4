/*
 * Implements the out-of-line part of KQAPIFrame: argument checks that raise with the given texts,
 * copying a text result into a caller's buffer while reporting its full length in the unit the
 * caller asked for, and turning trace arguments into text. Each check passes the caller's file and
 * line down to raise, so the log names the public entry and not this file.
 */
#include "KQAPIFrame.h"

#include <string.h>

#include "KQBasicStringBuffer.h"
#include "KQCore.h"
#include "KQXMLCodec.h"
#include "StMalloc.h"
#include "kqos.h"

namespace {

// Units of a converted text, its terminating zero included.
template <class Unit>
int countWithTerminator(const Unit* units) {
  // Counts units up to the first zero unit, so the converted text must be zero-terminated; "ab" as
  // UTF-16 gives 2, returned as 3.
  int count = 0;
  while (units[count] != 0) {
    ++count;
  }
  return count + 1;
}

template <class Unit>
int convertedLength(Unit* (*convert)(const char*, int, unsigned char, unsigned char), const char* text) {
  // StMalloc owns the converted buffer, so it is freed as soon as its units are counted.
  StMalloc converted(convert(text, -1, 0, KQCore::isReadOfInvalidXMLAllowed()));
  return countWithTerminator(static_cast<const Unit*>(converted.Get()));
}

}  // namespace

void KQAPIFrame::requireHandle(const void* handle, const char* text, const char* file, int line) {
  if (handle == nullptr) {
    raise<KQWrongReferenceException>(text, file, line);
  }
}

void KQAPIFrame::requireText(const char* text, const char* nullText, const char* emptyText, const char* file,
                             int line) {
  if (text == nullptr) {
    raise<KQParameterException>(nullText, file, line);
  }
  if (text[0] == 0) {
    raise<KQParameterException>(emptyText, file, line);
  }
}

void KQAPIFrame::requireTextOut(int size, const char* buffer, const int* ioLen, const char* what, const char* file,
                                int line) {
  // The three texts are formatted before any check runs, so every call builds them even when all
  // checks pass.
  KQStringBuffer lengthPointerText(0, "Unable to read buffer size for storing %s - size pointer is NULL", what);
  KQStringBuffer sizeText(0, "Buffer size for storing %s is invalid", what);
  KQStringBuffer bufferText(0, "Buffer for storing %s is NULL", what);
  requireTextOutWithTexts(size, buffer, ioLen, lengthPointerText.toStringConst(), sizeText.toStringConst(),
                          bufferText.toStringConst(), file, line);
}

void KQAPIFrame::requireWithinAttribLimit(const char* text, const char* emptyText, const char* tooLongText,
                                          const char* file, int line) {
  // text is read without a null check, so it must not be null. The limit is in bytes: with a limit
  // of 8, an 8-byte text passes and a 9-byte one raises.
  if (text[0] == 0) {
    raise<KQParameterException>(emptyText, file, line);
  }
  if (strlen(text) > static_cast<size_t>(KQCore::GetAttribLimit())) {
    raise<KQOutOfBoundsException>(tooLongText, file, line);
  }
}

void KQAPIFrame::requireTextOutWithTexts(int size, const char* buffer, const int* ioLen, const char* lengthPointerText,
                                         const char* sizeText, const char* bufferText, const char* file, int line) {
  // The pointer is checked first because the next test reads through it.
  if (ioLen == nullptr) {
    raise<KQParameterException>(lengthPointerText, file, line);
  }
  if (*ioLen < 0 || size < 0) {
    raise<KQParameterException>(sizeText, file, line);
  }
  if (buffer == nullptr) {
    raise<KQParameterException>(bufferText, file, line);
  }
}

void KQAPIFrame::deliverPair(const KQBasicStringBuffer& name, const KQBasicStringBuffer& value, int nameSize,
                             char* nameBuffer, int* nameLen, int valueSize, char* valueBuffer, int* valueLen,
                             RETURN_DATA_TYPE type) {
  // Both texts use the same type, so the two lengths come back in the same unit.
  deliverText(name, nameSize, nameBuffer, nameLen, type);
  deliverText(value, valueSize, valueBuffer, valueLen, type);
}

void KQAPIFrame::failIndexGetter(KQException& e, const char* format, int index, int nameSize, int* nameLen,
                                 int valueSize, int* valueLen) {
  // The trace arguments are taken before the lengths are zeroed, so the trace line shows the
  // lengths as the caller passed them in.
  e.addTrace(format, traceArg(index), traceArg(nameSize), traceArg(nameLen), traceArg(valueSize), traceArg(valueLen));
  zeroLength(nameLen);
  zeroLength(valueLen);
}

void KQAPIFrame::deliverText(const KQBasicStringBuffer& text, int size, char* buffer, int* ioLen,
                             RETURN_DATA_TYPE type) {
  // A size of 0 writes nothing yet still reports the length, so a caller can ask for the needed
  // size first. The reported length is the whole text's, not the copied part's, so a value above
  // size tells the caller the text was cut.
  if (size > 0) {
    int length = text.strlen();
    // With size 4 and a 10-byte text, 3 bytes are copied and the terminator goes to buffer[3];
    // with size 20, all 10 are copied and it goes to buffer[10].
    int copied = size - 1 < length ? size - 1 : length;
    kq_memcpy(buffer, text.toStringConst(), static_cast<size_t>(copied));
    buffer[copied] = 0;
  }
  *ioLen = lengthInUnits(text, type);
}

int KQAPIFrame::lengthInUnits(const KQBasicStringBuffer& text, RETURN_DATA_TYPE type) {
  switch (type) {
    case KQ_RETURN_UTF8:
      // A UTF-8 unit is a byte, so the byte length plus the terminator.
      return text.strlen() + 1;
    case KQ_RETURN_UTF16:
      // A character outside the Basic Multilingual Plane takes two UTF-16 units, so the text is
      // converted and its units counted rather than its characters.
      return convertedLength(KQConvertUTF8ToUTF16, text.toStringConst());
    case KQ_RETURN_UCS2:
    case KQ_RETURN_UCS4:
      // UCS-2 has one unit per character, as UCS-4 has. It is counted over
      // UCS-4: a UCS-2 array holds only the low 16 bits of each character,
      // so U+10000 would be a zero unit there and end the count early.
      return convertedLength(KQConvertUTF8ToUCS4, text.toStringConst());
    default:
      // Any other type counts characters, plus one for the terminator.
      return text.getCharacterCount() + 1;
  }
}

const char* KQAPIFrame::traceArg(const char* text) { return KQStringConversion::toMaskedString(text); }

const char* KQAPIFrame::traceArg(int value) { return KQStringConversion::toString(value); }

const char* KQAPIFrame::traceArg(long value) { return KQStringConversion::toString(static_cast<KQLong>(value)); }

const char* KQAPIFrame::traceArg(unsigned char flag) { return KQStringConversion::toString(flag); }

const char* KQAPIFrame::traceArg(const int* ioLen) { return KQStringConversion::toString(ioLen, 0); }
