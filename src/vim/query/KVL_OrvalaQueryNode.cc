/*
 * Builds and evaluates a query's expression tree. makeClause and makeTime make leaves, makeNot
 * wraps one child, and makeJoined turns a flat operand list and its joins into an OR of AND runs
 * through makeGroup, which merges children of its own kind. evaluate recurses from the root and
 * calls the caller's callbacks at the leaves.
 */
#include "KVL_OrvalaQueryNode.h"

#include <utility>

#include "VIM_Exceptions.h"

using Node = KVL_OrvalaQueryNode;

Node::KVL_OrvalaQueryNode(Kind kind) : mKind(kind), mClause(nullptr), mTime(nullptr) {}

Node::Owned Node::makeClause(const KVL_OrvalaQueryClause* clause) {
  Owned node(new Node(Kind::kClause));
  node->mClause = clause;
  return node;
}

Node::Owned Node::makeTime(const KVL_OrvalaQueryTimeCondition* condition) {
  Owned node(new Node(Kind::kTime));
  node->mTime = condition;
  return node;
}

Node::Owned Node::makeNot(Owned child) {
  Owned node(new Node(Kind::kNot));
  node->mChildren.push_back(std::move(child));
  return node;
}

Node::Owned Node::makeGroup(Kind kind, std::vector<Owned> children) {
  // A single child is returned itself, so a run of one operand adds no group node.
  if (children.size() == 1) {
    return std::move(children.front());
  }
  Owned node(new Node(kind));
  for (Owned& child : children) {
    // Merging one level suffices, since a child built here already has no child of its own kind:
    // AND of (AND a b) and c becomes AND a b c.
    if (child->mKind == kind) {
      for (Owned& grandchild : child->mChildren) {
        node->mChildren.push_back(std::move(grandchild));
      }
    } else {
      node->mChildren.push_back(std::move(child));
    }
  }
  return node;
}

Node::Owned Node::makeJoined(std::vector<Owned> operands, const std::vector<Kind>& joins) {
  if (operands.empty() || joins.size() + 1 != operands.size()) {
    throw VIMInvalidParamException();
  }
  // Runs of operands joined by AND become one AND each; the runs are
  // joined by OR.
  std::vector<Owned> alternatives;
  std::vector<Owned> run;
  for (size_t i = 0; i < operands.size(); ++i) {
    run.push_back(std::move(operands[i]));
    // "a AND b OR c" with joins [kAnd, kOr]: the run [a, b] closes at the OR as AND(a, b), [c]
    // closes at the end as c itself, giving OR(AND(a, b), c).
    if (i == joins.size() || joins[i] == Kind::kOr) {
      alternatives.push_back(makeGroup(Kind::kAnd, std::move(run)));
      run.clear();
    }
  }
  return makeGroup(Kind::kOr, std::move(alternatives));
}

Node::Owned Node::releaseChild(size_t index) {
  Owned child = std::move(mChildren.at(index));
  mChildren.erase(mChildren.begin() + static_cast<std::ptrdiff_t>(index));
  return child;
}

bool Node::evaluate(const ClauseOutcome& clauseOutcome, const TimeOutcome& timeOutcome) const {
  switch (mKind) {
    case Kind::kClause:
      return clauseOutcome(*mClause);
    case Kind::kTime:
      return timeOutcome(*mTime);
    case Kind::kNot:
      // A NOT node has exactly the one child makeNot gave it.
      return !mChildren.front()->evaluate(clauseOutcome, timeOutcome);
    case Kind::kAnd:
      for (const Owned& child : mChildren) {
        if (!child->evaluate(clauseOutcome, timeOutcome)) {
          return false;
        }
      }
      return true;
    case Kind::kOr:
      for (const Owned& child : mChildren) {
        if (child->evaluate(clauseOutcome, timeOutcome)) {
          return true;
        }
      }
      return false;
  }
  return false;
}
