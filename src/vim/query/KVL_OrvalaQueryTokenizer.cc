// A query command from its text to a query object: splitting, the prefix,
// the clause walk that builds the clause list and the expression tree, the
// time range and the finishing order.
#include "KVL_OrvalaQueryTokenizer.h"

#include <cstring>
#include <new>
#include <utility>

#include "KQAPI_Access.h"
#include "KQCore.h"
#include "KQLogging.h"
#include "KVL_OrvalaQueryObject.h"
#include "KVL_OrvalaQuerySyntaxRefusal.h"
#include "KVL_XSet.h"
#include "QueryExpression.h"
#include "VIMOrvalaException.h"
#include "VIM_Exceptions.h"
#include "kq_os.h"

using Op = KVL_XamQueryOperatorType;
using Kind = KVL_XamClauseType;
using QueryType = KVL_XamLevelOneQueryType;
using Node = KVL_OrvalaQueryNode;

const char KVL_OrvalaQueryTokenizer::kSyntaxErrorMessage[] = "xam.job.query::invalid_command_syntax";
const char KVL_OrvalaQueryTokenizer::kLevelNotSupportedMessage[] = "xam.job.query::level_not_supported";
const char KVL_OrvalaQueryTokenizer::kTimeField[] = "\".xset.time.residency\"";
const char KVL_OrvalaQueryTokenizer::kGdfNamespace[] = ".vnd.kvlorvala.meta.standard.binding.";
const char KVL_OrvalaQueryTokenizer::kCustomMetadataNamespace[] = "kvlorvala.meta.custom.";
const char KVL_OrvalaQueryTokenizer::kForeignXuidField[] = "foreign.xuid";

namespace {

const char kSelectWord[] = "select";
const char kXuidSelection[] = "\".xset.xuid\"";
const char kWhereWord[] = "where";
const char kAndWord[] = "and";
const char kOrWord[] = "or";
const char kNotWord[] = "not";
const char kTrueText[] = "true";
const char kEqualText[] = "=";
// The prefix of a clause token for the functions written with their field
// in parentheses: exists("f").
const char kFunctionFieldOpening[] = "(\"";
const char kFunctionFieldClosing[] = "\")";
// Words after which a blank does not end the token, so that exists ("f")
// reads as exists("f"). Every name is tested as a prefix.
const char* const kFunctionWords[] = {"binding", "exists", "readonly", "length", "typeof",
                                      "after",   "before", "contains", "within"};
const char kDateWord[] = "date";
const char kXuidWord[] = "xuid";
// A group opens and closes with these, each a token of its own.
const char kOpenGroup = '(';
const char kCloseGroup = ')';
const char kSingleQuote = '\'';
const char kDoubleQuote = '"';
const char kEscape = '\\';

bool beginsIgnoringCase(const std::string& text, const char* prefix) {
  return kq_strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool equalsIgnoringCase(const std::string& text, const char* word) { return kq_strcasecmp(text.c_str(), word) == 0; }

void debugLine(const char* line) {
  KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP, "[KVL_OrvalaQueryTokenizer] %s", line);
}

[[noreturn]] void refuseNotEnoughTokens() { refuseSyntax("buildComplexQuery - not enough tokens for command."); }

bool isFunctionWord(const std::string& buffer) {
  for (const char* word : kFunctionWords) {
    if (beginsIgnoringCase(buffer, word)) {
      return true;
    }
  }
  return false;
}

// A buffer a blank or ")" does not end: a function form being read.
bool holdsFunctionForm(const std::string& buffer) {
  return isFunctionWord(buffer) || beginsIgnoringCase(buffer, kDateWord) || beginsIgnoringCase(buffer, kXuidWord);
}

// Creates the core expression and the object that owns it, with the
// fields every query selects.
std::unique_ptr<KVL_OrvalaQueryObject> createQueryObject(bool logFailure) {
  QueryExpression* expression = nullptr;
  try {
    expression = KQAPI_Access::KQQueryExpression_Create();
  } catch (const VIM_Exception&) {
    if (logFailure) {
      debugLine("processTokens - query creation failed.");
    }
    throw;
  }
  std::unique_ptr<KVL_OrvalaQueryObject> object;
  try {
    object.reset(new KVL_OrvalaQueryObject(expression));
  } catch (...) {
    KQAPI_Access::KQQueryExpression_Close(expression);
    throw;
  }
  KQAPI_Access::KQQueryExpression_SelectField(expression, KVL_OrvalaQueryTokenizer::kForeignXuidField);
  if (KQCore::isTestModeEnabled()) {
    KQAPI_Access::KQQueryExpression_SelectField(expression, KVL_XSet::kClipTypeItem);
  }
  return object;
}

// The walk over the clause tokens of one command. Each nesting level of
// parentheses is one call of parseLevel, which returns the level's tree.
// The clause list records what the walk saw: the OR flag ("or" before a
// clause, carried into a group and restored after it) and the depth.
class ClauseWalk {
public:
  ClauseWalk(const std::vector<std::string>& tokens, size_t start, KVL_OrvalaQueryObject& object)
      : mTokens(tokens), mIndex(start), mObject(object), mOrFlag(false), mClauseRead(false), mDepth(0) {}

  void run() {
    mExpression = mObject.getQueryExpression();
    mDefaultStart = KQAPI_Access::KQQueryExpression_GetStartTime(mExpression);
    mDefaultEnd = KQAPI_Access::KQQueryExpression_GetEndTime(mExpression);
    Node::Owned tree = parseLevel();
    if (mDepth != 0 || !mClauseRead) {
      refuseSyntax("buildComplexQuery - Invalid operator token.");
    }
    mObject.setConditionTree(placeTimeConditions(std::move(tree)));
  }

private:
  Node::Owned parseLevel() {
    std::vector<Node::Owned> operands;
    std::vector<Node::Kind> joins;
    // The parity of the "not" words read since the last operand.
    bool negate = false;
    while (mIndex < mTokens.size()) {
      const std::string& token = mTokens[mIndex];
      if (mClauseRead) {
        const bool isOr = equalsIgnoringCase(token, kOrWord);
        if (isOr || equalsIgnoringCase(token, kAndWord)) {
          if (mIndex + 1 >= mTokens.size()) {
            refuseNotEnoughTokens();
          }
          mOrFlag = isOr;
          joins.push_back(isOr ? Node::Kind::kOr : Node::Kind::kAnd);
          mClauseRead = false;
          ++mIndex;
          continue;
        }
        if (token[0] == kCloseGroup) {
          --mDepth;
          ++mIndex;
          return joined(std::move(operands), joins);
        }
        refuseNotEnoughTokens();
      }
      if (token[0] == kOpenGroup) {
        if (mDepth >= KVL_OrvalaQueryTokenizer::kMaxNestingDepth) {
          refuseSyntax("processTokens - parentheses nested too deep.");
        }
        ++mDepth;
        ++mIndex;
        const bool orBefore = mOrFlag;
        Node::Owned group = parseLevel();
        mOrFlag = orBefore;
        operands.push_back(negated(negate, std::move(group)));
        negate = false;
        continue;
      }
      if (equalsIgnoringCase(token, kNotWord)) {
        negate = !negate;
        ++mIndex;
        continue;
      }
      if (beginsIgnoringCase(token, KVL_OrvalaQueryTokenizer::kTimeField)) {
        operands.push_back(negated(negate, parseTimeClause()));
      } else {
        operands.push_back(parseComparisonClause(negate));
      }
      negate = false;
      mClauseRead = true;
    }
    return joined(std::move(operands), joins);
  }

  // The tree of one level; none when the level is incomplete, which the
  // checks after the walk refuse.
  static Node::Owned joined(std::vector<Node::Owned> operands, const std::vector<Node::Kind>& joins) {
    if (operands.empty() || joins.size() + 1 != operands.size()) {
      return nullptr;
    }
    for (const Node::Owned& operand : operands) {
      if (operand == nullptr) {
        return nullptr;
      }
    }
    return Node::makeJoined(std::move(operands), joins);
  }

  static Node::Owned negated(bool negate, Node::Owned node) {
    return negate && node != nullptr ? Node::makeNot(std::move(node)) : std::move(node);
  }

  Node::Owned parseTimeClause() {
    if (mIndex + 2 >= mTokens.size()) {
      refuseNotEnoughTokens();
    }
    const Op op = KVL_OrvalaQueryTokenizer::validateOperator(mTokens[mIndex + 1].c_str());
    if (op == Op::kNotAnOperator) {
      refuseSyntax("processTimeClause - Invalid operator token.");
    }
    long long time = 0;
    KVL_OrvalaQueryTokenizer::extractDateXuid(mTokens[mIndex + 2].c_str(), false, &time);
    if (!KVL_OrvalaQueryTimeCondition::isTimeOperator(op)) {
      refuseSyntax("setQueryTime - Time operator.");
    }
    // The core range is settled once the whole command is read.
    const KVL_OrvalaQueryTimeCondition* condition = mObject.addTimeCondition(KVL_OrvalaQueryTimeCondition(op, time));
    mIndex += 3;
    return Node::makeTime(condition);
  }

  Node::Owned parseComparisonClause(bool negate) {
    const std::string& token = mTokens[mIndex];
    const QueryType queryType = KVL_OrvalaQueryTokenizer::levelOneQueryType(token.c_str());
    KVL_OrvalaQueryClause clause;
    clause.setQueryType(queryType);
    size_t last = mIndex;
    if (mIndex + 1 < mTokens.size() &&
        KVL_OrvalaQueryTokenizer::validateOperator(mTokens[mIndex + 1].c_str()) != Op::kNotAnOperator) {
      if (mIndex + 2 >= mTokens.size()) {
        refuseNotEnoughTokens();
      }
      readMultiPartClause(clause);
      last = mIndex + 2;
    } else if (queryType == QueryType::kBinding || queryType == QueryType::kExists ||
               queryType == QueryType::kReadOnly) {
      clause.setField(functionField(token, queryType).c_str());
      clause.setOperator(kEqualText);
      clause.setValue(kTrueText);
      clause.setClauseType(Kind::kBoolean);
    } else {
      refuseNotEnoughTokens();
    }
    selectLegacyField(clause);
    clause.setNotExpression(negate);
    clause.setOrExpression(mOrFlag);
    clause.setPriority(mDepth);
    clause.setConjunctionType(conjunctionFor(last));
    mObject.addClause(clause);
    const KVL_OrvalaQueryClause& stored = mObject.getClause(mObject.getClauseCount() - 1);
    mOrFlag = false;
    mIndex = last + 1;
    return Node::makeClause(&stored);
  }

  void readMultiPartClause(KVL_OrvalaQueryClause& clause) {
    const std::string& fieldToken = mTokens[mIndex];
    const std::string& opToken = mTokens[mIndex + 1];
    const std::string& valueToken = mTokens[mIndex + 2];
    const std::string field = clause.getQueryType() == QueryType::kNone
                                  ? KVL_OrvalaQueryTokenizer::extractStringName(fieldToken.c_str(), kDoubleQuote)
                                  : functionField(fieldToken, clause.getQueryType());
    checkFieldLength(field);
    const Op op = KVL_OrvalaQueryTokenizer::validateOperator(opToken.c_str());
    if (op == Op::kNotAnOperator) {
      refuseSyntax("extractOperator - Invalid operator token.");
    }
    const Kind kind = KVL_OrvalaQueryTokenizer::extractValueName(valueToken.c_str());
    KVL_OrvalaQueryTokenizer::assertValidClauseComparison(clause.getQueryType(), op, kind);
    clause.setField(field.c_str());
    clause.setOperator(opToken.c_str());
    clause.setValue(valueToken.c_str());
    clause.setClauseType(kind);
  }

  // The field of a function form: exists("f") gives f.
  static std::string functionField(const std::string& token, QueryType queryType) {
    const std::string opening = std::string(KVL_OrvalaQueryTokenizer::mapQueryType(queryType)) + kFunctionFieldOpening;
    const size_t closingLength = sizeof(kFunctionFieldClosing) - 1;
    if (token.size() < opening.size() + closingLength || !beginsIgnoringCase(token, opening.c_str()) ||
        token.compare(token.size() - closingLength, closingLength, kFunctionFieldClosing) != 0) {
      refuseSyntax("processSinglePartClause - incorrect query syntax.");
    }
    const std::string field = token.substr(opening.size(), token.size() - opening.size() - closingLength);
    checkFieldLength(field);
    return field;
  }

  static void checkFieldLength(const std::string& field) {
    if (field.size() > KVL_OrvalaQueryTokenizer::kMaxLiteralLength) {
      refuseSyntax("extractStringName - field name too long.");
    }
  }

  void selectLegacyField(KVL_OrvalaQueryClause& clause) {
    const std::string field = clause.getField();
    for (const char* prefix :
         {KVL_OrvalaQueryTokenizer::kGdfNamespace, KVL_OrvalaQueryTokenizer::kCustomMetadataNamespace}) {
      if (beginsIgnoringCase(field, prefix)) {
        // The core has no field of an empty name to select.
        if (field.size() == std::strlen(prefix)) {
          refuseSyntax("processTokens - legacy field without a name.");
        }
        KQAPI_Access::KQQueryExpression_SelectField(mExpression, field.c_str() + std::strlen(prefix));
        clause.setLegacyFieldIndicator(true);
        return;
      }
    }
  }

  // OR after "or"; AND after "and"; for the first clause, OR when an "or"
  // follows it at the place the walk looks (its last token, the depth and
  // one further on).
  KVL_ConjunctionType conjunctionFor(size_t last) {
    if (mOrFlag) {
      mObject.setContainsOrs();
      return KVL_ConjunctionType::kOr;
    }
    if (mObject.getClauseCount() > 0) {
      return KVL_ConjunctionType::kAnd;
    }
    const size_t ahead = last + static_cast<size_t>(mDepth) + 1;
    return ahead < mTokens.size() && equalsIgnoringCase(mTokens[ahead], kOrWord) ? KVL_ConjunctionType::kOr
                                                                                 : KVL_ConjunctionType::kAnd;
  }

  // Sets the core range's bounds; a bound the core refuses is a syntax
  // error without message.
  void applyRange(bool setStart, long long start, bool setEnd, long long end) {
    try {
      if (setStart) {
        KQAPI_Access::KQQueryExpression_SetStartTime(mExpression, start);
      }
      if (setEnd) {
        KQAPI_Access::KQQueryExpression_SetEndTime(mExpression, end);
      }
    } catch (const VIMOrvalaException&) {
      throw VIMInvalidJobCmdSyntaxException();
    }
  }

  // When every time condition stands in the top-level AND chain, the core
  // range becomes their intersection and they leave the tree; otherwise
  // the range is the core's whole time line and they stay as leaves. An
  // empty intersection (start at or after the end) is no range the core
  // would open a query for: the range stays whole and the object matches
  // nothing.
  Node::Owned placeTimeConditions(Node::Owned tree) {
    const int total = mObject.getTimeConditionCount();
    if (total == 0) {
      return tree;
    }
    std::vector<size_t> topLevel;
    if (tree->getKind() == Node::Kind::kAnd) {
      for (size_t i = 0; i < tree->getChildren().size(); ++i) {
        if (tree->getChildren()[i]->getKind() == Node::Kind::kTime) {
          topLevel.push_back(i);
        }
      }
    } else if (tree->getKind() == Node::Kind::kTime) {
      topLevel.push_back(0);
    }
    if (static_cast<int>(topLevel.size()) != total) {
      return tree;
    }
    bool startSet = false;
    bool endSet = false;
    long long start = mDefaultStart;
    long long end = mDefaultEnd;
    for (int i = 0; i < total; ++i) {
      const KVL_OrvalaQueryTimeCondition& condition = *conditionAt(*tree, topLevel[static_cast<size_t>(i)]);
      if (condition.setsStart() && (!startSet || condition.getStart() > start)) {
        start = condition.getStart();
        startSet = true;
      }
      if (condition.setsEnd() && (!endSet || condition.getEnd() < end)) {
        end = condition.getEnd();
        endSet = true;
      }
    }
    if (endSet && start >= end) {
      mObject.setMatchesNothing();
    } else {
      applyRange(startSet, start, endSet, end);
    }
    if (tree->getKind() == Node::Kind::kTime) {
      return nullptr;
    }
    for (size_t i = topLevel.size(); i-- > 0;) {
      tree->releaseChild(topLevel[i]);
    }
    if (tree->getChildren().empty()) {
      return nullptr;
    }
    if (tree->getChildren().size() == 1) {
      return tree->releaseChild(0);
    }
    return tree;
  }

  static const KVL_OrvalaQueryTimeCondition* conditionAt(const Node& tree, size_t index) {
    return tree.getKind() == Node::Kind::kTime ? tree.getTimeCondition()
                                               : tree.getChildren()[index]->getTimeCondition();
  }

  const std::vector<std::string>& mTokens;
  size_t mIndex;
  KVL_OrvalaQueryObject& mObject;
  QueryExpression* mExpression = nullptr;
  long long mDefaultStart = 0;
  long long mDefaultEnd = 0;
  bool mOrFlag;
  bool mClauseRead;
  long long mDepth;
};

// Clauses highest priority first, by the exchange sort that decides the
// order of clauses of equal priority; then the legacy flag.
void finalizeQueryObject(KVL_OrvalaQueryObject& object) {
  const int count = object.getClauseCount();
  for (int p = 0; p + 1 < count; ++p) {
    for (int i = p + 1; i < count; ++i) {
      if (object.getClause(p).getPriority() < object.getClause(i).getPriority()) {
        object.swapClauses(p, i);
      }
    }
  }
  bool allLegacy = count > 0;
  for (int i = 0; i < count && allLegacy; ++i) {
    allLegacy = object.getClause(i).getLegacyFieldIndicator();
  }
  object.setLegacyQueryIndicator(allLegacy);
}

void buildSimpleQuery(const std::vector<std::string>& tokens, KVL_OrvalaQueryTokenizer::QueryList& queries) {
  KVL_OrvalaQueryTokenizer::verifyQueryPrefix(tokens);
  std::unique_ptr<KVL_OrvalaQueryObject> object = createQueryObject(false);
  queries.push_back(std::move(object));
}

void buildComplexQuery(const std::vector<std::string>& tokens, KVL_OrvalaQueryTokenizer::QueryList& queries) {
  KVL_OrvalaQueryTokenizer::verifyQueryPrefix(tokens);
  const size_t firstClause = 3;
  if (tokens.size() < firstClause || !equalsIgnoringCase(tokens[firstClause - 1], kWhereWord)) {
    refuseSyntax("buildComplexQuery - Invalid 'where' token.");
  }
  if (tokens.size() == firstClause) {
    refuseSyntax(nullptr);
  }
  std::unique_ptr<KVL_OrvalaQueryObject> object = createQueryObject(true);
  ClauseWalk(tokens, firstClause, *object).run();
  finalizeQueryObject(*object);
  queries.push_back(std::move(object));
}

}  // namespace

void KVL_OrvalaQueryTokenizer::createQueryExpression(const char* command, QueryList& queries) {
  if (command == nullptr || std::strchr(command, kDelimiter) == nullptr) {
    refuseSyntax("createQueryExpression - Invalid syntax! No space delimiters.");
  }
  try {
    std::vector<std::string> tokens;
    tokenizeQuery(command, kDelimiter, tokens);
    if (tokens.size() == 2) {
      buildSimpleQuery(tokens, queries);
    } else {
      buildComplexQuery(tokens, queries);
    }
  } catch (const std::bad_alloc&) {
    throw VIMOutOfMemoryException();
  }
}

void KVL_OrvalaQueryTokenizer::tokenizeQuery(const char* text, char delimiter, std::vector<std::string>& tokens) {
  std::string buffer;
  bool inSingle = false;
  bool inDouble = false;
  char previous = '\0';
  const auto emit = [&] {
    tokens.push_back(buffer);
    buffer.clear();
  };
  for (const char* at = text; *at != '\0'; previous = *at, ++at) {
    const char c = *at;
    const bool quoted = inSingle || inDouble;
    if (c == delimiter) {
      if (quoted) {
        buffer += c;
      } else if (!holdsFunctionForm(buffer) && !buffer.empty()) {
        emit();
      }
    } else if (c == kOpenGroup) {
      const bool opensFunction =
          isFunctionWord(buffer) || equalsIgnoringCase(buffer, kDateWord) || equalsIgnoringCase(buffer, kXuidWord);
      buffer += c;
      if (!quoted && !opensFunction) {
        emit();
      }
    } else if (c == kCloseGroup) {
      if (!quoted) {
        if (!buffer.empty() && !holdsFunctionForm(buffer)) {
          emit();
        }
        buffer += c;
        emit();
      } else {
        buffer += c;
      }
    } else if (c == kSingleQuote || c == kDoubleQuote) {
      bool& own = c == kSingleQuote ? inSingle : inDouble;
      const bool other = c == kSingleQuote ? inDouble : inSingle;
      if (!other) {
        if (!own) {
          own = true;
        } else if (previous != kEscape) {
          own = false;
        }
      }
      buffer += c;
    } else {
      buffer += c;
    }
  }
  if (!buffer.empty()) {
    emit();
  }
}

bool KVL_OrvalaQueryTokenizer::verifyQueryPrefix(const std::vector<std::string>& tokens) {
  if (tokens.empty()) {
    refuseSyntax(nullptr);
  }
  if (!equalsIgnoringCase(tokens[0], kSelectWord)) {
    debugLine("Invalid 'select' token.");
    VIMInvalidJobCmdException failure;
    failure.setMessage("%s", kSyntaxErrorMessage);
    throw failure;
  }
  if (tokens.size() < 2 || tokens[1] != kXuidSelection) {
    refuseSyntax("Invalid '.xset.xuid' token.");
  }
  return true;
}
