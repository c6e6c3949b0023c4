// The capability document a cluster hands out with its pool information,
// built from named switches: the compliance mode and what the cluster
// supports ("compliance": mode, ebr, retention-hold, min-max), its retention
// limits and default ("retention", in seconds) and whether holds are allowed
// ("retention-hold"/"allowed"), and the pools a client reads from and
// deletes from ("read"/"pools", "delete"/"pools": a comma-separated list of
// pool ids, "default" naming the default pool). Every other capability
// (write, exist, ...) is always allowed.
//
// A default-built document is the one the embedded clusters have always
// handed out: event-based retention and holds supported, holds allowed, no
// mode, no min-max, no retention element, no pool lists.
//
// The same switches have a short text form, which the embedded clusters read
// from QDN_CLUSTER_COMPLIANCE: entries "key:value" apart by ';', each setting
// one switch on top of the default document:
//   mode:<text>                      the compliance mode (no ';' in it)
//   ebr:supported|unsupported
//   min-max:supported|unsupported
//   retention-hold:supported|unsupported|allowed|notallowed
//                                    supported/unsupported: "compliance";
//                                    allowed/notallowed: "retention-hold"/"allowed"
//   fixedminimum|fixedmaximum|variableminimum|variablemaximum|default:<seconds>
//   read-pools|delete-pools:<list>   the pool list as written, ',' inside it
//                                    (may be empty)
// Thread-safety: a value type; external synchronization required.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testcluster {

class Capabilities {
public:
  Capabilities() = default;

  // Each switch returns the builder, so that switches chain.
  // A mode the text form cannot carry (empty, or with a ';') throws
  // std::invalid_argument.
  Capabilities& mode(std::string text);
  Capabilities& eventBasedRetention(bool supported);
  Capabilities& holdSupported(bool supported);
  Capabilities& holdAllowed(bool allowed);
  Capabilities& minMax(bool supported);
  // Seconds, written as given (the client reads -1 as "no limit" and -2 as
  // "no default"); the retention element is left out while none is set.
  Capabilities& fixedMinimum(int64_t seconds);
  Capabilities& fixedMaximum(int64_t seconds);
  Capabilities& variableMinimum(int64_t seconds);
  Capabilities& variableMaximum(int64_t seconds);
  Capabilities& retentionDefault(int64_t seconds);
  // The "pools" attribute of "read" and of "delete", written as given; left
  // out while not set. A list the text form cannot carry (with a ';')
  // throws std::invalid_argument.
  Capabilities& readPools(std::string list);
  Capabilities& deletePools(std::string list);

  // The XML document (ClusterConfig::capabilities, ClusterEngine::setCapabilities).
  std::string document() const;
  // The text form above, which parses back to the same document.
  std::string environmentText() const;
  // The default document with the entries of a text form applied in order.
  // An entry that is not exactly one known key with a valid value changes
  // nothing and is added to rejected (when given), as written; empty entries
  // are skipped.
  static Capabilities fromText(const std::string& text, std::vector<std::string>* rejected = nullptr);

private:
  struct Limit {
    const char* key;
    std::optional<int64_t> seconds;
  };
  // The retention values in the order the document lists them.
  std::vector<Limit> limits() const;
  // One entry of the text form; false (nothing changed) for a bad one.
  bool applyEntry(const std::string& key, const std::string& value);

  std::optional<std::string> mMode;
  bool mEventBasedRetention = true;
  bool mHoldSupported = true;
  bool mHoldAllowed = true;
  std::optional<bool> mMinMax;
  std::optional<int64_t> mFixedMinimum;
  std::optional<int64_t> mFixedMaximum;
  std::optional<int64_t> mVariableMinimum;
  std::optional<int64_t> mVariableMaximum;
  std::optional<int64_t> mRetentionDefault;
  std::optional<std::string> mReadPools;
  std::optional<std::string> mDeletePools;
};

}  // namespace testcluster
