/*
 * KQEnvironmentOptions: one way of reading options from environment
 * variables, shared by the global and the pool options. A table is a flat
 * list of strings, each variable's name followed by its option's name; a
 * count is the number of strings (an odd last string is ignored).
 *
 * apply reads the plain table, then the pinning one (whose settings pin
 * their option), and hands each usable value to the setter:
 *   - a text whose leading decimal number is not 0 is that number;
 *   - an empty text or one of only '0' characters is 0;
 *   - otherwise the whole text decides: TRUE is 1 and FALSE is 0 (any
 *     case); with kAllWords also ON (1), OFF (0) and the symbolic names of
 *     the multicluster strategies, cluster indicators and open strategies
 *     (exact case); anything else is skipped.
 * A number outside 32 bits, or one the setter refuses (any KQException), is
 * logged as failed and skipped: a pass never fails because of one variable.
 * While debug logging is on it logs what it discovers, initialises and
 * fails ("Discovered <scope> env var '%s' = '%s'", "Initialize <scope> env
 * var '%s' = '%s'", "Initialization of <scope> env var '%s' = '%s' FAILED")
 * under the API component, each text with any secret masked.
 *
 * log reads each option of a table through the reader and logs
 * "<Label>Option '%s' = '%s'"; an option that cannot be read is skipped.
 *
 * Thread-safety: keeps no state of its own; serialising a pass is the
 * caller's business.
 */
#ifndef KQENVIRONMENTOPTIONS_H
#define KQENVIRONMENTOPTIONS_H

#include <functional>

#include "KQCoreExport.h"
#include "KQLong.h"

class KQCORE_API KQEnvironmentOptions {
public:
  enum Words { kTrueFalse, kAllWords };

  // Sets option to value; fromOverride pins it.
  typedef std::function<void(const char* option, int value, unsigned char fromOverride)> Setter;
  typedef std::function<int(const char* option)> Reader;

  // scope and label name the options in log lines ("global" / "Global").
  KQEnvironmentOptions(const char* scope, const char* label, Words words);

  void apply(const char** plain, unsigned plainCount, const char** pinning, unsigned pinningCount,
             const Setter& setter) const;
  void log(const char** table, unsigned count, const Reader& reader) const;

  // The value of a variable's text: false when the text is skipped;
  // otherwise the number (possibly beyond 32 bits) and the text that stands
  // for it (text itself, or the number of a word as text, constant).
  bool valueOf(const char* text, KQLong& number, const char*& numberText) const;

private:
  void applyTable(const char** table, unsigned count, unsigned char fromOverride, const Setter& setter) const;
  void applyVariable(const char* variable, const char* option, unsigned char fromOverride, const Setter& setter) const;

  const char* mScope;
  const char* mLabel;
  Words mWords;
};

// The plain and pinning tables of a list of options: rows of a type with
// the members name, variable and pinningVariable.
template <class Row, unsigned N>
struct KQEnvironmentTables {
  const char* plain[2 * N];
  const char* pinning[2 * N];

  explicit KQEnvironmentTables(const Row (&rows)[N]) {
    for (unsigned i = 0; i < N; ++i) {
      plain[2 * i] = rows[i].variable;
      plain[2 * i + 1] = rows[i].name;
      pinning[2 * i] = rows[i].pinningVariable;
      pinning[2 * i + 1] = rows[i].name;
    }
  }
};

#endif
