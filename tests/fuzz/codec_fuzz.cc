// libFuzzer entry for the character codecs and validators: the input is
// taken as UTF-8, Latin-1, ASCII and EBCDIC bytes, as 16-bit units and as
// 32-bit values, and run through every conversion in every mode, with an
// explicit count over a buffer of exactly that size (so that a read past the
// count is reported) and up to a terminating zero. Refusals are
// KQInvalidXMLExceptions and are expected. Findings besides crashes and
// sanitizer reports: a validator that disagrees with the strict decoder, a
// strict decoding that does not encode back to the same bytes (an over-long
// form let through), a count that disagrees with the decoding, a text class
// that disagrees with the strict decoding.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "KQXMLCodec.h"
#include "Refusals.h"
#include "kqos.h"

namespace {

using fuzz::tolerant;

struct Mode {
  unsigned char strict;
  unsigned char allowInvalid;
};
const Mode kModes[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};

struct KQFreeDeleter {
  void operator()(void* p) const { kq_free(p); }
};

// The input's units in an allocation of exactly their size.
template <typename Unit>
std::vector<Unit> unitsOf(const std::string& bytes) {
  std::vector<Unit> units(bytes.size() / sizeof(Unit));
  if (!units.empty()) {
    std::memcpy(units.data(), bytes.data(), units.size() * sizeof(Unit));
  }
  return units;
}

// The units up to the first zero, and a zero.
template <typename Unit>
std::vector<Unit> terminated(const std::vector<Unit>& units) {
  std::vector<Unit> copy;
  for (Unit unit : units) {
    if (unit == 0) break;
    copy.push_back(unit);
  }
  copy.push_back(0);
  return copy;
}

// Runs a conversion in every mode, over the count and up to the zero.
template <typename Unit, typename Result>
void convertAll(Result* (*convert)(const Unit*, int, unsigned char, unsigned char), const std::vector<Unit>& units) {
  const std::vector<Unit> zeroEnded = terminated(units);
  for (const Mode& mode : kModes) {
    tolerant([&] {
      std::unique_ptr<Result, KQFreeDeleter> counted(
          convert(units.data(), static_cast<int>(units.size()), mode.strict, mode.allowInvalid));
    });
    tolerant([&] {
      std::unique_ptr<Result, KQFreeDeleter> untilZero(convert(zeroEnded.data(), -1, mode.strict, mode.allowInvalid));
    });
  }
}

// The values of a conversion result up to its terminating zero.
template <typename Result>
std::vector<Result> valuesOf(Result* result) {
  std::unique_ptr<Result, KQFreeDeleter> owned(result);
  std::vector<Result> values;
  for (const Result* p = result; *p != 0; ++p) values.push_back(*p);
  return values;
}

void checkStrictUTF8(const std::vector<char>& bytes) {
  const int count = static_cast<int>(bytes.size());
  std::vector<int> decoded;
  const bool strictDecodes = tolerant([&] { decoded = valuesOf(KQConvertUTF8ToUCS4(bytes.data(), count, 1, 0)); });
  if ((KQValidUTF8(bytes.data(), count) != 0) != (count > 0 && strictDecodes)) {
    fuzz::finding("KQValidUTF8 disagrees with the strict decoder");
  }
  if (KQValidUTF8ForName(bytes.data(), count) && !KQValidUTF8(bytes.data(), count)) {
    fuzz::finding("a valid name that is not valid UTF-8");
  }
  if (!strictDecodes) {
    if (tolerant([&] { KQCountCharacters(bytes.data(), count, 1, 0); })) {
      fuzz::finding("a strict count of a text the strict decoder refuses");
    }
    return;
  }
  // Strictly decoded values are XML characters, so none of them is zero.
  if (KQCountCharacters(bytes.data(), count, 1, 0) != static_cast<int>(decoded.size())) {
    fuzz::finding("the strict count disagrees with the strict decoding");
  }
  std::vector<char> encoded;
  const bool encodes = tolerant(
      [&] { encoded = valuesOf(KQConvertUCS4ToUTF8(decoded.data(), static_cast<int>(decoded.size()), 0, 0)); });
  if (!encodes || encoded != bytes) {
    fuzz::finding("a strict decoding does not encode back to its bytes");
  }
}

// A text is readable in a document exactly when, with its control
// characters as blanks, it decodes strictly into XML characters.
void checkXMLTextClass(const std::vector<char>& bytes) {
  const int count = static_cast<int>(bytes.size());
  std::vector<char> blanked(bytes);
  for (char& c : blanked) {
    if (c != 0 && static_cast<unsigned char>(c) < ' ') c = ' ';
  }
  std::vector<int> decoded;
  const bool decodes =
      count == 0 || tolerant([&] { decoded = valuesOf(KQConvertUTF8ToUCS4(blanked.data(), count, 1, 0)); });
  bool xmlCharacters = decodes;
  for (int value : decoded) {
    xmlCharacters = xmlCharacters && KQCodepointIsValid(value);
  }
  if ((KQClassifyXMLText(bytes.data(), count) == KQ_XML_TEXT_READABLE) != xmlCharacters) {
    fuzz::finding("the class of a text disagrees with its strict decoding");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  const std::string input = fuzz::bytesOf(data, size);
  const std::vector<char> bytes = unitsOf<char>(input);
  const std::vector<unsigned short> units = unitsOf<unsigned short>(input);
  const std::vector<int> values = unitsOf<int>(input);

  convertAll(KQConvertUTF8ToUCS4, bytes);
  convertAll(KQConvertUTF8ToUCS2, bytes);
  convertAll(KQConvertUTF8ToUTF16, bytes);
  convertAll(KQConvertUTF8ToLatin1, bytes);
  convertAll(KQConvertUTF8ToEBCDIC, bytes);
  convertAll(KQConvertUTF8ToEBCDICW, bytes);
  convertAll(KQConvertLatin1ToUTF8, bytes);
  convertAll(KQConvertLatin1ToUCS4, bytes);
  convertAll(KQConvertASCIIToUCS4, bytes);
  convertAll(KQConvertEBCDICToUTF8, bytes);
  convertAll(KQConvertEBCDICToUCS4, bytes);
  convertAll(KQConvertUTF16ToUTF8, units);
  convertAll(KQConvertUTF16ToUCS4, units);
  convertAll(KQConvertUCS2ToUTF8, units);
  convertAll(KQConvertUCS2ToUCS4, units);
  convertAll(KQConvertUCS4ToUTF8, values);
  convertAll(KQConvertUCS4ToUTF16, values);
  convertAll(KQConvertUCS4ToUCS2, values);
  convertAll(KQConvertUCS4ToLatin1, values);
  convertAll(KQConvertUCS4ToEBCDIC, values);
  convertAll(KQConvertUCS4ToASCII, values);
  convertAll(KQConvertEBCDICWToUTF8, values);

  const int count = static_cast<int>(bytes.size());
  for (const Mode& mode : kModes) {
    tolerant([&] { KQCountCharacters(bytes.data(), count, mode.strict, mode.allowInvalid); });
  }
  KQValidUCS(values.data(), static_cast<int>(values.size()));
  for (int value : values) {
    KQCodepointIsValid(value);
    KQCodepointIsValidForName(value);
  }
  checkStrictUTF8(bytes);
  checkXMLTextClass(bytes);
  return 0;
}
