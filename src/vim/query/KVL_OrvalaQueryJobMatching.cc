// The query job's decisions: a clause against an opened XSet, a legacy
// clause against the fields the cluster returned, and the comparisons.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "KQAPI_Access.h"
#include "KQLogging.h"
#include "KVL_OrvalaQueryClause.h"
#include "KVL_OrvalaQueryJob.h"
#include "KVL_OrvalaQueryLikeToken.h"
#include "KVL_OrvalaQueryObject.h"
#include "KVL_OrvalaQueryTimeCondition.h"
#include "KVL_OrvalaQueryTokenizer.h"
#include "KVL_XSet.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"

namespace {

using Op = KVL_XamQueryOperatorType;
using QueryType = KVL_XamLevelOneQueryType;

// Start of a date('...') literal; checkLegacyValue compares a legacy value against the quoted
// argument instead of the whole literal when the literal begins with it.
const char kDatePrefix[] = "date('";

// Uses strcasecmp, so ASCII case is ignored: "TRUE", "True" and "true" are the same literal.
bool literalEqualsIgnoringCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

bool isTrueOrFalse(const char* literal) {
  return literalEqualsIgnoringCase(literal, "true") || literalEqualsIgnoringCase(literal, "false");
}

// Only "!=" counts; the NaN and infinity branches below rely on this to let inequality alone hold.
bool isInequality(Op op) { return op == Op::kNotEqual; }

// The literal without its single quotes; as written when it has none.
std::string unquoted(const char* literal) {
  // Quotes are stripped only when both ends carry one: "'abc'" gives abc, "''" gives the empty
  // string, and a lone "'" stays as written because its length is 1.
  const size_t length = strlen(literal);
  if (length >= 2 && literal[0] == '\'' && literal[length - 1] == '\'') {
    return std::string(literal + 1, length - 2);
  }
  return literal;
}

// The quoted argument of a date('...') or xuid('...') form; as written
// when it has none.
std::string functionArgument(const char* literal) {
  // The argument runs from the first '(' to the final ')' and then loses its quotes, so
  // "xuid('AB')" gives AB; a literal with no '(' or not ending in ')' comes back whole.
  const char* open = strchr(literal, '(');
  const size_t length = strlen(literal);
  if (open == nullptr || length < 2 || literal[length - 1] != ')') {
    return literal;
  }
  return unquoted(std::string(open + 1, literal + length - 1).c_str());
}

// Equality for "=", inequality for every other operator.
bool checkBoolean(const char* literal, bool field, Op op) {
  // Any literal other than a case-insensitive "true" reads as false, so callers check
  // isTrueOrFalse first where the literal must be one of the two.
  const bool value = literalEqualsIgnoringCase(literal, "true");
  return op == Op::kEqual ? value == field : value != field;
}

// field is the left operand and literal the right, so kLess means field < literal; LIKE and any
// other operator give false, and with a NaN operand every comparison but != is false by IEEE
// rules.
bool checkDouble(double literal, double field, Op op) {
  switch (op) {
    case Op::kEqual:
      return field == literal;
    case Op::kNotEqual:
      return field != literal;
    case Op::kLess:
      return field < literal;
    case Op::kLessOrEqual:
      return field <= literal;
    case Op::kGreaterOrEqual:
      return field >= literal;
    case Op::kGreater:
      return field > literal;
    default:
      return false;
  }
}

// Byte-wise; LIKE with the wildcard '%' only when allowed.
bool checkString(const char* value, const char* literal, Op op, bool likeAllowed) {
  // The literal loses its quotes before comparing or tokenizing, so "'ab%'" is matched as the
  // pattern ab%.
  const std::string text = unquoted(literal);
  if (op == Op::kLike) {
    // LIKE where it is not allowed is false; there is no fallback to a plain comparison.
    if (!likeAllowed) {
      return false;
    }
    std::vector<KVL_OrvalaQueryLikeToken> tokens;
    KVL_OrvalaQueryTokenizer::tokenizeExpression(text.c_str(), KVL_OrvalaQueryTokenizer::kLikeWildcard, tokens);
    return KVL_OrvalaQueryLikeToken::matches(value, tokens);
  }
  // strcmp orders by unsigned bytes, so the ordering operators are case-sensitive and byte-wise:
  // "B" sorts before "a".
  const int order = strcmp(value, text.c_str());
  switch (op) {
    case Op::kEqual:
      return order == 0;
    case Op::kNotEqual:
      return order != 0;
    case Op::kLess:
      return order < 0;
    case Op::kLessOrEqual:
      return order <= 0;
    case Op::kGreaterOrEqual:
      return order >= 0;
    case Op::kGreater:
      return order > 0;
    default:
      return false;
  }
}

// sscanf reads a leading number and ignores what follows, so "12abc" reads as 12; a literal with
// no leading number fails and the clause is false.
bool readDouble(const char* literal, double* value) { return sscanf(literal, "%lf", value) == 1; }

bool checkResultInt(int64_t field, const char* literal, Op op) {
  if (op == Op::kLike) {
    return false;
  }
  // An int field never equals NaN, so only != holds.
  if (literalEqualsIgnoringCase(literal, "nan")) {
    return isInequality(op);
  }
  // Every int64 field lies below +inf, so !=, < and <= hold and =, >= and > do not; the -inf
  // branch mirrors this.
  if (literalEqualsIgnoringCase(literal, "inf") || literalEqualsIgnoringCase(literal, "+inf")) {
    return isInequality(op) || op == Op::kLess || op == Op::kLessOrEqual;
  }
  if (literalEqualsIgnoringCase(literal, "-inf")) {
    return isInequality(op) || op == Op::kGreaterOrEqual || op == Op::kGreater;
  }
  double value = 0;
  // The field is converted to double, so a fractional literal compares numerically: field 3
  // against "3.5" with < holds.
  return readDouble(literal, &value) && checkDouble(value, static_cast<double>(field), op);
}

bool checkResultDouble(double field, const char* literal, Op op) {
  if (op == Op::kLike) {
    return false;
  }
  // A NaN on either side makes only != hold, as IEEE comparison would.
  if (isnan(field) || literalEqualsIgnoringCase(literal, "nan")) {
    return isInequality(op);
  }
  const bool plusInfinity = isinf(field) && field > 0;
  const bool minusInfinity = isinf(field) && field < 0;
  // Against "inf", a field of +inf satisfies = and >=, and any other field satisfies !=.
  if (literalEqualsIgnoringCase(literal, "inf") || literalEqualsIgnoringCase(literal, "+inf")) {
    switch (op) {
      case Op::kEqual:
      case Op::kGreaterOrEqual:
        return plusInfinity;
      case Op::kNotEqual:
        return !plusInfinity;
      case Op::kLess:
      case Op::kLessOrEqual:
        return true;
      default:
        return false;
    }
  }
  if (literalEqualsIgnoringCase(literal, "-inf")) {
    switch (op) {
      case Op::kEqual:
      case Op::kLessOrEqual:
        return minusInfinity;
      case Op::kNotEqual:
        return !minusInfinity;
      case Op::kGreaterOrEqual:
      case Op::kGreater:
        return true;
      default:
        return false;
    }
  }
  double value = 0;
  return readDouble(literal, &value) && checkDouble(value, field, op);
}

bool checkResultXuid(const char* field, const char* literal, Op op) {
  // Only = and != are defined for XUIDs; any other operator is false.
  if (op != Op::kEqual && !isInequality(op)) {
    return false;
  }
  KVL_XUID stored(field, false);
  KVL_XUID asked(functionArgument(literal).c_str());
  // An invalid XUID on either side makes the clause false, even for !=.
  if (!stored.isValid() || !asked.isValid()) {
    return false;
  }
  return op == Op::kEqual ? stored.equals(asked) : !stored.equals(asked);
}

Op operatorOf(const KVL_OrvalaQueryClause& clause) {
  return KVL_OrvalaQueryTokenizer::validateOperator(clause.getOperator());
}

// A present field's value against the clause, before the NOT flag.
bool checkPresentField(KVL_XSet& xset, const KVL_OrvalaQueryClause& clause) {
  const char* name = clause.getField();
  const char* literal = clause.getValue();
  const Op op = operatorOf(clause);
  // Filled by getFieldType in the kNone and kTypeOf cases; it stays empty for the other query
  // types.
  char mimeType[KVL_FieldContainer::kTextSize] = {};
  switch (clause.getQueryType()) {
    case QueryType::kNone: {
      xset.getFieldType(name, mimeType);
      if (strcmp(mimeType, kXamMimeBoolean) == 0) {
        // A boolean field takes only a true/false literal and only = or !=, so "flag > true" is
        // false.
        if (!isTrueOrFalse(literal) || (op != Op::kEqual && !isInequality(op))) {
          return false;
        }
        bool value = false;
        xset.getBoolean(name, &value);
        return checkBoolean(literal, value, op);
      }
      if (strcmp(mimeType, kXamMimeInt) == 0) {
        int64_t value = 0;
        xset.getInt(name, &value);
        return checkResultInt(value, literal, op);
      }
      if (strcmp(mimeType, kXamMimeDouble) == 0) {
        double value = 0;
        xset.getDouble(name, &value);
        return checkResultDouble(value, literal, op);
      }
      if (strcmp(mimeType, kXamMimeXUID) == 0) {
        char value[KVL_XUID::kXUIDSize] = {};
        xset.getXUID(name, value);
        return checkResultXuid(value, literal, op);
      }
      if (strcmp(mimeType, kXamMimeString) == 0) {
        char value[KVL_FieldContainer::kTextSize] = {};
        xset.getString(name, value);
        return checkString(value, literal, op, true);
      }
      // Datetime values compare as text against the argument of the date('...') form, byte-wise
      // and without LIKE, so their ordering follows the stored text.
      if (strcmp(mimeType, kXamMimeDatetime) == 0) {
        if (op == Op::kLike) {
          return false;
        }
        char value[KVL_FieldContainer::kTextSize] = {};
        xset.getDatetime(name, value);
        return checkString(value, functionArgument(literal).c_str(), op, false);
      }
      return false;
    }
    case QueryType::kBinding:
    case QueryType::kExists:
    case QueryType::kReadOnly: {
      // flag starts true and only binding and read-only overwrite it, so exists on a present field
      // compares the literal against true: "exists = true" holds and "exists = false" does not.
      bool flag = true;
      if (clause.getQueryType() == QueryType::kBinding) {
        xset.getFieldBinding(name, &flag);
      } else if (clause.getQueryType() == QueryType::kReadOnly) {
        xset.getFieldReadOnly(name, &flag);
      }
      return isTrueOrFalse(literal) && checkBoolean(literal, flag, op);
    }
    case QueryType::kLength: {
      int64_t length = 0;
      // The field's length goes through the same int comparison, NaN and infinity literals
      // included.
      xset.getFieldLength(name, &length);
      return checkResultInt(length, literal, op);
    }
    case QueryType::kTypeOf:
      xset.getFieldType(name, mimeType);
      // typeof compares the MIME type text, with LIKE allowed.
      return checkString(mimeType, literal, op, true);
  }
  return false;
}

// A field the XSet lacks: only exists can hold, and then its NOT counts.
bool absentFieldOutcome(const KVL_OrvalaQueryClause& clause) {
  // "exists = false" on a missing field gives true, and false with the NOT flag; every other query
  // type on a missing field is false whatever the flag.
  if (clause.getQueryType() != QueryType::kExists) {
    return false;
  }
  const bool asksFalse = literalEqualsIgnoringCase(clause.getValue(), "false");
  return clause.getNotExpression() ? !asksFalse : asksFalse;
}

bool clauseOutcome(KVL_XSet& xset, const KVL_OrvalaQueryClause& clause) {
  try {
    // Field names of kTextSize bytes or more are rejected before any lookup; the outcome is false
    // and the NOT flag is not applied.
    if (strlen(clause.getField()) >= static_cast<size_t>(KVL_FieldContainer::kTextSize)) {
      return false;
    }
    if (!xset.containsField(clause.getField())) {
      return absentFieldOutcome(clause);
    }
    const bool outcome = checkPresentField(xset, clause);
    return clause.getNotExpression() ? !outcome : outcome;
  } catch (const VIM_Exception& e) {
    KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob] A clause on \"%s\" was not checked (status %d)",
                     clause.getField(), e.getStatus());
    return false;
  }
}

bool timeOutcome(KQQueryResult* result, const KVL_OrvalaQueryTimeCondition& condition) {
  // The result's timestamp is read through the call layer each time a time leaf is evaluated.
  return condition.matches(KQAPI_Access::KQQueryResult_GetTimestamp(result));
}

// A legacy clause whose field the cluster returned, before the NOT flag.
bool checkLegacyValue(const char* value, bool systemField, const KVL_OrvalaQueryClause& clause) {
  const char* literal = clause.getValue();
  const Op op = operatorOf(clause);
  switch (clause.getQueryType()) {
    case QueryType::kNone:
      // A literal opening with date(' is compared by its argument, and LIKE stays allowed here,
      // unlike for datetime fields of an XSet.
      if (strncmp(literal, kDatePrefix, strlen(kDatePrefix)) == 0) {
        return checkString(value, functionArgument(literal).c_str(), op, true);
      }
      return checkString(value, literal, op, true);
    case QueryType::kReadOnly:
      // For legacy results the read-only flag is taken to be whether the field is in the system
      // namespace.
      return isTrueOrFalse(literal) && checkBoolean(literal, systemField, op);
    case QueryType::kLength: {
      double wanted = 0;
      // The length is the returned text's byte count: value "abcd" with "length >= 3" holds since
      // 4 >= 3.
      return op != Op::kLike && readDouble(literal, &wanted) &&
             checkDouble(wanted, static_cast<double>(strlen(value)), op);
    }
    case QueryType::kTypeOf:
      // Every legacy value is text, so typeof compares against the string MIME type.
      return checkString(kXamMimeString, literal, op, true);
    case QueryType::kBinding:
    case QueryType::kExists:
      // A returned field counts as bound and existing, so the literal is compared against true.
      return isTrueOrFalse(literal) && checkBoolean(literal, true, op);
  }
  return false;
}

}  // namespace

bool KVL_OrvalaQueryJob::matchQueryClauses(const KVL_XUID& candidate, KQQueryResult* result,
                                           const KVL_OrvalaQueryObject& query) {
  // The XSet is opened read-only on the candidate for each call and released when xset leaves
  // scope, after evaluation.
  KVL_XSetTemporary xset;
  try {
    xset.reset(new KVL_XSet(getXSet()->getXSystem(), candidate, KVL_XSet::READ_ONLY_MODE_STR, false));
  } catch (const std::bad_alloc&) {
    throw VIMOutOfMemoryException();
  }
  // Each clause leaf is decided against the opened XSet, each time leaf against the result's
  // timestamp.
  const bool matched =
      query.evaluate([&](const KVL_OrvalaQueryClause& clause) { return clauseOutcome(*xset, clause); },
                     [&](const KVL_OrvalaQueryTimeCondition& condition) { return timeOutcome(result, condition); });
  return matched;
}

bool KVL_OrvalaQueryJob::matchLegacyQueryClauses(KQQueryResult* result, bool xsetClip,
                                                 const KVL_OrvalaQueryObject& query) {
  // Prefix lengths are computed once per call and reused by every clause leaf.
  const size_t systemPrefix = strlen(KVL_OrvalaQueryTokenizer::kGdfNamespace);
  const size_t customPrefix = strlen(KVL_OrvalaQueryTokenizer::kCustomMetadataNamespace);
  auto outcome = [&](const KVL_OrvalaQueryClause& clause) -> bool {
    const char* field = clause.getField();
    bool systemField = false;
    const char* name = nullptr;
    // Fields outside both namespaces give false; the name read from the result drops its namespace
    // prefix.
    if (strncmp(field, KVL_OrvalaQueryTokenizer::kGdfNamespace, systemPrefix) == 0) {
      systemField = true;
      name = field + systemPrefix;
    } else if (strncmp(field, KVL_OrvalaQueryTokenizer::kCustomMetadataNamespace, customPrefix) == 0) {
      name = field + customPrefix;
    } else {
      return false;
    }
    char value[kLegacyFieldSize] = {};
    try {
      int size = kLegacyFieldSize;
      // GetField may fill the whole buffer, so the last byte is forced to NUL before any string
      // call.
      KQAPI_Access::KQQueryResult_GetField(result, name, value, &size);
      value[kLegacyFieldSize - 1] = '\0';
    } catch (const VIM_Exception& e) {
      KQLogging::Debug(KQLogging::APP, "[KVL_OrvalaQueryJob] Result field \"%s\" not read (status %d)", name,
                       e.getStatus());
      return false;
    }
    // An empty value or the kNotAvailable marker both mean the cluster returned no value for the
    // field.
    const bool present = value[0] != '\0' && strcmp(value, KVL_OrvalaQueryJob::kNotAvailable) != 0;
    const bool exists = clause.getQueryType() == QueryType::kExists;
    const bool asksFalse = literalEqualsIgnoringCase(clause.getValue(), "false");
    if (!present) {
      // For a custom field with xsetClip set, a missing value is an error unless the clause is a
      // NOT exists: "not exists = true" gives true; otherwise VIMFieldNotFoundException leaves
      // evaluate and the whole match.
      if (!systemField && xsetClip) {
        if (exists && clause.getNotExpression()) {
          return !asksFalse;
        }
        throw VIMFieldNotFoundException();
      }
      // Otherwise a missing field follows absentFieldOutcome's rule: only exists can hold, with
      // its NOT flag applied.
      if (!exists) {
        return false;
      }
      return clause.getNotExpression() ? !asksFalse : asksFalse;
    }
    const size_t length = strlen(value);
    // Values longer than kMaxLegacyValueLength throw OversizeEntry carrying the measured length
    // instead of being compared.
    if (length > static_cast<size_t>(kMaxLegacyValueLength)) {
      throw OversizeEntry{length};
    }
    const bool matched = checkLegacyValue(value, systemField, clause);
    return clause.getNotExpression() ? !matched : matched;
  };
  return query.evaluate(outcome,
                        [&](const KVL_OrvalaQueryTimeCondition& condition) { return timeOutcome(result, condition); });
}
