/*
 * Describes what a cluster allows, in two forms: an XML document and a text of ';'-separated
 * "key:value" entries, which it also parses back. The chained setters keep ';' out of the mode and
 * the pool lists, since ';' would split an entry of the text form. fromText sends each entry
 * through applyEntry, which calls those same setters. Both outputs walk the retention limits
 * through limits(), in one fixed order, and leave out any limit that is unset.
 */
#include "testcluster/Capabilities.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testcluster/TextValues.h"

namespace testcluster {

namespace {

// What every cluster allows, ahead of the switched elements; "read" and
// "delete" carry their pool lists when switched.
const char kDocumentStart[] = "<capabilities>";
const char kReadElement[] = "read";
const char kBetweenReadAndDelete[] = "<write allowed=\"true\"/><exist allowed=\"true\"/>";
const char kDeleteElement[] = "delete";
const char kAfterDelete[] = "<clip-copy allowed=\"true\"/><clip-enumeration allowed=\"true\"/>";
const char kDocumentTail[] = "</capabilities>";
const char kPoolsAttribute[] = "pools";

const char kSupported[] = "supported";
const char kUnsupported[] = "unsupported";
const char kAllowed[] = "allowed";
const char kNotAllowed[] = "notallowed";

// Each key names a setting in both forms: as an XML attribute name in document() and as an entry
// key in environmentText().
const char kModeKey[] = "mode";
const char kEventBasedRetentionKey[] = "ebr";
const char kHoldKey[] = "retention-hold";
const char kMinMaxKey[] = "min-max";
const char kFixedMinimumKey[] = "fixedminimum";
const char kFixedMaximumKey[] = "fixedmaximum";
const char kVariableMinimumKey[] = "variableminimum";
const char kVariableMaximumKey[] = "variablemaximum";
const char kDefaultKey[] = "default";
const char kReadPoolsKey[] = "read-pools";
const char kDeletePoolsKey[] = "delete-pools";

// Only the first ':' of an entry splits it, so a value may hold ':' but never ';'.
const char kEntrySeparator = ';';
const char kKeyEnd = ':';

const char* supportText(bool supported) { return supported ? kSupported : kUnsupported; }

// Only the value is escaped; the name is always one of this file's constants. The leading space
// separates attributes written one after another.
void addAttribute(std::string& element, const char* name, const std::string& value) {
  element += std::string(" ") + name + "=\"" + xmlEscaped(value) + "\"";
}

// An allowed access element, with its pool list when one is set.
std::string accessElement(const char* name, const std::optional<std::string>& pools) {
  std::string element = std::string("<") + name + " allowed=\"true\"";
  if (pools) addAttribute(element, kPoolsAttribute, *pools);
  return element + "/>";
}

// A pool list holding ';' would come back from the text form as several entries, so it is refused.
std::string poolListCarried(std::string list) {
  if (list.find(kEntrySeparator) != std::string::npos) {
    throw std::invalid_argument("a pool list the text form cannot carry: '" + list + "'");
  }
  return list;
}

// Text that is neither word gives no answer, so the hold key can fall back to its
// allowed/notallowed reading.
std::optional<bool> supportFrom(const std::string& value) {
  if (value == kSupported) return true;
  if (value == kUnsupported) return false;
  return std::nullopt;
}

}  // namespace

// An empty mode is refused here too, so fromText leaves the mode unset rather than set to nothing.
Capabilities& Capabilities::mode(std::string text) {
  if (text.empty() || text.find(kEntrySeparator) != std::string::npos) {
    throw std::invalid_argument("a compliance mode the text form cannot carry: '" + text + "'");
  }
  mMode = std::move(text);
  return *this;
}

Capabilities& Capabilities::eventBasedRetention(bool supported) {
  mEventBasedRetention = supported;
  return *this;
}

Capabilities& Capabilities::holdSupported(bool supported) {
  mHoldSupported = supported;
  return *this;
}

Capabilities& Capabilities::holdAllowed(bool allowed) {
  mHoldAllowed = allowed;
  return *this;
}

Capabilities& Capabilities::minMax(bool supported) {
  mMinMax = supported;
  return *this;
}

Capabilities& Capabilities::fixedMinimum(int64_t seconds) {
  mFixedMinimum = seconds;
  return *this;
}

Capabilities& Capabilities::fixedMaximum(int64_t seconds) {
  mFixedMaximum = seconds;
  return *this;
}

Capabilities& Capabilities::variableMinimum(int64_t seconds) {
  mVariableMinimum = seconds;
  return *this;
}

Capabilities& Capabilities::variableMaximum(int64_t seconds) {
  mVariableMaximum = seconds;
  return *this;
}

Capabilities& Capabilities::retentionDefault(int64_t seconds) {
  mRetentionDefault = seconds;
  return *this;
}

Capabilities& Capabilities::readPools(std::string list) {
  mReadPools = poolListCarried(std::move(list));
  return *this;
}

Capabilities& Capabilities::deletePools(std::string list) {
  mDeletePools = poolListCarried(std::move(list));
  return *this;
}

// The compliance element always carries ebr and retention-hold; it carries mode and min-max only
// when they are set. The retention element appears only when at least one limit is set. For
// example, only fixedMinimum set to 60 gives <retention fixedminimum="60"/>.
std::string Capabilities::document() const {
  std::string compliance = "<compliance";
  if (mMode) addAttribute(compliance, kModeKey, *mMode);
  addAttribute(compliance, kEventBasedRetentionKey, supportText(mEventBasedRetention));
  addAttribute(compliance, kHoldKey, supportText(mHoldSupported));
  if (mMinMax) addAttribute(compliance, kMinMaxKey, supportText(*mMinMax));
  compliance += "/>";

  std::string retention;
  for (const Limit& limit : limits()) {
    if (limit.seconds) addAttribute(retention, limit.key, std::to_string(*limit.seconds));
  }
  if (!retention.empty()) retention = "<retention" + retention + "/>";

  return kDocumentStart + accessElement(kReadElement, mReadPools) + kBetweenReadAndDelete +
         accessElement(kDeleteElement, mDeletePools) + kAfterDelete + compliance + retention +
         "<retention-hold allowed=\"" + (mHoldAllowed ? "true" : "false") + "\"/>" + kDocumentTail;
}

// The hold key is written twice: once for support and once for allowed/notallowed. applyEntry
// tells the two apart by their value. For example, mode "X", ebr supported, hold unsupported but
// allowed, and nothing else gives
// "mode:X;ebr:supported;retention-hold:unsupported;retention-hold:allowed".
std::string Capabilities::environmentText() const {
  std::vector<std::string> entries;
  if (mMode) entries.push_back(std::string(kModeKey) + kKeyEnd + *mMode);
  entries.push_back(std::string(kEventBasedRetentionKey) + kKeyEnd + supportText(mEventBasedRetention));
  entries.push_back(std::string(kHoldKey) + kKeyEnd + supportText(mHoldSupported));
  entries.push_back(std::string(kHoldKey) + kKeyEnd + (mHoldAllowed ? kAllowed : kNotAllowed));
  if (mMinMax) entries.push_back(std::string(kMinMaxKey) + kKeyEnd + supportText(*mMinMax));
  for (const Limit& limit : limits()) {
    if (limit.seconds) entries.push_back(std::string(limit.key) + kKeyEnd + std::to_string(*limit.seconds));
  }
  if (mReadPools) entries.push_back(std::string(kReadPoolsKey) + kKeyEnd + *mReadPools);
  if (mDeletePools) entries.push_back(std::string(kDeletePoolsKey) + kKeyEnd + *mDeletePools);
  std::string text;
  for (const std::string& entry : entries) {
    if (!text.empty()) text += kEntrySeparator;
    text += entry;
  }
  return text;
}

// The order both outputs write the limits in. The keys table in applyEntry lists the same five.
std::vector<Capabilities::Limit> Capabilities::limits() const {
  return {{kFixedMinimumKey, mFixedMinimum},
          {kFixedMaximumKey, mFixedMaximum},
          {kVariableMinimumKey, mVariableMinimum},
          {kVariableMaximumKey, mVariableMaximum},
          {kDefaultKey, mRetentionDefault}};
}

// Returns false for an unknown key or a value it cannot read, leaving the setting unchanged.
// Values split from text never hold ';', so the setters called here do not throw.
bool Capabilities::applyEntry(const std::string& key, const std::string& value) {
  if (key == kModeKey) {
    if (value.empty()) return false;
    mode(value);
    return true;
  }
  if (key == kEventBasedRetentionKey || key == kMinMaxKey) {
    const std::optional<bool> supported = supportFrom(value);
    if (!supported) return false;
    if (key == kMinMaxKey) {
      minMax(*supported);
    } else {
      eventBasedRetention(*supported);
    }
    return true;
  }
  if (key == kHoldKey) {
    if (const std::optional<bool> supported = supportFrom(value)) {
      holdSupported(*supported);
      return true;
    }
    // A hold value that is neither a support word nor allowed/notallowed is refused.
    if (value != kAllowed && value != kNotAllowed) return false;
    holdAllowed(value == kAllowed);
    return true;
  }
  if (key == kReadPoolsKey) {
    readPools(value);
    return true;
  }
  if (key == kDeletePoolsKey) {
    deletePools(value);
    return true;
  }
  // A parallel pair: keys[i] sets *limits[i]. A value decimalNumber cannot read refuses the entry.
  std::optional<int64_t>* const limits[] = {&mFixedMinimum, &mFixedMaximum, &mVariableMinimum, &mVariableMaximum,
                                            &mRetentionDefault};
  const char* const keys[] = {kFixedMinimumKey, kFixedMaximumKey, kVariableMinimumKey, kVariableMaximumKey,
                              kDefaultKey};
  for (size_t i = 0; i < sizeof(keys) / sizeof(keys[0]); ++i) {
    if (key != keys[i]) continue;
    const std::optional<int64_t> seconds = decimalNumber(value);
    if (!seconds) return false;
    *limits[i] = seconds;
    return true;
  }
  return false;
}

// The loop runs while begin <= size, so the text after the last ';' is read too. Empty entries,
// from ";;" or a trailing ';', are skipped without being recorded. An entry without ':' is
// rejected. For example, "ebr:supported;;x" sets ebr and records "x". rejected may be null.
Capabilities Capabilities::fromText(const std::string& text, std::vector<std::string>* rejected) {
  Capabilities capabilities;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find(kEntrySeparator, begin);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(begin, end - begin);
    begin = end + 1;
    if (entry.empty()) continue;
    const size_t colon = entry.find(kKeyEnd);
    const bool accepted =
        colon != std::string::npos && capabilities.applyEntry(entry.substr(0, colon), entry.substr(colon + 1));
    if (!accepted && rejected != nullptr) rejected->push_back(entry);
  }
  return capabilities;
}

}  // namespace testcluster
