/*
 * The records the export and import package streams keep of what they
 * describe: one KVL_Field_Description_t per field (the export keeps one per
 * XStream it met during the property walk; the import one per property and
 * XStream of a package) and one KVL_Policy_Struct per policy field.
 *
 * Thread-safety: plain values; owned and used by one stream.
 */
#ifndef KVL_XOPRECORDS_H
#define KVL_XOPRECORDS_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "KQTag.h"

struct KVL_Field_Description_t {
  bool readOnly = false;
  bool binding = false;
  std::string type;
  std::string name;
  // Bytes of an XStream; a property's value length.
  int64_t length = 0;
  // Import: the include's reference after "cid:".
  std::string contentId;
  // The field's place in the exported XSet's walk; -1 when not known.
  int64_t seqNo = -1;
  // Import: the package says the XStream's bytes were embedded.
  bool embedded = false;
  // Import: a property's value text.
  std::string value;
  // Import: the blob annotations of an XStream, in order.
  std::vector<VClip_Blob_Info_t> blobs;
  bool imported = false;
};

struct KVL_Policy_Struct {
  bool readOnly = false;
  bool binding = false;
  std::string type;
  // The XSet's policy field, for example ".xset.retention.base.duration.policy".
  std::string name;
  int64_t length = 0;
  // Import: what the importing system calls the policy.
  std::string localValue;
  // Import: 0 for a policy, 1 for a property inside one.
  int64_t level = 0;
  // The policy's name, the policy field's value.
  std::string value;
  // Import: the properties inside the policy element.
  std::vector<std::unique_ptr<KVL_Policy_Struct>> properties;
  // Import: the importing system knows the policy.
  bool matched = false;
};

#endif
