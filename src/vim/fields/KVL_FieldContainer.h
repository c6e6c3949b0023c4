/*
 * KVL_FieldContainer: the typed field store that XSystems and XSets are
 * built on. It answers the field operations of VIM_Interface: create, get
 * and set of the six property types, XStream creation and opening,
 * deletion, the binding and read-only flags, type and length, and field
 * iterators.
 *
 * Every operation on a name first asks the computed-field map (when there
 * is one); a name a computed-field set claims goes to that set (a create to
 * the set's setter of its type), and touches no stored field. Other names
 * are looked up among the stored fields, newest first.
 *
 * Names and texts: a name (and an iterator's prefix) is any text of fewer
 * than kTextSize bytes; a null or longer one is refused with
 * VIMInvalidParamException (1003), as no 512-byte slot could hold it. A
 * string or datetime value holds at most kMaxTextValueBytes bytes and its
 * terminator: a longer text is cut there, on a UTF-8 character boundary,
 * and its length reports what is held. Getters always hand back a
 * terminated text.
 *
 * Errors: 1015 create of a present name; 1013 absent name; 1014 set of a
 * read-only field; 1006 a type other than the field's, an XStream with an
 * empty type, or a property opened as an XStream; 1016 delete of an open
 * field, or a call back into the container from a computed field running
 * under its mutex; 1002 out of memory. A failing create leaves no field
 * behind, a failing set the old value.
 *
 * New objects: createXStream, openXStream and openFieldIterator hand back
 * the address of the new XStream instance (KVL_XStream_Instance*) or
 * iterator (KVL_FieldIterator*) as the handle. The caller registers it
 * before it gives it out, or ends the object again.
 *
 * Ownership: the container owns its stored fields; it does not own its
 * computed-field map. The subclass makes the indirection and sets it.
 *
 * Thread-safety: thread-safe. The container mutex (not recursive) is held
 * for the whole of each operation, also while a computed field runs and
 * while an XStream field is opened. Lock order: container mutex before the
 * map's. Iterators read only their own snapshot.
 */
#ifndef KVL_FIELDCONTAINER_H
#define KVL_FIELDCONTAINER_H

#include <stdint.h>

#include <atomic>
#include <memory>

#include "ArrayTemplate.h"
#include "KQMutex.h"
#include "KVL_Field.h"
#include "KVL_IndirectionObject.h"
#include "VIM_Interface.h"

class KVL_FieldNameCache;
class KVL_SyntheticField;
class KVL_SyntheticFieldMap;

class KVL_FieldContainer : public VIM_Interface {
public:
  // The object kinds.
  static const int kXSystemObject = 1;
  static const int kXSetObject = 2;
  // The longest string or datetime value, in bytes, without its terminator.
  static const int kMaxTextValueBytes = kTextSize - 1;

  explicit KVL_FieldContainer(int objectType);
  ~KVL_FieldContainer() override;

  void openFieldIterator(const char* prefix, int64_t* iterator) override;
  void setFieldAsBinding(const char* name) override;
  void setFieldAsNonbinding(const char* name) override;
  void setFieldReadOnlyState(const char* name, bool readOnly) override;
  void getFieldType(const char* name, char* mimeType) override;
  void getFieldLength(const char* name, int64_t* length) override;
  void getFieldBinding(const char* name, bool* binding) override;
  void getFieldReadOnly(const char* name, bool* readOnly) override;
  void deleteField(const char* name) override;
  void createBoolean(const char* name, bool binding, bool value) override;
  void createInt(const char* name, bool binding, int64_t value) override;
  void createDouble(const char* name, bool binding, double value) override;
  void createXUID(const char* name, bool binding, const char* value) override;
  void createString(const char* name, bool binding, const char* value) override;
  void createDatetime(const char* name, bool binding, const char* value) override;
  void setBoolean(const char* name, bool value) override;
  void setInt(const char* name, int64_t value) override;
  void setDouble(const char* name, double value) override;
  void setXUID(const char* name, const char* value) override;
  void setString(const char* name, const char* value) override;
  void setDatetime(const char* name, const char* value) override;
  void getBoolean(const char* name, bool* value) override;
  void getInt(const char* name, int64_t* value) override;
  void getDouble(const char* name, double* value) override;
  void getXUID(const char* name, char* value) override;
  void getString(const char* name, char* value) override;
  void getDatetime(const char* name, char* value) override;
  // As getDatetime, but a stored field that is absent is an answer, not a
  // failure: false, and value untouched. For a lookup that expects to miss
  // (each new XSet asks its XSystem for a field it seldom has), where a throw
  // under the container mutex would cost more than the lookup.
  bool findDatetime(const char* name, char* value);
  // Creates the field and opens it "writeonly"; *xstream is the instance.
  void createXStream(const char* name, bool binding, const char* mimeType, int64_t* xstream) override;
  void openXStream(const char* name, const char* mode, int64_t* xstream) override;

  virtual const char* getTypeString() const { return "KVL_FieldContainer"; }
  virtual int getType() const { return mObjectType; }
  // The subclass raises its abandoned or corrupted status.
  virtual void assertNotAbandoned() = 0;
  virtual void assertNotCorrupted() = 0;
  // Adds the stored names (newest first), then the computed ones, to cache.
  virtual void cache(KVL_FieldNameCache* cache);
  // The type of name, a computed field's included; 1013 when absent. Takes
  // no lock: the caller holds the container mutex.
  virtual void getFieldTypeHelper(const char* name, char* mimeType);

  // Sets a string field to value with the given read-only state, creating
  // it (not binding) when absent. Goes through the virtual operations, so a
  // subclass's checks apply to each step.
  void updateStringField(const char* name, const char* value, bool readOnly);
  // Appends field; the container owns it from then on, also when the append
  // fails (VIMOutOfMemoryException).
  void addField(KVL_Field* field);
  // The stored field of name, newest first; null or -1 when absent. The
  // caller holds the container mutex.
  KVL_Field* findField(const char* name) const;
  int findFieldIndex(const char* name) const;
  // 1014 on a read-only field.
  static void assertFieldIsWritable(const KVL_Field* field);

  // What children (XStream instances, iterators) count themselves on.
  const std::shared_ptr<KVL_IndirectionObject>& getIndirection() const { return mIndirection; }

  // The first bytes of text that a string or datetime field holds: at most
  // kMaxTextValueBytes, ending on a UTF-8 character boundary.
  static int fittingTextLength(const char* text);

protected:
  // Holds the container mutex for a scope. A second lock by the same thread
  // (a call back into the container) is refused with 1016 and logged.
  class Lock {
  public:
    explicit Lock(KQMutex& mutex);
    ~Lock();

    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    KQMutex& mMutex;
  };

  // Set by the subclass once; children count on it.
  std::shared_ptr<KVL_IndirectionObject> mIndirection;
  // Not owned; null when the object has no computed fields.
  KVL_SyntheticFieldMap* mSyntheticFieldMap;
  // Atomic: a child's thread reads it through the indirection while the
  // owner's close sets it.
  std::atomic<bool> mCorrupted;
  // The container mutex: taken through Lock by each operation, and by a
  // subclass operation that reads or changes the fields.
  mutable KQMutex mMutex;

private:

  // The computed-field set that claims name, or null.
  KVL_SyntheticField* claimedBy(const char* name) const;
  // After checking name, under the container mutex: claimed(set) when a
  // computed-field set claims name, else stored().
  template <class Claimed, class Stored>
  void dispatch(const char* name, Claimed&& claimed, Stored&& stored);
  // The stored field of name; 1013 when absent.
  KVL_Field* requireField(const char* name) const;
  // Takes field, and keeps it unless name is present (1015).
  void createProperty(const char* name, KVL_Field* field);
  // The stored value at offset 0, after the checks of a set or a get.
  void setValue(const char* name, const char* expectedType, const void* value, int64_t length);
  void getValue(const char* name, const char* expectedType, void* value, int64_t length);
  void getText(const char* name, const char* expectedType, char* value);

  ArrayTemplate<KVL_Field> mFields;
  const int mObjectType;
};

#endif
