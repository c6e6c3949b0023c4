/*
 * KVL_OrvalaQueryTokenizer: turns the text of a query command into a
 * KVL_OrvalaQueryObject. A command is `select ".xset.xuid"`, optionally
 * followed by "where" and conditions: comparisons of a field (or of
 * binding, exists, readonly, length or typeof of it) with a literal,
 * joined by "and" and "or", negated by "not", grouped by parentheses.
 * Words, operators and values are separated by blanks.
 *
 * Conditions combine with the usual precedence: NOT before AND before OR,
 * parentheses as written. Conditions on ".xset.time.residency" set the core
 * query's time range where they stand in the top-level AND chain (several
 * intersect) and are matched per result elsewhere
 * (KVL_OrvalaQueryObject.h).
 *
 * Refusals, each a VIM_Exception with its message:
 *   1037 "xam.job.query::invalid_command_syntax": no blank in the command,
 *        second word not `".xset.xuid"` (case counts), no "where" or
 *        nothing after it, unknown operators, bad fields or values, a value
 *        of the wrong kind for its operator or function, missing words,
 *        unbalanced parentheses, a string literal, LIKE pattern, field name
 *        or date over kMaxLiteralLength characters, parentheses nested
 *        deeper than kMaxNestingDepth, and "<>", "!=" or "like" on the time
 *        field. A time the core query refuses gives 1037 with no message.
 *   1036 (same message): a first word other than "select".
 *   1038 "xam.job.query::level_not_supported": "after", "before",
 *        "contains" or "within" where an operator is read.
 *   1002 (no message): out of memory.
 *   A core failure creating the query expression passes as raised.
 * Each refusal is also written as a debug line under APP.
 *
 * Thread-safety: thread-safe; no state is kept between calls.
 */
#ifndef KVL_ORVALAQUERYTOKENIZER_H
#define KVL_ORVALAQUERYTOKENIZER_H

#include <memory>
#include <string>
#include <vector>

#include "KVL_OrvalaQueryClause.h"
#include "KVL_OrvalaQueryLikeToken.h"

class KVL_OrvalaQueryObject;

class KVL_OrvalaQueryTokenizer {
public:
  using QueryList = std::vector<std::unique_ptr<KVL_OrvalaQueryObject>>;

  // The longest string literal (between its quotes), LIKE pattern, field
  // name and date text: what the query job's 512-byte buffers hold.
  static constexpr size_t kMaxLiteralLength = 511;
  // The deepest nesting of parentheses; parsing and evaluation recurse once
  // per level.
  static constexpr int kMaxNestingDepth = 100;
  static constexpr char kDelimiter = ' ';
  static constexpr char kLikeWildcard = '%';

  static const char kSyntaxErrorMessage[];        // "xam.job.query::invalid_command_syntax"
  static const char kLevelNotSupportedMessage[];  // "xam.job.query::level_not_supported"
  static const char kTimeField[];                 // "\".xset.time.residency\"", quotes included
  // Legacy fields: a field named with one of these prefixes is read from
  // the clip's system or custom metadata of the name after it.
  static const char kGdfNamespace[];             // ".vnd.kvlorvala.meta.standard.binding."
  static const char kCustomMetadataNamespace[];  // "kvlorvala.meta.custom."
  // Always selected in the core query.
  static const char kForeignXuidField[];   // "foreign.xuid"
  static const char kNoneQueryTypeText[];  // "NONE"

  // Parses command and appends one new query object to queries; raises as
  // listed above, with queries unchanged.
  static void createQueryExpression(const char* command, QueryList& queries);

  // Splits a command at blanks outside quotes; "(" and ")" stand alone,
  // except that a function form (exists("f"), date('...')) stays one token
  // and text glued to "(" stays with it ("where(").
  static void tokenizeQuery(const char* text, char delimiter, std::vector<std::string>& tokens);
  // True when tokens begin with `select ".xset.xuid"`; else raises.
  static bool verifyQueryPrefix(const std::vector<std::string>& tokens);

  // The operator a token names, kNotAnOperator for none; 1038 for a
  // level-two word.
  static KVL_XamQueryOperatorType validateOperator(const char* token);
  // The function a token begins with (letter case aside), kNone for none.
  static KVL_XamLevelOneQueryType levelOneQueryType(const char* token);
  static const char* mapQueryType(KVL_XamLevelOneQueryType type);

  // The text between the delimiters that begin and end token (a lone
  // delimiter gives the empty text); 1037 otherwise.
  static std::string extractStringName(const char* token, char delimiter);
  // The quoted argument of date('...') or xuid('...'); 1037 when token is
  // no such form.
  static std::string extractFunctionArgument(const char* token);
  // The kind of a value token; 1037 for none.
  static KVL_XamClauseType extractValueName(const char* token);
  // A date('...') (and, when allowed, xuid('...')) form: its kind, and for a
  // date its milliseconds in *time. 1037 for anything else.
  static KVL_XamClauseType extractDateXuid(const char* token, bool xuidAllowed, long long* time);
  // 1037 when the value kind does not suit the function or the operator.
  static void assertValidClauseComparison(KVL_XamLevelOneQueryType queryType, KVL_XamQueryOperatorType op,
                                          KVL_XamClauseType kind);

  // Accept: an optional sign and one or more digits.
  static bool longStateMachine(const char* text, long long length);
  // Accept: optional sign, digits, optional "." and digits (one side at
  // least), optional exponent with sign and digits: "+.5e-3", not "1." or
  // "1e".
  static bool doubleStateMachine(const char* text, long long length);
  // True when the chosen machine refuses text.
  static bool hasCharacters(const char* text, bool decimal);

  // Cuts a LIKE pattern (at most kMaxLiteralLength characters, else 1037)
  // into its pieces, appended to tokens; returns their number. Runs of
  // wildcards count as one; there is no escape.
  static int tokenizeExpression(const char* pattern, char wildcard, std::vector<KVL_OrvalaQueryLikeToken>& tokens);

  KVL_OrvalaQueryTokenizer() = delete;
};

#endif
