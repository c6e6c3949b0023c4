/*
 * Checks ArrayTemplate, a table of element pointers whose slot table starts at ten and grows ten
 * slots at a time. A read outside the elements throws KQSDKInternalException carrying the failed
 * condition as its message. Insert and remove keep the order of the rest. An owning table deletes
 * its elements last to first on clear and on destruction, a table built with 0 leaves them alone,
 * and kFreeElements hands them back to the OS layer. Element writes its id into a shared vector as
 * it dies, so each test can read the order of disposal.
 */
#include "ArrayTemplate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KQException.h"
#include "kqos.h"

namespace {

// Appends its id to *disposed in its destructor, so the vector must outlive every Element that
// points at it.
struct Element {
  Element(int id, std::vector<int>* disposed) : id(id), disposed(disposed) {}
  ~Element() { disposed->push_back(id); }
  int id;
  std::vector<int>* disposed;
};

// Exposes the slot table's size.
template <class T>
class ProbedArray : public ArrayTemplate<T> {
public:
  using ArrayTemplate<T>::ArrayTemplate;
  // Reads the protected mCapacity, which the public interface does not expose.
  int capacity() const { return this->mCapacity; }
};

// Returns the message of the exception a read at index throws. The text is copied before kq_free
// releases it. "no exception" can never equal an expected message, so a read that should have
// failed makes the comparison fail.
std::string assertionAt(const ArrayTemplate<Element>& array, int index) {
  try {
    array[index];
  } catch (KQSDKInternalException& e) {
    char* text = e.GetMessageString();
    std::string message = text;
    kq_free(text);
    return message;
  }
  return "no exception";
}

}  // namespace

TEST(ArrayTemplateTest, GrowsTenSlotsAtATime) {
  std::vector<int> disposed;
  ProbedArray<Element> array;
  EXPECT_EQ(10, array.capacity());
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(i, array.push_back(new Element(i, &disposed)));
  }
  EXPECT_EQ(10, array.capacity());
  // The eleventh push finds all ten slots used, so the table grows from 10 to 20 slots; push_back
  // returns the index the element lands at.
  EXPECT_EQ(10, array.push_back(new Element(10, &disposed)));
  EXPECT_EQ(20, array.capacity());
  EXPECT_EQ(11, array.size());
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(i, array[i]->id);
  }
}

TEST(ArrayTemplateTest, IndexOutsideTheElementsIsAnAssertion) {
  std::vector<int> disposed;
  ArrayTemplate<Element> array;
  // An empty table fails the check for index 0, since 0 > 0 is false.
  EXPECT_EQ("mElemCnt>pIndex", assertionAt(array, 0));
  array.push_back(new Element(1, &disposed));
  EXPECT_EQ("mElemCnt>pIndex", assertionAt(array, 1));
  // A negative index is refused with the same message.
  EXPECT_EQ("mElemCnt>pIndex", assertionAt(array, -1));
  EXPECT_THROW(array.remove(1), KQSDKInternalException);
}

TEST(ArrayTemplateTest, InsertAndRemoveKeepTheOrder) {
  std::vector<int> disposed;
  ArrayTemplate<Element> array;
  array.push_back(new Element(1, &disposed));
  array.push_back(new Element(3, &disposed));
  // insert returns the position used: 1 here, between 1 and 3.
  EXPECT_EQ(1, array.insert(new Element(2, &disposed), 1));
  // An index below 0 lands at the front (position 0), and one past the end lands at the end
  // (position 4 on the next line).
  EXPECT_EQ(0, array.insert(new Element(0, &disposed), -5));
  EXPECT_EQ(4, array.insert(new Element(4, &disposed), 99));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(i, array[i]->id);
  }
  // remove hands the element back without deleting it, so disposed stays empty until the test
  // deletes it.
  Element* taken = array.remove(2);
  EXPECT_EQ(2, taken->id);
  EXPECT_TRUE(disposed.empty());
  delete taken;
  ASSERT_EQ(4, array.size());
  EXPECT_EQ(3, array[2]->id);
  EXPECT_EQ(4, array[3]->id);
}

TEST(ArrayTemplateTest, InsertingIntoAFullTableGrowsIt) {
  std::vector<int> disposed;
  ProbedArray<Element> array;
  for (int i = 1; i <= 10; ++i) {
    array.push_back(new Element(i, &disposed));
  }
  // Inserting into ten full slots grows the table first, then shifts the ten elements up by one.
  EXPECT_EQ(0, array.insert(new Element(0, &disposed), 0));
  EXPECT_EQ(20, array.capacity());
  for (int i = 0; i <= 10; ++i) {
    EXPECT_EQ(i, array[i]->id);
  }
}

TEST(ArrayTemplateTest, OwnedElementsAreDisposedLastToFirst) {
  std::vector<int> disposed;
  {
    ArrayTemplate<Element> array;
    for (int i = 0; i < 3; ++i) {
      array.push_back(new Element(i, &disposed));
    }
    array.clear();
    EXPECT_EQ(0, array.size());
    // clear deleted the three elements in the order 2, 1, 0, and the table is still usable
    // afterwards.
    EXPECT_EQ((std::vector<int>{2, 1, 0}), disposed);
    array.push_back(new Element(7, &disposed));
  }
  EXPECT_EQ((std::vector<int>{2, 1, 0, 7}), disposed);

  // An array that does not own its elements leaves them alone.
  disposed.clear();
  Element kept(9, &disposed);
  {
    // Built with 0 the table does not own its elements, so destroying it must not delete the stack
    // object kept.
    ArrayTemplate<Element> borrowed(0);
    borrowed.push_back(&kept);
  }
  EXPECT_TRUE(disposed.empty());
}

TEST(ArrayTemplateTest, FreeModeReleasesElementsWithTheOSLayer) {
  // The leak checker verifies that these blocks are released.
  ArrayTemplate<char> texts(1, kFreeElements);
  texts.push_back(kq_strdup("one"));
  texts.push_back(kq_strdup("two"));
  EXPECT_STREQ("two", texts[1]);
}
