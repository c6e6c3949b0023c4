#include "KQMonitoredPtr.h"

#include <gtest/gtest.h>

#include "KQException.h"
#include "KQMonitoredObject.h"

namespace {

class Tracked : public KQMonitoredObject {
public:
  explicit Tracked(bool* destroyed) : mDestroyed(destroyed) {}
  ~Tracked() override { *mDestroyed = true; }

private:
  bool* mDestroyed;
};

}  // namespace

TEST(KQMonitoredPtrTest, TheLastHolderDeletesTheObject) {
  bool destroyed = false;
  Tracked* object = new Tracked(&destroyed);
  EXPECT_EQ(0, object->GetCount());
  {
    KQMonitoredPtr first(object);
    EXPECT_EQ(1, object->GetCount());
    {
      KQMonitoredPtr second(first);
      EXPECT_EQ(2, object->GetCount());
      EXPECT_EQ(object, second.operator->());
      EXPECT_EQ(object, &*second);
    }
    EXPECT_EQ(1, object->GetCount());
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
}

TEST(KQMonitoredPtrTest, AHolderOfNothingRefusesDereference) {
  KQMonitoredPtr empty;
  EXPECT_FALSE(empty);
  KQMonitoredPtr copy(empty);
  EXPECT_FALSE(copy);
  EXPECT_THROW(*empty, KQParameterException);
  EXPECT_THROW(empty.operator->(), KQParameterException);
  KQMonitoredPtr fromNull(nullptr);
  EXPECT_FALSE(fromNull);
}

TEST(KQMonitoredObjectTest, CountOperations) {
  KQMonitoredObject object;
  EXPECT_EQ(1, object.incCount());
  EXPECT_EQ(2, object.incCount());
  EXPECT_EQ(1, object.decCount());
  object.SetCount(5);
  KQMonitoredObject copy(object);
  EXPECT_EQ(5, copy.GetCount());
}
