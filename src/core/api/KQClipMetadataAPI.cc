/*
 * Flat entry points that read and change a clip's name, creation date, description items,
 * retention period and class, event-based retention, holds and mutable attributes. Each one runs
 * its work inside KQAPIFrame. With traced, a second lambda gets the KQException to add the
 * function's trace line and, in the getters, to zero the caller's length. untraced takes no
 * handler. recorded takes a trace format and its pre-formatted arguments. The order of the checks
 * in each function decides which failure a caller sees first. Getters write into the caller's
 * buffer through deliverText, or deliverPair for name/value pairs.
 */
#include "KQClipMetadataAPI.h"

#include <string.h>

#include <string>

#include "KQAPIFrame.h"
#include "KQAPIHandles.h"
#include "KQClipIDAPI.h"
#include "KQClip.h"
#include "KQConstStringBuffer.h"
#include "KQCore.h"
#include "KQException.h"
#include "KQRetentionClassContext.h"
#include "KQStringBuffer.h"
#include "KQTimeAPI.h"

namespace {

// The description item that names a clip's retention class.
const char kRetentionClassItem[] = "retention.class";
// Options of _KQTime_MillisecondsToString: the text in whole seconds.
const int kEventTimeInSeconds = 0;
// Periods below this are neither a length nor one of the markers (-1
// without end, -2 the pool's default).
const long kLowestPeriod = -2;

// Longest hold ID, in bytes, and the separator of the hold list it may not
// contain.
const size_t kMaxHoldIdLength = 64;
// A hold ID containing this character is refused with KQInvalidNameException.
const char kHoldListSeparator = '|';

// A getter's buffer holds the empty text before the operation runs, so that a
// failing operation leaves no stale text behind.
void clearFirstByte(int size, char* buffer) {
  // A buffer of size zero has no byte to clear.
  if (size > 0) {
    buffer[0] = 0;
  }
}

// The item's value; the empty text when the clip has no such item.
void itemOrEmpty(KQClip* clip, const char* name, KQBasicStringBuffer& value) {
  // Only KQAttrNotFoundException is turned into the empty text; any other failure of GetMetaData
  // propagates.
  KQConstStringBuffer itemName(name);
  try {
    clip->GetMetaData(itemName, value);
  } catch (KQAttrNotFoundException&) {
    value.clear();
  }
}

// _KQClip_GetName and _KQClip_GetCreationDate: what names the text in the
// messages, read the clip operation.
template <class Read>
void getClipText(KQClip* clip, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type, const char* what,
                 const char* traceFormat, Read read) {
  // The clip handle is checked before the output arguments. read fills a local buffer, so the
  // caller's buffer is written only by deliverText.
  KQAPIFrame::traced(
      [&] {
        requireClip(clip);
        KQAPIFrame::requireTextOut(size, buffer, ioLen, what);
        KQStringBuffer text;
        read(text);
        KQAPIFrame::deliverText(text, size, buffer, ioLen, type);
      },
      [&](KQException& e) {
        // The handler adds the trace line first and only then zeroes the caller's length.
        e.addTrace(traceFormat, KQAPIFrame::traceArg(size), KQAPIFrame::traceArg(ioLen));
        KQAPIFrame::zeroLength(ioLen);
      });
}

// The checks of the mutable-attribute changers, all without message: null
// handles and texts are wrong references, empty texts and reserved names
// parameter errors. value is checked only when checkValue is set.
void requireMutableName(const KQClip* clip, const char* name, const char* value, bool checkValue) {
  // Passing nullptr as the text raises these checks without a message.
  KQAPIFrame::requireHandle(clip, nullptr);
  KQAPIFrame::requireHandle(name, nullptr);
  if (checkValue) {
    KQAPIFrame::requireHandle(value, nullptr);
  }
  // checkValue is tested before value[0], so the delete path, which passes a null value, never
  // dereferences it. allowHold is 0 here, so the hold name is refused for both setting and
  // deleting.
  if (name[0] == 0 || (checkValue && value[0] == 0) || !valid_mutable_attribute(name, 0)) {
    KQAPIFrame::raise<KQParameterException>(nullptr);
  }
}

// A refusal of the hold ID's content: it carries the function's trace line
// already, so that the recorded failure shows the line twice.
template <class E>
[[noreturn]] void refuseHoldId(const char* traceFormat, const char* setText, const char* idText,
                               const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  // The exception is built, given the trace line and thrown through KQThrowLogged with the
  // position of the caller of refuseHoldId.
  E failure(0);
  failure.addTrace(traceFormat, setText, idText);
  KQThrowLogged(failure, file, line);
}

}  // namespace

// ---- Name, date and description items ---------------------------------------------------

void _KQClip_GetName(KQClip* clip, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type) {
  getClipText(clip, size, buffer, ioLen, type, "name", "_KQClip_GetName(-,%s,-,%s,-)",
              [&](KQBasicStringBuffer& text) { clip->GetName(text); });
}

void _KQClip_SetName(KQClip* clip, char const* name) {
  KQAPIFrame::traced(
      [&] {
        requireClip(clip);
        // The name is checked with requireText. _KQClip_SetDescriptionAttribute instead raises
        // KQParameterException for a null text.
        KQAPIFrame::requireText(name, "Clip name buffer is NULL", "Clip name is invalid");
        KQStringBuffer text(name);
        clip->SetName(text);
      },
      [&](KQException& e) { e.addTrace("_KQClip_SetName(-,%s)", KQAPIFrame::traceArg(name)); });
}

void _KQClip_GetCreationDate(KQClip* clip, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type) {
  getClipText(clip, size, buffer, ioLen, type, "date", "_KQClip_GetCreationDate(-,%s,-,%s,-)",
              [&](KQBasicStringBuffer& text) { clip->GetCreationDate(text); });
}

int _KQClip_GetNumDescriptionAttributes(KQClip* clip) {
  return KQAPIFrame::untraced([&] {
    requireClip(clip);
    // No output buffer is involved, so the count comes straight from the clip.
    return clip->GetNumMetaData();
  });
}

void _KQClip_GetDescriptionAttributeIndex(KQClip* clip, int index, int nameSize, char* nameBuffer, int* nameLen,
                                          int valueSize, char* valueBuffer, int* valueLen, RETURN_DATA_TYPE type) {
  KQAPIFrame::traced(
      [&] {
        requireClip(clip);
        const char kNameSizeInvalid[] = "Buffer size for storing description attribute name is invalid";
        const char kValueSizeInvalid[] = "Buffer size for storing description attribute value is invalid";
        // The length pointers are checked before the values they point to, then the sizes, then
        // both buffers, then the index. Each step assumes the ones before it have passed.
        if (nameLen == nullptr) {
          KQAPIFrame::raise<KQParameterException>(
              "Unable to read buffer size for storing description attribute name - size pointer is NULL");
        }
        if (valueLen == nullptr) {
          KQAPIFrame::raise<KQParameterException>(
              "Unable to read buffer size for storing description attribute value - size pointer is NULL");
        }
        if (*nameLen < 0) {
          KQAPIFrame::raise<KQParameterException>(kNameSizeInvalid);
        }
        if (*valueLen < 0) {
          KQAPIFrame::raise<KQParameterException>(kValueSizeInvalid);
        }
        if (nameSize < 0) {
          KQAPIFrame::raise<KQParameterException>(kNameSizeInvalid);
        }
        if (valueSize < 0) {
          KQAPIFrame::raise<KQParameterException>(kValueSizeInvalid);
        }
        // Both texts as callers have always seen them: the name buffer's
        // text speaks of the value.
        if (nameBuffer == nullptr) {
          KQAPIFrame::raise<KQParameterException>("Buffer for storing description attribute value is NULL");
        }
        if (valueBuffer == nullptr) {
          KQAPIFrame::raise<KQParameterException>("Clip attribute value is NULL");
        }
        if (index < 0) {
          KQAPIFrame::raise<KQParameterException>("Clip attribute index is invalid");
        }
        KQStringBuffer name;
        KQStringBuffer value;
        // The index is checked only for being negative here; an index past the last item is left
        // to the clip's GetMetaData.
        clip->GetMetaData(index, name, value);
        KQAPIFrame::deliverPair(name, value, nameSize, nameBuffer, nameLen, valueSize, valueBuffer, valueLen, type);
      },
      [&](KQException& e) {
        KQAPIFrame::failIndexGetter(e, "_KQClip_GetDescriptionAttributeIndex(-,%s,%s,-,%s,%s,-,%s,-)", index, nameSize,
                                    nameLen, valueSize, valueLen);
      });
}

void _KQClip_GetDescriptionAttribute(KQClip* clip, char const* name, int size, char* buffer, int* ioLen,
                                     RETURN_DATA_TYPE type) {
  KQAPIFrame::traced(
      [&] {
        requireClip(clip);
        KQAPIFrame::requireText(name, "Clip attribute name is NULL", "Clip attribute name is invalid");
        KQAPIFrame::requireTextOutWithTexts(
            size, buffer, ioLen, "Unable to read buffer size for storing description attribute - size pointer is NULL",
            "Buffer size for storing description attribute value is invalid", "Clip attribute value is invalid");
        KQConstStringBuffer itemName(name);
        KQStringBuffer value;
        // Unlike the retention class getter, a missing item is not turned into the empty text; it
        // fails, and the handler zeroes the length.
        clip->GetMetaData(itemName, value);
        KQAPIFrame::deliverText(value, size, buffer, ioLen, type);
      },
      [&](KQException& e) {
        KQAPIFrame::zeroLength(ioLen);
        e.addTrace("_KQClip_GetDescriptionAttribute(-,%s,%s,-,%s,-)", KQAPIFrame::traceArg(name),
                   KQAPIFrame::traceArg(size), KQAPIFrame::traceArg(ioLen));
      });
}

void _KQClip_SetDescriptionAttribute(KQClip* clip, char const* name, char const* value) {
  KQAPIFrame::traced(
      [&] {
        requireClip(clip);
        // Null texts are parameter errors here rather than wrong references. The limit checks that
        // follow take one text for an invalid value and one for a value over the limit.
        if (name == nullptr) {
          KQAPIFrame::raise<KQParameterException>("Clip attribute name is NULL");
        }
        if (value == nullptr) {
          KQAPIFrame::raise<KQParameterException>("Clip attribute value is NULL");
        }
        KQAPIFrame::requireWithinAttribLimit(name, "Attribute name is invalid",
                                             "Attribute name is invalid. Exceeds limit");
        KQAPIFrame::requireWithinAttribLimit(value, "Attribute value is invalid",
                                             "Attribute value is invalid. Exceeds limit");
        clip->SetMetaData(name, value);
      },
      [&](KQException& e) {
        e.addTrace("_KQClip_SetDescriptionAttribute(-,%s,%s)", KQAPIFrame::traceArg(name), KQAPIFrame::traceArg(value));
      });
}

void _KQClip_RemoveDescriptionAttribute(KQClip* clip, char const* name) {
  KQAPIFrame::traced(
      [&] {
        requireClip(clip);
        KQAPIFrame::requireText(name, "Clip attribute name is NULL", "Clip attribute name is invalid");
        // Removal goes through the same SetMetaData call as setting, with a null value in place of
        // the text.
        clip->SetMetaData(name, nullptr);
      },
      [&](KQException& e) { e.addTrace("_KQClip_RemoveDescriptionAttribute(-,%s)", KQAPIFrame::traceArg(name)); });
}

// ---- Retention period and class ------------------------------------------------------------

long _KQClip_GetRetentionPeriod(KQClip* clip) {
  return KQAPIFrame::untraced([&] {
    requireClip(clip);
    return clip->GetRetentionPeriod();
  });
}

void _KQClip_SetRetentionPeriod(KQClip* clip, long period) {
  KQAPIFrame::untraced([&] {
    requireClip(clip);
    // -2 and -1 pass as markers and 0 and above as lengths; -3 and below are refused with the
    // value in the text.
    if (period < kLowestPeriod) {
      KQStringBuffer text(0, "Invalid retention period %s", KQAPIFrame::traceArg(period));
      KQAPIFrame::raise<KQParameterException>(text.toStringConst());
    }
    clip->SetRetentionPeriod(period);
  });
}

void _KQClip_SetRetentionClass(KQClip* clip, KQRetentionClass* retentionClass) {
  KQAPIFrame::untraced([&] {
    requireClip(clip);
    KQAPIFrame::requireHandle(retentionClass, "Retention class reference is NULL");
    // Each retention class call works on the one item named kRetentionClassItem.
    clip->SetRetentionClass(kRetentionClassItem, retentionClass);
  });
}

void _KQClip_UpdateRetentionClass(KQClip* clip, char const* className) {
  KQAPIFrame::untraced([&] {
    requireClip(clip);
    KQAPIFrame::requireHandle(className, "Retention class name is NULL");
    clip->UpdateRetentionClass(kRetentionClassItem, className);
  });
}

void _KQClip_RemoveRetentionClass(KQClip* clip) {
  KQAPIFrame::untraced([&] {
    requireClip(clip);
    // Removal uses the same call as _KQClip_SetRetentionClass with a null class.
    clip->SetRetentionClass(kRetentionClassItem, nullptr);
  });
}

void _KQClip_GetRetentionClassName(KQClip* clip, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type) {
  KQAPIFrame::traced(
      [&] {
        requireClip(clip);
        KQAPIFrame::requireTextOut(size, buffer, ioLen, "class name");
        // The buffer is cleared before the read, so a clip without a class ends up with the empty
        // text and a normal delivery.
        clearFirstByte(size, buffer);
        KQStringBuffer name;
        itemOrEmpty(clip, kRetentionClassItem, name);
        KQAPIFrame::deliverText(name, size, buffer, ioLen, type);
      },
      [&](KQException& e) {
        KQAPIFrame::zeroLength(ioLen);
        e.addTrace("_KQClip_GetRetentionClassName(-,%s,-,%s,-)", KQAPIFrame::traceArg(size),
                   KQAPIFrame::traceArg(ioLen));
      });
}

unsigned char _KQClip_ValidateRetentionClass(KQRetentionClassContext* context, KQClip* clip) {
  return KQAPIFrame::untraced([&]() -> unsigned char {
    // The context is checked before the clip. The item is read with GetMetaData directly, so a
    // missing item fails instead of giving 0.
    KQAPIFrame::requireHandle(context, "Retention class context reference is NULL");
    requireClip(clip);
    KQConstStringBuffer itemName(kRetentionClassItem);
    KQStringBuffer name;
    clip->GetMetaData(itemName, name);
    // A clip with an empty class name returns 0 without consulting the context.
    if (name.isEmpty()) {
      return 0;
    }
    return context->validateClassName(name.toStringConst()) ? 1 : 0;
  });
}

// ---- Event-based retention -------------------------------------------------------------------

void _KQClip_EnableEBRWithPeriod(KQClip* clip, long period) {
  KQAPIFrame::untraced([&] {
    // The event-based retention functions refuse null handles without a message and pass periods
    // and classes to the clip unchecked.
    KQAPIFrame::requireHandle(clip, nullptr);
    clip->EnableEBRWithPeriod(period);
  });
}

void _KQClip_EnableEBRWithClass(KQClip* clip, KQRetentionClass* retentionClass) {
  KQAPIFrame::untraced([&] {
    KQAPIFrame::requireHandle(clip, nullptr);
    KQAPIFrame::requireHandle(retentionClass, nullptr);
    clip->EnableEBRWithClass(retentionClass);
  });
}

void _KQClip_TriggerEBREvent(KQClip* clip) {
  KQAPIFrame::untraced([&] {
    KQAPIFrame::requireHandle(clip, nullptr);
    clip->TriggerEBREvent();
  });
}

void _KQClip_TriggerEBREventWithPeriod(KQClip* clip, long period) {
  KQAPIFrame::untraced([&] {
    KQAPIFrame::requireHandle(clip, nullptr);
    clip->TriggerEBREventWithPeriod(period);
  });
}

void _KQClip_TriggerEBREventWithClass(KQClip* clip, KQRetentionClass* retentionClass) {
  KQAPIFrame::untraced([&] {
    KQAPIFrame::requireHandle(clip, nullptr);
    KQAPIFrame::requireHandle(retentionClass, nullptr);
    clip->TriggerEBREventWithClass(retentionClass);
  });
}

unsigned char _KQClip_IsEBREnabled(KQClip* clip) {
  return KQAPIFrame::untraced([&]() -> unsigned char {
    KQAPIFrame::requireHandle(clip, nullptr);
    return clip->IsEBREnabled() ? 1 : 0;
  });
}

long _KQClip_GetEBRPeriod(KQClip* clip) {
  return KQAPIFrame::untraced([&] {
    KQAPIFrame::requireHandle(clip, nullptr);
    return clip->GetEBRPeriod();
  });
}

void _KQClip_GetEBRClassName(KQClip* clip, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type) {
  KQAPIFrame::traced(
      [&] {
        KQAPIFrame::requireHandle(clip, nullptr);
        // All three texts are null, so any failure of the output arguments is raised without a
        // message.
        KQAPIFrame::requireTextOutWithTexts(size, buffer, ioLen, nullptr, nullptr, nullptr);
        clearFirstByte(size, buffer);
        KQStringBuffer name;
        try {
          // A clip without an event class name delivers the empty text rather than failing.
          clip->GetEBRClassName(name);
        } catch (KQAttrNotFoundException&) {
          name.clear();
        }
        KQAPIFrame::deliverText(name, size, buffer, ioLen, type);
      },
      [&](KQException& e) {
        KQAPIFrame::zeroLength(ioLen);
        e.addTrace("_KQClip_GetEBRClassName(-,%s,-,%s,%s)", KQAPIFrame::traceArg(size), KQAPIFrame::traceArg(ioLen),
                   KQAPIFrame::traceArg(static_cast<int>(type)));
      });
}

void _KQClip_GetEBREventTime(KQClip* clip, int size, char* buffer, int* ioLen, RETURN_DATA_TYPE type) {
  KQAPIFrame::traced(
      [&] {
        KQAPIFrame::requireHandle(clip, nullptr);
        KQAPIFrame::requireTextOutWithTexts(size, buffer, ioLen, nullptr, nullptr, nullptr);
        // An event time of 0 is treated as no event; any other value is formatted by
        // _KQTime_MillisecondsToString, which fills the buffer and length itself.
        long eventTime = clip->GetEBREventTime();
        if (eventTime != 0) {
          _KQTime_MillisecondsToString(eventTime, size, buffer, ioLen, type, kEventTimeInSeconds);
          return;
        }
        // The empty text is reported with length 1, which counts the terminator.
        clearFirstByte(size, buffer);
        *ioLen = 1;
      },
      [&](KQException& e) {
        e.addTrace("__KQClip_GetEBREventTime(-,%s,-,%s,-)", KQAPIFrame::traceArg(size), KQAPIFrame::traceArg(ioLen));
        KQAPIFrame::zeroLength(ioLen);
      });
}

// ---- Holds and mutable attributes ------------------------------------------------------------

unsigned char _KQClip_GetRetentionHold(KQClip* clip) {
  return KQAPIFrame::untraced([&]() -> unsigned char {
    KQAPIFrame::requireHandle(clip, nullptr);
    return clip->GetRetentionHold() ? 1 : 0;
  });
}

void _KQClip_SetRetentionHold(KQClip* clip, unsigned char set, char const* holdId) {
  static const char kTrace[] = "_KQClip_SetRetentionHold(-,%s,%s)";
  // Copied at once: the conversion ring is reused by the work.
  const std::string setText = KQAPIFrame::traceArg(set);
  const std::string idText = KQAPIFrame::traceArg(holdId);
  KQAPIFrame::recorded(
      kTrace,
      [&] {
        KQAPIFrame::requireHandle(clip, nullptr);
        KQAPIFrame::requireHandle(holdId, nullptr);
        // Checks run as null, empty, separator, length. An overlong ID that also contains the
        // separator is therefore refused as an invalid name.
        if (holdId[0] == 0) {
          KQAPIFrame::raise<KQParameterException>(nullptr);
        }
        if (strchr(holdId, kHoldListSeparator) != nullptr) {
          refuseHoldId<KQInvalidNameException>(kTrace, setText.c_str(), idText.c_str());
        }
        // Example: a 64-byte ID passes and a 65-byte ID is refused.
        if (strlen(holdId) > kMaxHoldIdLength) {
          refuseHoldId<KQParameterException>(kTrace, setText.c_str(), idText.c_str());
        }
        clip->SetRetentionHold(set, holdId);
      },
      setText.c_str(), idText.c_str());
}

void _KQClip_SetMutableAttribute(KQClip* clip, char const* name, char const* value) {
  const std::string nameText = KQAPIFrame::traceArg(name);
  const std::string valueText = KQAPIFrame::traceArg(value);
  KQAPIFrame::recorded(
      "_KQClip_SetMutableAttribute(-,%s,%s)",
      [&] {
        // Both name and value must be non-null and non-empty, and the name must not fall under the
        // reserved retention prefix.
        requireMutableName(clip, name, value, true);
        clip->SetMutableAttribute(name, value);
      },
      nameText.c_str(), valueText.c_str());
}

void _KQClip_DeleteMutableAttribute(KQClip* clip, char const* name) {
  const std::string nameText = KQAPIFrame::traceArg(name);
  KQAPIFrame::recorded(
      "_KQClip_DeleteMutableAttribute(-,%s)",
      [&] {
        requireMutableName(clip, name, nullptr, false);
        clip->DeleteMutableAttribute(name);
      },
      nameText.c_str());
}

void _KQClip_GetMutableAttribute(KQClip* clip, char const* name, int size, char* buffer, int* ioLen,
                                 RETURN_DATA_TYPE type) {
  KQAPIFrame::traced(
      [&] {
        requireClip(clip);
        KQAPIFrame::requireHandle(name, "Name reference is NULL");
        // allowHold is 1 here, so the hold name may be read even though it cannot be set or
        // deleted through the two functions above.
        if (!valid_mutable_attribute(name, 1)) {
          KQAPIFrame::raise<KQParameterException>(nullptr);
        }
        KQAPIFrame::requireTextOut(size, buffer, ioLen, "value");
        KQStringBuffer value;
        clip->GetMutableAttribute(name, value);
        KQAPIFrame::deliverText(value, size, buffer, ioLen, type);
      },
      [&](KQException& e) {
        e.addTrace("_KQClip_GetMutableAttribute(-,%s,%s,-,%s,-)", KQAPIFrame::traceArg(name),
                   KQAPIFrame::traceArg(size), KQAPIFrame::traceArg(ioLen));
        KQAPIFrame::zeroLength(ioLen);
      });
}
