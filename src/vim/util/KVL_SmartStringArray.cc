/*
 * Splits delimited text into KQStringBuffer elements held by the base array, and finds or joins
 * them again. The list constructor delegates to the default one first, so the array is complete
 * before addListToBack runs.
 */
#include "KVL_SmartStringArray.h"

#include <memory>

#include "StMalloc.h"
#include "VIM_Exceptions.h"
#include "kq_os.h"

KVL_SmartStringArray::KVL_SmartStringArray() : ArrayTemplate<KQStringBuffer>(1, kDeleteElements) {}

KVL_SmartStringArray::KVL_SmartStringArray(const char* list, const char* delimiters) : KVL_SmartStringArray() {
  addListToBack(list, delimiters);
}

KVL_SmartStringArray::~KVL_SmartStringArray() = default;

void KVL_SmartStringArray::addListToBack(const char* list, const char* delimiters) {
  if (list == nullptr || delimiters == nullptr) {
    return;
  }
  // The tokeniser cuts its text in place: it works on a copy.
  StMalloc copy(kq_strdup(list));
  char* text = static_cast<char*>(copy.Get());
  if (text == nullptr) {
    throw VIMOutOfMemoryException();
  }
  char* position = nullptr;
  // Empty pieces are skipped: "a,,b" with "," appends "a" and "b".
  for (char* piece = kq_strtok_r(text, delimiters, &position); piece != nullptr;
       piece = kq_strtok_r(nullptr, delimiters, &position)) {
    // The unique_ptr frees the new element if push_back throws; the array owns it only once
    // push_back has returned.
    std::unique_ptr<KQStringBuffer> element(new KQStringBuffer(piece));
    push_back(element.get());
    element.release();
  }
}

int KVL_SmartStringArray::findStringElement(const char* text) const {
  if (text == nullptr) {
    return -1;
  }
  for (int i = 0; i < size(); ++i) {
    if (kq_strcmp((*this)[i]->toStringConst(), text) == 0) {
      return i;
    }
  }
  return -1;
}

int KVL_SmartStringArray::findStringElementByPrefix(const char* prefix, int start) const {
  if (prefix == nullptr) {
    return -1;
  }
  const size_t prefixLength = kq_strlen(prefix);
  // An empty prefix matches any element, so the result is then the first index at or after start.
  for (int i = start < 0 ? 0 : start; i < size(); ++i) {
    if (kq_strncmp((*this)[i]->toStringConst(), prefix, prefixLength) == 0) {
      return i;
    }
  }
  return -1;
}

void KVL_SmartStringArray::generateList(const char* delimiter, KQStringBuffer& out) const {
  out.clear();
  for (int i = 0; i < size(); ++i) {
    // The delimiter goes only between elements: "a" and "b" joined by "," give "a,b".
    if (i > 0 && delimiter != nullptr) {
      out.strcat(delimiter);
    }
    out.strcat(*(*this)[i]);
  }
}
