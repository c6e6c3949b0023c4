// The query of one cluster: the query text, and the cursor over the results
// of the query transaction it starts.
#include <memory>

#include "AccessNode.h"
#include "Cluster.h"
#include "ConnectionManager.h"
#include "KQException.h"
#include "KQTransactionContext.h"
#include "KQXMLWriter.h"
#include "QueryExpression.h"
#include "QueryState.h"
#include "TransactionFactory.h"
#include "ZADQueryTransaction.h"

namespace {

const char kQueryFormat[] =
    "<querystring version=1.0> <criteria type=\"%s\" rangestart=\"%ld\" rangestop=\"%ld\" %s> "
    "</criteria></querystring>";

const char* criteriaType(int clipType) {
  switch (clipType) {
    case QueryExpression::kDeletedClips:
      return "DELETED";
    case QueryExpression::kAllClips:
      return "EXISTING,DELETED";
    default:
      return "EXISTING";
  }
}

}  // namespace

void Cluster::createQueryString(BasicQueryExpression* expression, KQBasicStringBuffer& queryString) {
  KQStringBuffer fields;
  KQStringBuffer name;
  for (int i = 0; expression->GetField(i, name); ++i) {
    fields.strcat(i == 0 ? "fields=\"" : ",");
    // Attribute text: a name can neither end the attribute nor add markup.
    KQXMLWriter::appendEscaped(fields, name.toStringConst());
    // The closing quotation mark must fit too.
    if (fields.strlen() + 1 > kMaxFieldsAttributeLength) {
      KQParameterException failure(0);
      failure.SetMessage("Parameter error (too many query fields)");
      KQ_THROW_LOGGED(failure);
    }
  }
  if (!fields.isEmpty()) {
    fields.strcat("\"");
  }
  KQStringBuffer text(0, kQueryFormat, criteriaType(expression->GetType()), expression->GetStartTime(),
                      expression->GetEndTime(), fields.toStringConst());
  // The fixed part, two numbers and the bounded fields attribute always fit;
  // the cut only keeps that promise.
  queryString.strncpy(text.toStringConst(),
                      text.strlen() < kMaxQueryStringLength ? text.strlen() : kMaxQueryStringLength);
}

QueryState* Cluster::query(BasicQueryExpression* expression, KQTransactionContext& context) {
  KQStringBuffer queryString;
  createQueryString(expression, queryString);
  const bool deletedOnly = expression->GetType() == QueryExpression::kDeletedClips;
  const long start = deletedOnly ? 0 : expression->GetStartTime();
  const long end = deletedOnly ? 0 : expression->GetEndTime();
  QueryState* state = nullptr;
  const OperationShape shape = {"QUERY", &context, nullptr, false, true, nullptr};
  runOperation(
      shape,
      [&](AccessNode* node, KQStringBuffer& id, KQTransactionContext&) {
        std::unique_ptr<ZADQueryTransaction> transaction(
            TransactionFactory::GetInstance()->createQueryTransaction(this, node, &id));
        transaction->init(start, end, &queryString);
        transaction->run();
        state = new QueryState(ConnectionManager::GetInstance().get(), transaction.release());
        state->setQStateOrigin(this);
      },
      [](KQException& e) { e.addTrace("Cluster.query"); });
  return state;
}
