// The words of a query command: operators, functions, field names, literals
// and their number syntax, and LIKE patterns.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <locale.h>

#include "KQAPI_Access.h"
#include "KQLogging.h"
#include "KVL_OrvalaQuerySyntaxRefusal.h"
#include "KVL_OrvalaQueryTokenizer.h"
#include "KVL_XUID.h"
#include "VIM_Exceptions.h"
#include "VIM_Utils.h"
#include "kq_os.h"

using Op = KVL_XamQueryOperatorType;
using Kind = KVL_XamClauseType;
using QueryType = KVL_XamLevelOneQueryType;

namespace {

const char kDateFunction[] = "date(";
const char kXuidFunction[] = "xuid(";
// "date(" or "xuid(" and the opening quote of the argument.
const size_t kFunctionPrefixLength = 5;
// The single quote that delimits string literal values and the argument inside date(...) and
// xuid(...).
const char kQuote = '\'';
const char kTrue[] = "true";
const char kFalse[] = "false";
// The largest integer literal, as text; a longer or larger one is refused.
const char kLargestInteger[] = "9223372036854775807";
// Number values with no digits. They are compared whole with letter case ignored, so "nan" and
// "-INF" count too, and only after both number machines have refused the token.
const char* const kNumberWords[] = {"Nan", "Inf", "+Inf", "-Inf"};
// Tested as prefixes with letter case ignored, so a token such as "afterwards" is also taken as a
// level-two word.
const char* const kLevelTwoWords[] = {"after", "before", "contains", "within"};

// Pairs a function's name with its type; the one table serves both levelOneQueryType and
// mapQueryType.
struct NamedQueryType {
  const char* name;
  QueryType type;
};
// In the order a field token is tested against them.
const NamedQueryType kLevelOneFunctions[] = {
    {"binding", QueryType::kBinding}, {"exists", QueryType::kExists}, {"readonly", QueryType::kReadOnly},
    {"length", QueryType::kLength},   {"typeof", QueryType::kTypeOf},
};

struct NamedOperator {
  const char* text;
  Op op;
};
// Compared exactly: "<>" and "!=" both give kNotEqual, and an unlisted symbol such as "==" is no
// operator.
const NamedOperator kOperators[] = {
    {"=", Op::kEqual},        {"<>", Op::kNotEqual},       {"!=", Op::kNotEqual}, {"<", Op::kLess},
    {"<=", Op::kLessOrEqual}, {">=", Op::kGreaterOrEqual}, {">", Op::kGreater},
};
// Of all operators, only this word is matched without regard to letter case.
const char kLikeOperator[] = "like";

bool tokenBeginsIgnoringCase(const char* text, const char* prefix) {
  return kq_strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

bool isNumberWord(const char* token) {
  for (const char* word : kNumberWords) {
    if (kq_strcasecmp(token, word) == 0) {
      return true;
    }
  }
  return false;
}

// Whether a decimal integer text (optional sign, digits) exceeds the
// largest 64-bit integer. Texts below the smallest are left to wrap.
bool exceedsLargestInteger(const char* text) {
  if (*text == '-') {
    return false;
  }
  if (*text == '+') {
    ++text;
  }
  // Leading zeros are skipped, so "+00042" is measured as "42".
  while (*text == '0') {
    ++text;
  }
  const size_t length = std::strlen(text);
  const size_t largestLength = sizeof(kLargestInteger) - 1;
  // At equal lengths strcmp orders digit strings by their values, so a text equal to
  // kLargestInteger passes and one above it in any digit is refused.
  return length > largestLength || (length == largestLength && std::strcmp(text, kLargestInteger) > 0);
}

// The decimal machine's states and its table; a negative state refuses.
enum DecimalState {
  kReject = -1,
  kStart = 0,
  kAfterSign = 1,
  kIntegerDigits = 2,
  kAfterPoint = 3,
  kFractionDigits = 4,
  kAfterExponentMark = 5,
  kAfterExponentSign = 6,
  kExponentDigits = 7,
};
enum DecimalInput { kSignInput, kDigitInput, kPointInput, kExponentInput, kOtherInput, kInputCount };
// Rows follow the DecimalState values 0 to 7 and columns follow the DecimalInput values, so the
// row order must match both enums; kReject has no row.
const int kDecimalTable[][kInputCount] = {
    /* start          */ {kAfterSign, kIntegerDigits, kAfterPoint, kReject, kReject},
    /* after sign     */ {kReject, kIntegerDigits, kAfterPoint, kReject, kReject},
    /* integer digits */ {kReject, kIntegerDigits, kAfterPoint, kAfterExponentMark, kReject},
    /* after point    */ {kReject, kFractionDigits, kReject, kReject, kReject},
    /* fraction       */ {kReject, kFractionDigits, kReject, kAfterExponentMark, kReject},
    /* exponent mark  */ {kAfterExponentSign, kExponentDigits, kReject, kReject, kReject},
    /* exponent sign  */ {kReject, kExponentDigits, kReject, kReject, kReject},
    /* exponent       */ {kReject, kExponentDigits, kReject, kReject, kReject},
};

DecimalInput decimalInputOf(char c) {
  if (c == '+' || c == '-') return kSignInput;
  if (VIM_Utils::isDigit(c)) return kDigitInput;
  if (c == '.') return kPointInput;
  if (c == 'e' || c == 'E') return kExponentInput;
  return kOtherInput;
}

// The "C" locale, for reading decimals with a point whatever locale the
// host application has set.
locale_t cLocale() {
  // Built on the first call and kept for the process; a function-local static is initialised once
  // even when callers race.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // A failed creation leaves the static at zero, so every later call throws as well.
  if (locale == static_cast<locale_t>(0)) {
    throw VIMOutOfMemoryException();
  }
  return locale;
}

}  // namespace

const char KVL_OrvalaQueryTokenizer::kNoneQueryTypeText[] = "NONE";

KVL_XamQueryOperatorType KVL_OrvalaQueryTokenizer::validateOperator(const char* token) {
  // The level-two words are checked before any operator, so they raise 1038 even where an operator
  // symbol could have matched.
  for (const char* word : kLevelTwoWords) {
    if (tokenBeginsIgnoringCase(token, word)) {
      VIMJobLevelNotSupportedException failure;
      failure.setMessage("%s", kLevelNotSupportedMessage);
      throw failure;
    }
  }
  for (const NamedOperator& named : kOperators) {
    if (std::strcmp(token, named.text) == 0) {
      return named.op;
    }
  }
  return kq_strcasecmp(token, kLikeOperator) == 0 ? Op::kLike : Op::kNotAnOperator;
}

KVL_XamLevelOneQueryType KVL_OrvalaQueryTokenizer::levelOneQueryType(const char* token) {
  // The first prefix match wins: "exists(\"f\")" gives kExists, and any token that merely begins
  // with "length" counts as length.
  for (const NamedQueryType& function : kLevelOneFunctions) {
    if (tokenBeginsIgnoringCase(token, function.name)) {
      return function.type;
    }
  }
  return QueryType::kNone;
}

// Returns the table's lowercase name, which functionField joins with the opening of the function
// form; kNone has no entry.
const char* KVL_OrvalaQueryTokenizer::mapQueryType(KVL_XamLevelOneQueryType type) {
  for (const NamedQueryType& function : kLevelOneFunctions) {
    if (function.type == type) {
      return function.name;
    }
  }
  return kNoneQueryTypeText;
}

std::string KVL_OrvalaQueryTokenizer::extractStringName(const char* token, char delimiter) {
  const size_t length = std::strlen(token);
  // The length test comes before any indexing; "'ab'" gives ab.
  if (length == 0 || token[0] != delimiter || token[length - 1] != delimiter) {
    refuseSyntax("extractStringName - incorrect query syntax.");
  }
  return length == 1 ? std::string() : std::string(token + 1, length - 2);
}

std::string KVL_OrvalaQueryTokenizer::extractFunctionArgument(const char* token) {
  const size_t length = std::strlen(token);
  // The prefix test ignores letter case, the token must be longer than the five prefix characters,
  // and its last character must close the parenthesis.
  if (!(tokenBeginsIgnoringCase(token, kDateFunction) || tokenBeginsIgnoringCase(token, kXuidFunction)) ||
      length <= kFunctionPrefixLength || token[length - 1] != ')') {
    refuseSyntax("extractDateXuid - incorrect query syntax.");
  }
  // The inner text keeps its quotes for extractStringName to check and strip: "xuid('ab')" has 10
  // characters, so 10 - 5 - 1 = 4 are kept, "'ab'", which gives ab.
  const std::string inner(token + kFunctionPrefixLength, length - kFunctionPrefixLength - 1);
  return extractStringName(inner.c_str(), kQuote);
}

KVL_XamClauseType KVL_OrvalaQueryTokenizer::extractDateXuid(const char* token, bool xuidAllowed, long long* time) {
  const bool isDate = tokenBeginsIgnoringCase(token, "date('");
  const bool isXuid = xuidAllowed && tokenBeginsIgnoringCase(token, "xuid('");
  if (!isDate && !isXuid) {
    refuseSyntax("extractDateXuid - Invalid beginning of date/xuid token.");
  }
  const std::string argument = extractFunctionArgument(token);
  if (isXuid) {
    bool valid = false;
    // A malformed argument raises from the XUID constructor instead of yielding an invalid object;
    // both cases end in the same refusal.
    try {
      valid = KVL_XUID(argument.c_str()).isValid();
    } catch (const VIMBadXUIDFormatException&) {
      valid = false;
    }
    if (!valid) {
      refuseSyntax("extractDateXuid - bad xuid.");
    }
    return Kind::kXuid;
  }
  if (argument.size() > kMaxLiteralLength) {
    refuseSyntax("extractDateXuid - incorrect query syntax.");
  }
  char datetime[VIM_Status::kXamTextSize] = {};
  std::memcpy(datetime, argument.c_str(), argument.size());
  if (!VIM_Utils::isValidDatetime(datetime)) {
    refuseSyntax("extractDateXuid - incorrect query syntax.");
  }
  VIM_Utils::convertToOrvalaDatetime(&datetime);
  long long milliseconds = 0;
  // Handlers are tried in order, so out of memory is caught here first and passes as raised
  // instead of becoming a syntax refusal.
  try {
    milliseconds = KQAPI_Access::KQTime_StringToMilliseconds(datetime);
  } catch (const VIMOutOfMemoryException&) {
    throw;
  } catch (const VIM_Exception&) {
    // A date before 1970 (1032, not supported) included. Reading it as the
    // time -1 instead would turn "< date(...)" into the end -1, which the
    // core reads as open-ended: every XSet would match. Refusing it keeps
    // comparisons and time clauses alike.
    refuseSyntax("extractDateXuid - incorrect query syntax.");
  }
  if (milliseconds < 0) {
    refuseSyntax("extractDateXuid - incorrect query syntax.");
  }
  // extractValueName passes null because it only classifies the value; time clauses pass a place
  // for the milliseconds.
  if (time != nullptr) {
    *time = milliseconds;
  }
  return Kind::kDatetime;
}

KVL_XamClauseType KVL_OrvalaQueryTokenizer::extractValueName(const char* token) {
  // A leading quote commits the token to a string, so a token with no closing quote is refused
  // here and never tried as another kind.
  if (token[0] == kQuote) {
    const std::string literal = extractStringName(token, kQuote);
    if (literal.size() > kMaxLiteralLength) {
      refuseSyntax("extractValueName - string literal too long.");
    }
    return Kind::kString;
  }
  try {
    // A refusal inside this attempt still writes its debug line before it is caught. A bad
    // xuid('...') or date('...') falls through as well, and since it is neither boolean nor number
    // it ends in the final refusal.
    return extractDateXuid(token, true, nullptr);
  } catch (const VIMInvalidJobCmdSyntaxException&) {
    // Not a date or XUID form: a plain literal, below.
  }
  if (kq_strcasecmp(token, kTrue) == 0 || kq_strcasecmp(token, kFalse) == 0) {
    return Kind::kBoolean;
  }
  // Any point or exponent letter selects the decimal machine: "12" is read as an integer, "1.5"
  // and "2e3" as decimals, and "none" fails the decimal machine.
  const bool decimal = std::strpbrk(token, ".Ee") != nullptr;
  if (!hasCharacters(token, decimal)) {
    if (decimal) {
      const double value = strtod_l(token, nullptr, cLocale());
      // On overflow strtod_l returns an infinity, so "1e400" is refused; the negated test refuses
      // NaN as well.
      if (!(value >= -DBL_MAX && value <= DBL_MAX)) {
        refuseSyntax("extractValueName - number out of range.");
      }
    } else if (exceedsLargestInteger(token)) {
      refuseSyntax("extractValueName - number out of range.");
    }
    return Kind::kNumber;
  }
  if (isNumberWord(token)) {
    return Kind::kNumber;
  }
  // Reached by any token that no kind accepts, such as abc or 12x.
  refuseSyntax(nullptr);
}

void KVL_OrvalaQueryTokenizer::assertValidClauseComparison(KVL_XamLevelOneQueryType queryType,
                                                           KVL_XamQueryOperatorType op, KVL_XamClauseType kind) {
  // Both spellings of not-equal map to kNotEqual, so "!=" and "<>" count as equality here.
  const bool equality = op == Op::kEqual || op == Op::kNotEqual;
  bool valid = true;
  switch (queryType) {
    case QueryType::kBinding:
    case QueryType::kExists:
    case QueryType::kReadOnly:
      // exists("f") = true passes; exists("f") > true and exists("f") = 'x' are refused.
      valid = kind == Kind::kBoolean && equality;
      break;
    case QueryType::kLength:
      valid = kind == Kind::kNumber;
      break;
    case QueryType::kTypeOf:
      valid = kind == Kind::kString;
      break;
    // A plain field accepts any value kind; only the checks after the switch apply to it.
    case QueryType::kNone:
      break;
  }
  if (op == Op::kLike && kind != Kind::kString) {
    valid = false;
  }
  // Whatever the field, a boolean or XUID value takes only equality, so f < true is refused.
  if ((kind == Kind::kBoolean || kind == Kind::kXuid) && !equality) {
    valid = false;
  }
  if (!valid) {
    refuseSyntax("assertValidClauseComparison - invalid comparison.");
  }
}

bool KVL_OrvalaQueryTokenizer::longStateMachine(const char* text, long long length) {
  if (text == nullptr || length <= 0) {
    return false;
  }
  bool digitSeen = false;
  for (long long i = 0; i < length; ++i) {
    const char c = text[i];
    if (VIM_Utils::isDigit(c)) {
      digitSeen = true;
    } else if (i != 0 || (c != '+' && c != '-')) {
      return false;
    }
  }
  return digitSeen;
}

bool KVL_OrvalaQueryTokenizer::doubleStateMachine(const char* text, long long length) {
  if (text == nullptr || length <= 0) {
    return false;
  }
  int state = kStart;
  // The state is tested before each lookup, so kReject (-1) never indexes the table.
  for (long long i = 0; i < length && state != kReject; ++i) {
    state = kDecimalTable[state][decimalInputOf(text[i])];
  }
  // Only states that end on a digit accept. "-2.25E+1" walks through sign, integer digits, point,
  // fraction, exponent mark, exponent sign and exponent digits and passes; "1.e5" is refused at
  // the exponent letter after the point.
  return state == kIntegerDigits || state == kFractionDigits || state == kExponentDigits;
}

bool KVL_OrvalaQueryTokenizer::hasCharacters(const char* text, bool decimal) {
  // A null text gets length 0, which both machines refuse, so it counts as having characters.
  const long long length = text != nullptr ? static_cast<long long>(std::strlen(text)) : 0;
  return decimal ? !doubleStateMachine(text, length) : !longStateMachine(text, length);
}

int KVL_OrvalaQueryTokenizer::tokenizeExpression(const char* pattern, char wildcard,
                                                 std::vector<KVL_OrvalaQueryLikeToken>& tokens) {
  const size_t length = std::strlen(pattern);
  if (length > kMaxLiteralLength) {
    refuseSyntax("tokenizeExpression - pattern too long.");
  }
  const size_t before = tokens.size();
  std::string segment;
  bool wildcardSeen = false;
  for (size_t i = 0; i < length; ++i) {
    if (pattern[i] != wildcard) {
      segment += pattern[i];
      continue;
    }
    // A pattern that is the wildcard alone becomes a single piece that matches all text.
    if (length == 1) {
      tokens.emplace_back(KVL_OrvalaQueryLikeToken::kAllText, KVL_LikePositionType::kAll);
    } else if (!segment.empty()) {
      tokens.emplace_back(segment.c_str(),
                          wildcardSeen ? KVL_LikePositionType::kContains : KVL_LikePositionType::kStartsWith);
    }
    wildcardSeen = true;
    segment.clear();
  }
  // The tail after the last wildcard must end the value; a pattern with no wildcard must equal the
  // value whole.
  if (!segment.empty()) {
    tokens.emplace_back(segment.c_str(), wildcardSeen ? KVL_LikePositionType::kEndsWith : KVL_LikePositionType::kWhole);
  }
  return static_cast<int>(tokens.size() - before);
}
