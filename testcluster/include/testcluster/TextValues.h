// Values as the test cluster writes them into XML and reads them from
// texts it is given (capability switches, descriptor items, the embedded
// clusters' environment).
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace testcluster {

// The text with &, <, >, " and ' escaped, for an XML attribute value.
std::string xmlEscaped(const std::string& text);
// The whole text as a decimal number: an optional '-', then digits and
// nothing else (no blank, no '+'); none for any other text or a number out
// of range.
std::optional<int64_t> decimalNumber(const std::string& text);

}  // namespace testcluster
