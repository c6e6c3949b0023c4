// XAM datetime texts and their conversion to and from the core's time text.
#include "VIM_Utils.h"

#include "kq_os.h"

namespace {

// Offsets, after an optional sign, of the characters both forms share.
const int kDatetimeYearDigits = 4;
const int kDatetimeDateSeparator1 = 4;
const int kDatetimeDateSeparator2 = 7;
const int kDatetimeDateTimeSeparator = 10;
const int kDatetimeTimeSeparator1 = 13;
const int kDatetimeTimeSeparator2 = 16;
const int kDatetimeTail = 19;

const char kCoreDatetimeTail[] = " GMT";
// The core's time text, '9' for a digit.
const char kCoreDatetimeForm[] = "9999.99.99 99:99:99 GMT";
const char kXamDatetimeTail[] = ".000Z";

bool datetimeHasSign(const char* text) { return text[0] == '+' || text[0] == '-'; }

// The character at index, or NUL at and beyond the end of the text: a
// required character never matches there.
char datetimeCharAt(const char* text, int length, int index) { return index < length ? text[index] : '\0'; }

// True when the text ends at or before index, or has c there.
bool datetimeOptionalSeparator(const char* text, int length, int index, char c) {
  return length <= index || text[index] == c;
}

}  // namespace

bool VIM_Utils::isValidDatetime(const char (&text)[VIM_Status::kXamTextSize]) {
  int length = 0;
  while (length < VIM_Status::kXamTextSize && text[length] != '\0') {
    ++length;
  }
  const int k = length > 0 && datetimeHasSign(text) ? 1 : 0;
  for (int i = 0; i < kDatetimeYearDigits; ++i) {
    if (!isDigit(datetimeCharAt(text, length, k + i))) {
      return false;
    }
  }
  return datetimeOptionalSeparator(text, length, k + kDatetimeDateSeparator1, '-') &&
         datetimeCharAt(text, length, k + kDatetimeDateSeparator2) == '-' &&
         datetimeOptionalSeparator(text, length, k + kDatetimeDateTimeSeparator, 'T') &&
         datetimeOptionalSeparator(text, length, k + kDatetimeTimeSeparator1, ':') &&
         datetimeCharAt(text, length, k + kDatetimeTimeSeparator2) == ':' &&
         datetimeOptionalSeparator(text, length, k + kDatetimeTail, '.');
}

bool VIM_Utils::isCoreDatetime(const char* text) {
  if (text == nullptr) {
    return false;
  }
  size_t i = 0;
  for (; kCoreDatetimeForm[i] != '\0'; ++i) {
    const bool fits = kCoreDatetimeForm[i] == '9' ? isDigit(text[i]) : text[i] == kCoreDatetimeForm[i];
    if (!fits) {
      return false;
    }
  }
  return text[i] == '\0';
}

int VIM_Utils::compareDatetimes(const char (&a)[VIM_Status::kXamTextSize], const char (&b)[VIM_Status::kXamTextSize]) {
  return kq_strncmp(a, b, VIM_Status::kXamTextSize);
}

void VIM_Utils::convertToOrvalaDatetime(char (*text)[VIM_Status::kXamTextSize]) {
  if (text == nullptr) {
    return;
  }
  char* p = *text + (datetimeHasSign(*text) ? 1 : 0);
  p[kDatetimeDateSeparator1] = '.';
  p[kDatetimeDateSeparator2] = '.';
  p[kDatetimeDateTimeSeparator] = ' ';
  kq_memcpy(p + kDatetimeTail, kCoreDatetimeTail, sizeof(kCoreDatetimeTail));
}

void VIM_Utils::convertToXamDatetime(char* text) {
  if (text == nullptr) {
    return;
  }
  char* p = text + (datetimeHasSign(text) ? 1 : 0);
  p[kDatetimeDateSeparator1] = '-';
  p[kDatetimeDateSeparator2] = '-';
  p[kDatetimeDateTimeSeparator] = 'T';
  kq_memcpy(p + kDatetimeTail, kXamDatetimeTail, sizeof(kXamDatetimeTail));
}
