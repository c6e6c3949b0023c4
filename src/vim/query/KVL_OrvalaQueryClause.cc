/*
 * Gives a new clause its starting values; every accessor is defined inline in the header.
 */
#include "KVL_OrvalaQueryClause.h"

// The field, operator and value texts are not listed here, so they start empty.
KVL_OrvalaQueryClause::KVL_OrvalaQueryClause()
    : mConjunction(KVL_ConjunctionType::kAnd),
      mClauseType(KVL_XamClauseType::kNotSet),
      mQueryType(KVL_XamLevelOneQueryType::kNone),
      mNot(false),
      mOr(false),
      mPriority(-1),
      mLegacy(false) {}
