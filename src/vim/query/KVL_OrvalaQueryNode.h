/*
 * KVL_OrvalaQueryNode: a node of a query's expression tree, built by the
 * parser with the usual precedence (NOT before AND before OR) and the
 * parentheses as written. A leaf is a clause or a time condition; inner
 * nodes are AND and OR over two or more children, and NOT over one. AND
 * and OR nodes never have a child of their own kind: nested ones are
 * merged, so "( a and b ) and c" is one AND of three.
 *
 * Evaluation short-circuits: AND stops at the first false child, OR at the
 * first true one. A clause leaf's outcome is the caller's, NOT flag of the
 * clause included (KVL_OrvalaQueryObject.h states the contract).
 *
 * Ownership: a node owns its children; leaves point to the clause or time
 * condition their query object owns, which outlives the tree.
 *
 * Thread-safety: external synchronization required while built; evaluation
 * only reads.
 */
#ifndef KVL_ORVALAQUERYNODE_H
#define KVL_ORVALAQUERYNODE_H

#include <functional>
#include <memory>
#include <vector>

class KVL_OrvalaQueryClause;
class KVL_OrvalaQueryTimeCondition;

class KVL_OrvalaQueryNode {
public:
  enum class Kind { kClause, kTime, kAnd, kOr, kNot };
  using ClauseOutcome = std::function<bool(const KVL_OrvalaQueryClause&)>;
  using TimeOutcome = std::function<bool(const KVL_OrvalaQueryTimeCondition&)>;
  using Owned = std::unique_ptr<KVL_OrvalaQueryNode>;

  static Owned makeClause(const KVL_OrvalaQueryClause* clause);
  static Owned makeTime(const KVL_OrvalaQueryTimeCondition* condition);
  static Owned makeNot(Owned child);
  // operands joined by joins (kAnd or kOr; one fewer than operands), AND
  // binding tighter than OR. A single operand comes back as it is.
  static Owned makeJoined(std::vector<Owned> operands, const std::vector<Kind>& joins);

  Kind getKind() const { return mKind; }
  // Set for a clause leaf only.
  const KVL_OrvalaQueryClause* getClause() const { return mClause; }
  // Set for a time leaf only.
  const KVL_OrvalaQueryTimeCondition* getTimeCondition() const { return mTime; }
  const std::vector<Owned>& getChildren() const { return mChildren; }
  // Removes and returns the child at index of an AND or OR node.
  Owned releaseChild(size_t index);

  bool evaluate(const ClauseOutcome& clauseOutcome, const TimeOutcome& timeOutcome) const;

private:
  explicit KVL_OrvalaQueryNode(Kind kind);
  // An AND or OR of children, merging children of the same kind.
  static Owned makeGroup(Kind kind, std::vector<Owned> children);

  Kind mKind;
  const KVL_OrvalaQueryClause* mClause;
  const KVL_OrvalaQueryTimeCondition* mTime;
  std::vector<Owned> mChildren;
};

#endif
