/*
 * KVL_Property: a field of one of the six XAM simple types, and the six
 * typed classes. The MIME type fixes the stored layout (VIM_MimeTypes.h):
 * boolean 1 byte, int and double 8 bytes in machine order, XUID the 80-byte
 * binary form, string and datetime the text and its NUL.
 *
 * Ownership and thread-safety: as KVL_Field; the owning container
 * serialises the operations on a property.
 */
#ifndef KVL_PROPERTY_H
#define KVL_PROPERTY_H

#include "KVL_Field.h"
#include "VIM_MimeTypes.h"

class KVL_Property : public KVL_Field {
public:
  // value points at the stored bytes: the binary value for boolean, int,
  // double and XUID, the text for string and datetime (null: empty).
  // The value's stored length follows from the type: see
  // VIM_Utils::validateSimpleType. A string or datetime value longer than
  // 511 characters takes 513 bytes here; the container cuts it to 512.
  // Throws VIMInvalidMimeTypeException (1006) for any other type.
  KVL_Property(const char* name, const char* mimeType, bool binding, bool readOnly, const char* value);

  int getFieldType() const override { return kPropertyField; }
};

class KVL_BoolProperty : public KVL_Property {
public:
  KVL_BoolProperty(const char* name, bool binding, bool readOnly, const char* value)
      : KVL_Property(name, kXamMimeBoolean, binding, readOnly, value) {}
};

class KVL_IntProperty : public KVL_Property {
public:
  KVL_IntProperty(const char* name, bool binding, bool readOnly, const char* value)
      : KVL_Property(name, kXamMimeInt, binding, readOnly, value) {}
};

class KVL_DoubleProperty : public KVL_Property {
public:
  KVL_DoubleProperty(const char* name, bool binding, bool readOnly, const char* value)
      : KVL_Property(name, kXamMimeDouble, binding, readOnly, value) {}
};

class KVL_XUIDProperty : public KVL_Property {
public:
  KVL_XUIDProperty(const char* name, bool binding, bool readOnly, const char* value)
      : KVL_Property(name, kXamMimeXUID, binding, readOnly, value) {}
};

// A text value: its size is the length of the text up to its NUL.
class KVL_TextProperty : public KVL_Property {
public:
  using KVL_Property::KVL_Property;

  int64_t getSize() const override;
};

class KVL_StringProperty : public KVL_TextProperty {
public:
  KVL_StringProperty(const char* name, bool binding, bool readOnly, const char* value)
      : KVL_TextProperty(name, kXamMimeString, binding, readOnly, value) {}
};

class KVL_DatetimeProperty : public KVL_TextProperty {
public:
  KVL_DatetimeProperty(const char* name, bool binding, bool readOnly, const char* value)
      : KVL_TextProperty(name, kXamMimeDatetime, binding, readOnly, value) {}
};

#endif
