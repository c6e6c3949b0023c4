// Texts prepared for the log.
#include "VIM_Utils.h"

#include "kq_os.h"

namespace {

const char kLogTextEllipsis[] = "...";

}  // namespace

const char* VIM_Utils::adjustPercentStringForLogging(const char* text) {
  if (text == nullptr) {
    return VIM_NULL_STRING;
  }
  if (kq_strchr(text, VIM_PERCENT_DELIMITER) == nullptr) {
    return text;
  }
  const size_t length = kq_strlen(text);
  // The head of a long text is staged on the stack, not in the ring: the
  // ring block taken below may wrap onto a staged copy.
  char head[kLogTextHead + sizeof(kLogTextEllipsis)];
  const char* work = text;
  if (length > static_cast<size_t>(kLogTextLimit)) {
    kq_memcpy(head, text, kLogTextHead);
    kq_memcpy(head + kLogTextHead, kLogTextEllipsis, sizeof(kLogTextEllipsis));
    work = head;
  }
  int64_t percents = 0;
  for (const char* p = work; *p != '\0'; ++p) {
    if (*p == VIM_PERCENT_DELIMITER) {
      ++percents;
    }
  }
  if (percents == 0) {
    return ringCopy(text);
  }
  char* out = getStaticMemoryReference(static_cast<int64_t>(length) + percents + 1);
  if (out == nullptr) {
    return ringCopy(TOO_LARGE_STRING);
  }
  char* q = out;
  for (const char* p = work; *p != '\0'; ++p) {
    *q++ = *p;
    if (*p == VIM_PERCENT_DELIMITER) {
      *q++ = VIM_PERCENT_DELIMITER;
    }
  }
  *q = '\0';
  return out;
}
