// A field container of the tests' own (an XSet-like object with its own
// indirection and, when given, a computed-field map), and a computed-field
// set that claims a list of names and answers them as int fields, or calls
// back into its container to show what that does.
#ifndef FIELDCONTAINERFIXTURE_H
#define FIELDCONTAINERFIXTURE_H

#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "KVL_FieldContainer.h"
#include "KVL_FieldIterator.h"
#include "KVL_FieldNameCache.h"
#include "KVL_IndirectionObject.h"
#include "KVL_IndirectionTarget.h"
#include "KVL_SyntheticField.h"
#include "KVL_SyntheticFieldMap.h"
#include "VIM_Exceptions.h"
#include "VIM_MimeTypes.h"

class TestFieldContainer final : public KVL_FieldContainer, public KVL_IndirectionTarget {
public:
  explicit TestFieldContainer(KVL_SyntheticFieldMap* map = nullptr) : KVL_FieldContainer(kXSetObject) {
    mIndirection = KVL_IndirectionObject::create(this, nullptr);
    mSyntheticFieldMap = map;
  }
  ~TestFieldContainer() override { mIndirection->releaseParent(); }

  int getType() const override { return kXSetObject; }
  const char* getTypeString() const override { return "KVL_FieldContainer"; }
  void assertNotAbandoned() override {}
  void assertNotCorrupted() override {}
  // The test owns the container and ends it itself.
  void destroyObject() override {}
};

// Claims its names; each is an int field of value kValue, unless a
// callback is set, which then runs in place of getInt.
class TestSyntheticSet final : public KVL_SyntheticField {
public:
  static const int64_t kValue = 4242;

  TestSyntheticSet(std::vector<std::string> names, int64_t value = kValue) : mNames(std::move(names)), mValue(value) {}

  bool isMapped(const char* name) override {
    for (const std::string& mine : mNames) {
      if (mine == name) {
        return true;
      }
    }
    return false;
  }
  void cache(KVL_FieldNameCache* cache) override {
    for (const std::string& mine : mNames) {
      cache->addField(mine.c_str());
    }
  }
  void getFieldType(const char*, char* mimeType) override { strcpy(mimeType, kXamMimeInt); }
  void getFieldLength(const char*, int64_t* length) override { *length = 8; }
  void getInt(const char* name, int64_t* value) override {
    if (callback) {
      callback(name);
    }
    *value = mValue;
  }

  std::function<void(const char*)> callback;

private:
  std::vector<std::string> mNames;
  int64_t mValue;
};

// The names an iterator yields, in order, as the exported Next gives them.
inline std::vector<std::string> fieldIteratorNames(KVL_FieldIterator& iterator) {
  std::vector<std::string> names;
  bool more = false;
  for (iterator.hasNext(more); more; iterator.hasNext(more)) {
    char name[KVL_FieldNameCache::kNameSlotSize];
    iterator.getNext(name);
    names.push_back(name);
  }
  return names;
}

inline KVL_FieldIterator* fieldIteratorOf(int64_t handle) {
  return reinterpret_cast<KVL_FieldIterator*>(static_cast<intptr_t>(handle));
}

#endif
