/*
 * Holds a parsed query: its core expression, heap copies of its clauses and time conditions, and
 * the tree that combines them. Because clauses and conditions sit behind unique_ptr, references
 * and pointers handed out stay valid while the vectors grow or clauses swap. evaluate defers to
 * the tree, and the destructor drops the tree before the objects it points into.
 */
#include "KVL_OrvalaQueryObject.h"

#include <utility>

#include "KQAPI_Access.h"
#include "KQLogging.h"
#include "StCriticalSection.h"
#include "VIM_Exceptions.h"

KVL_OrvalaQueryObject::KVL_OrvalaQueryObject(QueryExpression* expression)
    : mExpression(expression), mContainsOrs(false), mLegacyQuery(false) {}

KVL_OrvalaQueryObject::~KVL_OrvalaQueryObject() {
  // The tree points into the clauses and conditions: it goes first.
  mTree.reset();
  try {
    // A failure to close is logged and not rethrown, so no exception leaves the destructor.
    KQAPI_Access::KQQueryExpression_Close(mExpression);
  } catch (const VIM_Exception& e) {
    KQLogging::Log(KQLogging::LEVEL_DEBUG, KQLogging::APP,
                   "[KVL_OrvalaQueryObject] Query expression not closed (status %d)", e.getStatus());
  }
}

int KVL_OrvalaQueryObject::addClause(const KVL_OrvalaQueryClause& clause) {
  // The copy lives on the heap, so a reference from getClause survives later additions and swaps.
  mClauses.push_back(std::unique_ptr<KVL_OrvalaQueryClause>(new KVL_OrvalaQueryClause(clause)));
  return getClauseCount();
}

void KVL_OrvalaQueryObject::checkIndex(int index) const {
  if (index < 0 || index >= getClauseCount()) {
    throw VIMInvalidParamException();
  }
}

const KVL_OrvalaQueryClause& KVL_OrvalaQueryObject::getClause(int index) const {
  checkIndex(index);
  return *mClauses[static_cast<size_t>(index)];
}

KVL_OrvalaQueryClause& KVL_OrvalaQueryObject::getClause(int index) {
  checkIndex(index);
  return *mClauses[static_cast<size_t>(index)];
}

void KVL_OrvalaQueryObject::swapClauses(int first, int second) {
  checkIndex(first);
  checkIndex(second);
  // The indexes are checked before the mutex is taken; only the exchange itself runs under it.
  StCriticalSection lock(&mMutex);
  std::swap(mClauses[static_cast<size_t>(first)], mClauses[static_cast<size_t>(second)]);
}

const KVL_OrvalaQueryTimeCondition* KVL_OrvalaQueryObject::addTimeCondition(
    const KVL_OrvalaQueryTimeCondition& condition) {
  mTimeConditions.push_back(std::unique_ptr<KVL_OrvalaQueryTimeCondition>(new KVL_OrvalaQueryTimeCondition(condition)));
  return mTimeConditions.back().get();
}

void KVL_OrvalaQueryObject::setConditionTree(KVL_OrvalaQueryNode::Owned tree) { mTree = std::move(tree); }

bool KVL_OrvalaQueryObject::evaluate(const KVL_OrvalaQueryNode::ClauseOutcome& clauseOutcome,
                                     const KVL_OrvalaQueryNode::TimeOutcome& timeOutcome) const {
  // A null tree accepts every result without calling either callback.
  return mTree == nullptr || mTree->evaluate(clauseOutcome, timeOutcome);
}
