// Values as the test cluster writes them into XML and reads them from
// texts it is given (capability switches, descriptor items, the embedded
// clusters' environment).
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace testcluster {

// The text with &, <, >, " and ' escaped, for an XML attribute value.
std::string xmlEscaped(const std::string& text);
// An XML attribute value as written, with the predefined entities and the
// character references (written as UTF-8) unescaped; an unknown entity or a
// reference to no character stays as it is.
std::string xmlUnescaped(std::string_view raw);
// The whole text as a decimal number: an optional '-', then digits and
// nothing else (no blank, no '+'); none for any other text or a number out
// of range.
std::optional<int64_t> decimalNumber(const std::string& text);

}  // namespace testcluster
