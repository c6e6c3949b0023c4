/*
 * Converts between plain text and its XML-escaped form, and parses signed decimal integers.
 * xmlEscaped swaps the five XML special characters for named entities. xmlUnescaped reverses those
 * entities and also turns decimal or hexadecimal character references into UTF-8 bytes through
 * referencedCode and appendUtf8; any other ampersand sequence is left untouched. decimalNumber
 * accepts only an optional minus sign followed by digits, and it reports overflow as no value.
 */
#include "testcluster/TextValues.h"

#include <cctype>
#include <cstdlib>
#include <limits>

namespace testcluster {

namespace {

// Highest code point a character reference may name.
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// Encodes one code point as one to four UTF-8 bytes, choosing the length from the code point's
// size; for example 0xE9 is below 0x800, so it becomes 0xC3 (0xC0 | 3) then 0xA9 (0x80 | 0x29).
void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The code point of a character reference's body ("#65", "#x41"), if it
// names one.
std::optional<uint32_t> referencedCode(std::string_view body) {
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  // Only a lowercase x marks hexadecimal; "#X41" keeps the X among the decimal digits, so it names
  // nothing.
  const bool hex = body[1] == 'x';
  const std::string digits(body.substr(hex ? 2 : 1));
  // A cap of eight digits keeps strtoul inside its range, since 8 hex digits fit in 32 bits; the
  // check against kMaxCodePoint then rejects anything too large.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  for (const char c : digits) {
    const int digit = static_cast<unsigned char>(c);
    if (!(hex ? std::isxdigit(digit) : std::isdigit(digit))) return std::nullopt;  // no sign, blank or "0x"
  }
  const unsigned long code = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
  // Zero is refused, so "&#0;" stays in the output as written.
  if (code == 0 || code > kMaxCodePoint) return std::nullopt;
  return static_cast<uint32_t>(code);
}

}  // namespace

std::string xmlUnescaped(std::string_view raw) {
  static const struct {
    std::string_view name;
    char character;
  } kEntities[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  size_t at = 0;
  // Each pass copies the text before the next ampersand, then handles the span up to the following
  // semicolon; if no semicolon follows, the loop ends and the rest is copied verbatim.
  while (at < raw.size()) {
    const size_t amp = raw.find('&', at);
    const size_t semicolon = amp == std::string_view::npos ? amp : raw.find(';', amp);
    if (semicolon == std::string_view::npos) break;
    out.append(raw.substr(at, amp - at));
    const std::string_view body = raw.substr(amp + 1, semicolon - amp - 1);
    std::optional<char> named;
    for (const auto& entity : kEntities) {
      if (entity.name == body) named = entity.character;
    }
    if (named) {
      out += *named;
    } else if (const std::optional<uint32_t> code = referencedCode(body)) {
      appendUtf8(out, *code);
    } else {
      // An unknown body is kept together with its ampersand and semicolon, so "&nbsp;" comes out
      // unchanged.
      out.append(raw.substr(amp, semicolon + 1 - amp));
    }
    at = semicolon + 1;
  }
  out.append(raw.substr(at));
  return out;
}

std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<int64_t> decimalNumber(const std::string& text) {
  // An empty string, a lone "-", a plus sign or any non-digit gives no value; leading zeros are
  // accepted.
  const bool negative = !text.empty() && text[0] == '-';
  const size_t first = negative ? 1 : 0;
  if (first == text.size()) return std::nullopt;
  constexpr int kBase = 10;
  int64_t value = 0;
  for (size_t i = first; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // Built towards the sign, so that the smallest number fits too.
    const int64_t digit = text[i] - '0';
    // Overflow in either step gives no value: "9223372036854775808" fails, while
    // "-9223372036854775808" succeeds.
    if (__builtin_mul_overflow(value, kBase, &value) ||
        __builtin_add_overflow(value, negative ? -digit : digit, &value)) {
      return std::nullopt;
    }
  }
  return value;
}

}  // namespace testcluster
