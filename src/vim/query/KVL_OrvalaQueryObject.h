/*
 * KVL_OrvalaQueryObject: one parsed query command. It holds the core query
 * expression that the query job runs as a pool query (its selected fields
 * and time range), the clauses the job checks on the client side, and the
 * expression tree that combines them.
 *
 * Clauses are listed highest priority (deepest parentheses) first, as
 * finishing the object orders them; the list is for reading clauses one by
 * one. How they combine is the tree's alone: evaluate.
 *
 * Time conditions on ".xset.time.residency" are no clauses: they are not
 * counted and do not make a query legacy. When each of them stands in the
 * top-level AND chain of the command, the core expression's range is their
 * intersection and they are not in the tree. Otherwise the core's range
 * stays whole and each is a time leaf of the tree. When that intersection
 * is empty (its start at or after its end), the core range stays whole and
 * the object matches nothing (matchesNothing): the job opens no pool query
 * for it and has no results from it.
 *
 * Evaluation contract (evaluate): clauseOutcome(clause) is the job's
 * decision for one clause, its NOT flag already applied (a field the
 * result lacks gives false whatever the flag, except for exists);
 * timeOutcome(condition) is whether the result's time matches, normally
 * condition.matches(result time). A NOT before a parenthesised group, a
 * NOT before a time condition and every AND or OR are applied by the tree.
 * Callbacks are called at most once per leaf and only as far as needed:
 * AND stops at the first false, OR at the first true. An object without
 * conditions (hasConditions false) accepts every result. An exception a
 * callback throws passes through evaluate unchanged; the object is left as
 * it was.
 *
 * Ownership: owns its core expression (closed through the call layer when
 * the object goes), its clauses, its time conditions and its tree.
 *
 * Thread-safety: built by one thread; once complete, the const operations
 * may be called from any thread. swapClauses takes the object's mutex.
 */
#ifndef KVL_ORVALAQUERYOBJECT_H
#define KVL_ORVALAQUERYOBJECT_H

#include <memory>
#include <vector>

#include "KQMutex.h"
#include "KVL_OrvalaQueryClause.h"
#include "KVL_OrvalaQueryNode.h"
#include "KVL_OrvalaQueryTimeCondition.h"

class QueryExpression;

class KVL_OrvalaQueryObject {
public:
  // Takes ownership of expression (not null).
  explicit KVL_OrvalaQueryObject(QueryExpression* expression);
  ~KVL_OrvalaQueryObject();

  QueryExpression* getQueryExpression() const { return mExpression; }
  int getClauseCount() const { return static_cast<int>(mClauses.size()); }
  bool getContainsOrs() const { return mContainsOrs; }
  // Sets only; nothing clears it.
  void setContainsOrs() { mContainsOrs = true; }
  bool getLegacyQueryIndicator() const { return mLegacyQuery; }
  void setLegacyQueryIndicator(bool legacy) { mLegacyQuery = legacy; }
  // Stores a copy at the end; returns the new count.
  int addClause(const KVL_OrvalaQueryClause& clause);
  // 1003 for an index outside the list. The clause stays where it is in
  // memory when the list is reordered.
  const KVL_OrvalaQueryClause& getClause(int index) const;
  KVL_OrvalaQueryClause& getClause(int index);
  // Exchanges two places of the list; 1003 for an index outside it.
  void swapClauses(int first, int second);

  // Keeps a time condition for the life of the object; the returned one
  // stays valid as long.
  const KVL_OrvalaQueryTimeCondition* addTimeCondition(const KVL_OrvalaQueryTimeCondition& condition);
  int getTimeConditionCount() const { return static_cast<int>(mTimeConditions.size()); }

  // Replaces the tree; null for none.
  void setConditionTree(KVL_OrvalaQueryNode::Owned tree);
  const KVL_OrvalaQueryNode* getConditionTree() const { return mTree.get(); }
  // Whether the command's top-level time conditions leave no time at all;
  // then no result can match and the core range is not narrowed.
  bool matchesNothing() const { return mMatchesNothing; }
  // Sets only; nothing clears it.
  void setMatchesNothing() { mMatchesNothing = true; }
  // Whether any clause or time condition is left for the job to check.
  bool hasConditions() const { return mTree != nullptr; }
  // The command's outcome for one result; true without conditions.
  bool evaluate(const KVL_OrvalaQueryNode::ClauseOutcome& clauseOutcome,
                const KVL_OrvalaQueryNode::TimeOutcome& timeOutcome) const;

  KVL_OrvalaQueryObject(const KVL_OrvalaQueryObject&) = delete;
  KVL_OrvalaQueryObject& operator=(const KVL_OrvalaQueryObject&) = delete;

private:
  void checkIndex(int index) const;

  // Taken by swapClauses only.
  KQMutex mMutex;
  QueryExpression* const mExpression;
  std::vector<std::unique_ptr<KVL_OrvalaQueryClause>> mClauses;
  std::vector<std::unique_ptr<KVL_OrvalaQueryTimeCondition>> mTimeConditions;
  bool mContainsOrs;
  bool mLegacyQuery;
  bool mMatchesNothing = false;
  KVL_OrvalaQueryNode::Owned mTree;
};

#endif
