/*
 * Turns the text of each environment variable named in a table into an option value and hands it
 * to a caller's setter, and reads options back through a caller's reader to log them. A table is a
 * flat list of pairs: a variable name, then an option name. valueOf picks the number, first from
 * the text's leading decimal number, then from runs of '0', then from the word tables.
 * applyVariable checks that the number fits in 32 bits, calls the setter, and logs a failure
 * instead of passing on a KQException.
 */
#include "KQEnvironmentOptions.h"

#include <limits.h>

#include "KQAPIFrame.h"
#include "KQLogging.h"
#include "KQStringBuffer.h"
#include "KQStringConversion.h"
#include "StMalloc.h"
#include "kqos.h"

namespace {

// One accepted word. numberText is what log lines show in place of the word, and number is the
// value handed to the setter.
struct Word {
  const char* text;
  const char* numberText;
  KQLong number;
};

// Compared without regard to case.
const Word kTrueFalseWords[] = {{"TRUE", "1", 1}, {"FALSE", "0", 0}};
const Word kOnOffWords[] = {{"ON", "1", 1}, {"OFF", "0", 0}};
// Compared exactly.
const Word kSymbolicWords[] = {
    {"KQ_NO_STRATEGY", "0", 0},
    {"KQ_FAILOVER_STRATEGY", "1", 1},
    {"KQ_REPLICATION_STRATEGY", "2", 2},
    {"KQ_PRIMARY_ONLY", "0", 0},
    {"KQ_PRIMARY_AND_PRIMARY_REPLICA_CLUSTER_ONLY", "1", 1},
    {"KQ_NO_REPLICA_CLUSTERS", "2", 2},
    {"KQ_ALL_CLUSTERS", "3", 3},
    {"KQ_NORMAL_OPEN", "0", 0},
    {"KQ_LAZY_OPEN", "1", 1},
};

// Linear search where the first match wins. Different symbolic names may share a number; for
// example KQ_NO_STRATEGY and KQ_PRIMARY_ONLY are both 0.
template <size_t N>
const Word* findWord(const Word (&words)[N], const char* text, bool ignoreCase) {
  for (const Word& word : words) {
    if ((ignoreCase ? kq_strcasecmp(text, word.text) : kq_strcmp(text, word.text)) == 0) {
      return &word;
    }
  }
  return nullptr;
}

// The leading decimal number of text; one beyond 64 bits counts as beyond
// 32 bits.
KQLong leadingNumber(const char* text) {
  try {
    return KQStringConversion::stringToKQLong(text, 1);
  } catch (KQException&) {
    // LLONG_MAX is above INT_MAX, so applyVariable reports an unparsable huge number as a failed
    // initialisation rather than skipping it.
    return LLONG_MAX;
  }
}

// A text as a log line shows it: secrets masked, '%' kept.
const char* logged(const char* text) {
  return KQStringConversion::removePercent(KQStringConversion::toMaskedString(text));
}

}  // namespace

KQEnvironmentOptions::KQEnvironmentOptions(const char* scope, const char* label, Words words)
    : mScope(scope), mLabel(label), mWords(words) {}

bool KQEnvironmentOptions::valueOf(const char* text, KQLong& number, const char*& numberText) const {
  number = leadingNumber(text);
  numberText = text;
  // A non-zero leading number wins even if more text follows; "42abc" gives 42 and is logged as
  // "42abc".
  if (number != 0) {
    return true;
  }
  const char* next = text;
  while (*next == '0') {
    ++next;
  }
  // An empty text reaches here too and yields 0. "0abc" does not: it falls through to the word
  // lookup and is skipped.
  if (*next == 0) {
    return true;
  }
  const Word* word = findWord(kTrueFalseWords, text, true);
  // ON/OFF and the symbolic names are tried only when the instance was built with kAllWords.
  if (word == nullptr && mWords == kAllWords) {
    word = findWord(kOnOffWords, text, true);
    if (word == nullptr) {
      word = findWord(kSymbolicWords, text, false);
    }
  }
  if (word == nullptr) {
    return false;
  }
  number = word->number;
  // Points at the word's constant digits, so TRUE is logged as "1".
  numberText = word->numberText;
  return true;
}

void KQEnvironmentOptions::apply(const char** plain, unsigned plainCount, const char** pinning, unsigned pinningCount,
                                 const Setter& setter) const {
  // Pinning comes second so that, with a setter like KQGlobalOptions::set, a pinning value
  // overwrites the plain one for the same option before the option is pinned.
  applyTable(plain, plainCount, 0, setter);
  applyTable(pinning, pinningCount, 1, setter);
}

void KQEnvironmentOptions::applyTable(const char** table, unsigned count, unsigned char fromOverride,
                                      const Setter& setter) const {
  if (table == nullptr) {
    return;
  }
  // The test i + 1 < count cannot wrap when count is 0. With count 5 only the pairs (0,1) and
  // (2,3) are read.
  for (unsigned i = 0; i + 1 < count; i += 2) {
    applyVariable(table[i], table[i + 1], fromOverride, setter);
  }
}

void KQEnvironmentOptions::applyVariable(const char* variable, const char* option, unsigned char fromOverride,
                                         const Setter& setter) const {
  // Only an unset variable is skipped here; a set but empty one goes on to valueOf and becomes 0.
  const char* text = kq_getenv(variable);
  if (text == nullptr) {
    return;
  }
  StMalloc name(KQStringConversion::convert_from_charA(option, 0));
  const char* optionName = static_cast<const char*>(name.Get());
  if (optionName == nullptr) {
    return;
  }
  // Sampled once for the first two log lines; the failure path checks the debug state again.
  bool debug = KQLogging::isDebugLogging();
  if (debug) {
    KQLogging::Debug(KQLogging::API, "Discovered %s env var '%s' = '%s'", mScope, logged(variable), logged(text));
  }
  KQLong number = 0;
  const char* numberText = nullptr;
  if (!valueOf(text, number, numberText)) {
    return;
  }
  if (debug) {
    KQLogging::Debug(KQLogging::API, "Initialize %s env var '%s' = '%s'", mScope, logged(optionName),
                     logged(numberText));
  }
  try {
    // Taken modulo 2^32 a number would set some other value.
    if (number < INT_MIN || number > INT_MAX) {
      // This exception is caught below like a refusal from the setter. For example "4294967297"
      // (2^32+1) is logged as failed rather than set as 1.
      KQAPIFrame::raise<KQOutOfBoundsException>(nullptr);
    }
    setter(optionName, static_cast<int>(number), fromOverride);
  } catch (KQException&) {
    if (KQLogging::isDebugLogging()) {
      KQLogging::Debug(KQLogging::API, "Initialization of %s env var '%s' = '%s' FAILED", mScope, logged(optionName),
                       logged(numberText));
    }
  }
}

void KQEnvironmentOptions::log(const char** table, unsigned count, const Reader& reader) const {
  if (table == nullptr) {
    return;
  }
  // Only the option name, table[i + 1], is used; the variable name is ignored.
  for (unsigned i = 0; i + 1 < count; i += 2) {
    const char* option = table[i + 1];
    try {
      int value = reader(option);
      if (KQLogging::isDebugLogging()) {
        KQLogging::Debug(KQLogging::API, "%sOption '%s' = '%s'", mLabel, logged(option),
                         KQStringConversion::toString(value));
      }
    } catch (KQException&) {
      // An option that cannot be read is left out of the list.
    }
  }
}
