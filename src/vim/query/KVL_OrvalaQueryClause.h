/*
 * KVL_OrvalaQueryClause: one condition of a query command that the query
 * job checks on the client side against each result, as the parser read
 * it: the field, the operator and the literal exactly as written (a string
 * keeps its single quotes, a datetime or XUID its date('...') or
 * xuid('...') form), the kind of the literal, the function applied to the
 * field, and the clause's place in the command.
 *
 * The NOT flag is the parity of the "not" words written directly before
 * the clause: the job applies it when it decides the clause. A "not"
 * before a parenthesised group is no clause's flag; it is a node of the
 * query object's expression tree (KVL_OrvalaQueryObject.h).
 *
 * Conjunction, OR flag and priority (the parenthesis depth) record where
 * the clause stood; how clauses combine is decided by the tree alone.
 *
 * Thread-safety: external synchronization required; a clause is built by
 * the parser and only read once its query object is complete.
 */
#ifndef KVL_ORVALAQUERYCLAUSE_H
#define KVL_ORVALAQUERYCLAUSE_H

#include <string>

// The function a clause applies to its field.
enum class KVL_XamLevelOneQueryType : int {
  kNone = 0,  // the field's value itself
  kBinding = 1,
  kExists = 2,
  kReadOnly = 3,
  kLength = 4,
  kTypeOf = 5,
};

enum class KVL_XamQueryOperatorType : int {
  kNotAnOperator = 0,
  kEqual = 1,           // "="
  kNotEqual = 2,        // "<>" or "!="
  kLess = 3,            // "<"
  kLessOrEqual = 4,     // "<="
  kGreaterOrEqual = 5,  // ">="
  kGreater = 6,         // ">"
  kLike = 7,            // "like" in any letter case
};

// The kind of the literal on the right of a clause.
enum class KVL_XamClauseType : int {
  kNotSet = 0,
  kBoolean = 1,
  kDatetime = 2,
  kNumber = 3,  // integer or decimal, "NaN" and the infinities included
  kString = 4,
  kXuid = 5,
};

// How a clause joins the clauses before it in the command.
enum class KVL_ConjunctionType : int {
  kAnd = 0,
  kOr = 1,
};

class KVL_OrvalaQueryClause {
public:
  // Conjunction AND, no kinds, not negated, no OR before it, priority -1,
  // not legacy, empty texts.
  KVL_OrvalaQueryClause();
  KVL_OrvalaQueryClause(const KVL_OrvalaQueryClause& other) = default;
  KVL_OrvalaQueryClause& operator=(const KVL_OrvalaQueryClause& other) = default;

  KVL_ConjunctionType getConjunctionType() const { return mConjunction; }
  void setConjunctionType(KVL_ConjunctionType conjunction) { mConjunction = conjunction; }
  // The texts stay valid until the clause changes or goes.
  const char* getField() const { return mField.c_str(); }
  void setField(const char* field) { mField = field; }
  const char* getOperator() const { return mOperator.c_str(); }
  void setOperator(const char* op) { mOperator = op; }
  const char* getValue() const { return mValue.c_str(); }
  void setValue(const char* value) { mValue = value; }
  KVL_XamClauseType getClauseType() const { return mClauseType; }
  void setClauseType(KVL_XamClauseType type) { mClauseType = type; }
  KVL_XamLevelOneQueryType getQueryType() const { return mQueryType; }
  void setQueryType(KVL_XamLevelOneQueryType type) { mQueryType = type; }
  bool getNotExpression() const { return mNot; }
  void setNotExpression(bool negated) { mNot = negated; }
  bool getOrExpression() const { return mOr; }
  void setOrExpression(bool orBefore) { mOr = orBefore; }
  long long getPriority() const { return mPriority; }
  void setPriority(long long priority) { mPriority = priority; }
  bool getLegacyFieldIndicator() const { return mLegacy; }
  void setLegacyFieldIndicator(bool legacy) { mLegacy = legacy; }

private:
  KVL_ConjunctionType mConjunction;
  std::string mField;
  std::string mOperator;
  std::string mValue;
  KVL_XamClauseType mClauseType;
  KVL_XamLevelOneQueryType mQueryType;
  bool mNot;
  bool mOr;
  long long mPriority;
  bool mLegacy;
};

#endif
