// libFuzzer entry for the query-command parser: after one byte that steers
// the clause outcomes, the input is a command text. It is split, parsed
// and, when accepted, its query evaluated. Refusals are VIM_Exceptions and
// are expected. Findings besides crashes, leaks and sanitizer reports: an
// empty token, a refusal with a status the parser does not give, clauses
// not listed deepest first, a time condition outside the range its bounds
// describe, a core time range the pool query would refuse, and a LIKE
// pattern that does not match itself with its wildcards taken out.
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "KQAPI_Access.h"
#include "KVL_OrvalaQueryLikeToken.h"
#include "KVL_OrvalaQueryObject.h"
#include "KVL_OrvalaQueryTokenizer.h"
#include "QueryExpression.h"
#include "VIM_Exception.h"
#include "kq_os.h"

namespace {

const int kOutcomeBits = 8;
const char kLikeOperator[] = "like";
// A result time on each side of any residency date a command can hold.
const long long kResultTimes[] = {0, 4102444800000LL};

bool refusalStatusExpected(int status) {
  // Out of memory, the parser's three, and core failures (negative).
  return status == 1002 || status == 1036 || status == 1037 || status == 1038 || status < 0;
}

void checkTokens(const std::string& command) {
  std::vector<std::string> tokens;
  KVL_OrvalaQueryTokenizer::tokenizeQuery(command.c_str(), KVL_OrvalaQueryTokenizer::kDelimiter, tokens);
  for (const std::string& token : tokens) {
    if (token.empty()) {
      fuzz::finding("the split gave an empty token");
    }
  }
}

void checkLikePattern(const KVL_OrvalaQueryClause& clause) {
  if (kq_strcasecmp(clause.getOperator(), kLikeOperator) != 0) {
    return;
  }
  const std::string pattern = KVL_OrvalaQueryTokenizer::extractStringName(clause.getValue(), '\'');
  std::vector<KVL_OrvalaQueryLikeToken> pieces;
  KVL_OrvalaQueryTokenizer::tokenizeExpression(pattern.c_str(), KVL_OrvalaQueryTokenizer::kLikeWildcard, pieces);
  std::string bare;
  for (char c : pattern) {
    if (c != KVL_OrvalaQueryTokenizer::kLikeWildcard) bare += c;
  }
  if (!KVL_OrvalaQueryLikeToken::matches(bare.c_str(), pieces)) {
    fuzz::finding("a LIKE pattern does not match itself without its wildcards");
  }
}

// The pool query refuses a negative start, an end below open, and a start
// at or after a set end; an object that matches nothing keeps the whole
// range.
void checkCoreRange(const KVL_OrvalaQueryObject& query) {
  const long long start = KQAPI_Access::KQQueryExpression_GetStartTime(query.getQueryExpression());
  const long long end = KQAPI_Access::KQQueryExpression_GetEndTime(query.getQueryExpression());
  if (start < 0 || end < QueryExpression::kOpenEnded || (end >= 0 && start >= end)) {
    fuzz::finding("an accepted query has a time range the pool query refuses");
  }
}

void checkQuery(const KVL_OrvalaQueryObject& query, uint8_t outcomes) {
  checkCoreRange(query);
  std::map<const KVL_OrvalaQueryClause*, int> places;
  for (int i = 0; i < query.getClauseCount(); ++i) {
    const KVL_OrvalaQueryClause& clause = query.getClause(i);
    places[&clause] = i;
    if (i > 0 && query.getClause(i - 1).getPriority() < clause.getPriority()) {
      fuzz::finding("clauses are not listed deepest first");
    }
    checkLikePattern(clause);
  }
  for (const long long time : kResultTimes) {
    query.evaluate(
        [&](const KVL_OrvalaQueryClause& clause) {
          if (places.count(&clause) == 0) {
            fuzz::finding("the tree holds a clause the list does not");
          }
          return ((outcomes >> (places[&clause] % kOutcomeBits)) & 1) != 0;
        },
        [&](const KVL_OrvalaQueryTimeCondition& condition) {
          const bool inRange = (!condition.setsStart() || time >= condition.getStart()) &&
                               (!condition.setsEnd() || time < condition.getEnd());
          if (inRange != condition.matches(time)) {
            fuzz::finding("a time condition matches outside its bounds");
          }
          return condition.matches(time);
        });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > fuzz::kMaxInputSize) {
    return 0;
  }
  fuzz::FuzzInput input(data, size);
  const uint8_t outcomes = input.takeByte();
  // The command as the job reads it: a text up to its first NUL.
  const std::string command(input.rest().c_str());
  checkTokens(command);
  KVL_OrvalaQueryTokenizer::QueryList queries;
  try {
    KVL_OrvalaQueryTokenizer::createQueryExpression(command.c_str(), queries);
  } catch (const VIM_Exception& e) {
    if (!refusalStatusExpected(e.getStatus()) || !queries.empty()) {
      fuzz::finding("a refusal with an unexpected status, or with a query kept");
    }
    return 0;
  }
  if (queries.size() != 1) {
    fuzz::finding("an accepted command does not give one query");
  }
  checkQuery(*queries.front(), outcomes);
  return 0;
}
