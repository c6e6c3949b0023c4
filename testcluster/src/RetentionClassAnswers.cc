// The retention-class answer: the engine's classes over several replies.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AnswerFields.h"
#include "testcluster/Answers.h"
#include "testcluster/ClusterEngine.h"

namespace testcluster {

namespace {

// The reply with the classes from `first` on, followed by the rest of the
// answer. The head (message and transaction id) is copied: the request is
// gone when the rest is made.
Reply classesFrom(std::shared_ptr<const std::vector<RetentionClass>> classes, WirePacket head, size_t first) {
  const size_t end = std::min(first + kRetentionClassesPerReply, classes->size());
  std::vector<std::string> names;
  std::vector<int64_t> periods;
  for (size_t i = first; i < end; ++i) {
    names.push_back((*classes)[i].name);
    periods.push_back((*classes)[i].periodSeconds);
  }
  const bool last = end == classes->size();
  WirePacket reply = head;
  reply.set(intField(kFieldControl, last ? kRetentionClassesEnd : 0));
  reply.add(textArrayField(kFieldRetentionClassNames, names));
  reply.add(longArrayField(kFieldRetentionClassPeriods, periods));
  Reply answer = Reply::packet(reply);
  if (!last) {
    answer.then(Reply::more([classes, head = std::move(head), end] { return classesFrom(classes, head, end); }));
  }
  return answer;
}

Reply answerRetentionClasses(Request& r) {
  return classesFrom(std::make_shared<const std::vector<RetentionClass>>(r.cluster.retentionClasses()), replyHead(r),
                     0);
}

}  // namespace

void installRetentionClassAnswers(ClusterEngine& engine) {
  engine.handle(kMsgCompliance, kRetentionClasses, answerRetentionClasses);
}

}  // namespace testcluster
