// The alias clip of a key as the tests expect it, written out here apart
// from the code under test: its descriptor for a pool id (the fixed
// template, 22 lines ended by LF, the pool lines only for a named pool), the
// 53-character id derived from the descriptor's content address, and a
// clip of that kind planted through the call layer.
#ifndef ALIASDESCRIPTOR_H
#define ALIASDESCRIPTOR_H

#include <map>
#include <string>
#include <vector>

#include "KQAPI_Access.h"
#include "KQClipIDAPI.h"
#include "StKQHandle.h"
#include "testcluster/ClipChangeableItems.h"
#include "testcluster/ClusterEngine.h"
#include "testcluster/Digest.h"

inline std::string expectedAliasDescriptor(const std::string& poolID, const std::string& key) {
  const std::string poolLines = poolID.empty() ? std::string()
                                               : "<meta name=\"creation.poolid\" value=\"" + poolID +
                                                     "\"/>\n"
                                                     "<meta name=\"modification.poolid\" value=\"" +
                                                     poolID + "\"/>\n";
  return "<?xml version='1.0' encoding='UTF-8' standalone='no'?>\n"
         "<vcml version=\"3.0\">\n"
         "<vclipdescription>\n"
         "<meta name=\"retention.period\" value=\"0\"/>\n"
         "<meta name=\"type\" value=\"xam.alias\"/>\n"
         "<meta name=\"name\" value=\"KVL Alien XUID Mapping Clip\"/>\n"
         "<meta name=\"creation.date\" value=\"2007.08.29 16:16:43 GMT\"/>\n"
         "<meta name=\"modification.date\" value=\"2007.08.29 16:16:43 GMT\"/>\n" +
         poolLines +
         "<meta name=\"numfiles\" value=\"0\"/>\n"
         "<meta name=\"totalsize\" value=\"0\"/>\n"
         "<meta name=\"refid\" value=\"DSNNRN7A94HA09O9V3RD75MPM0\"/>\n"
         "<meta name=\"prev.clip\" value=\"\"/>\n"
         "<meta name=\"clip.naming.scheme\" value=\"MD5\"/>\n"
         "<meta name=\"numtags\" value=\"1\"/>\n"
         "<meta name=\"sdk.version\" value=\"4.0.000\"/>\n"
         "</vclipdescription>\n"
         "<vclipcontents>\n"
         "<AssociationTable name=\"Alien_XUID_Mapping\">\n"
         "<Association key=\"" +
         key +
         "\"/>\n"
         "</AssociationTable>\n"
         "</vclipcontents>\n"
         "</vcml>\n";
}

// The address, "G4", its characters 0 to 8, "3", its character 12, and its
// characters 14 to 26: the kind letter (character 13) is not repeated.
inline std::string expectedAliasID(const std::string& descriptor) {
  const std::string a = testcluster::contentAddress(descriptor, testcluster::kClipKind);
  return a + "G4" + a.substr(0, 9) + "3" + a.substr(12, 1) + a.substr(14, 13);
}

// The clip's mutable items as the cluster keeps them, without their time
// stamps.
inline std::map<std::string, std::string> storedAliasItems(testcluster::ClusterEngine& engine, const std::string& id) {
  std::map<std::string, std::string> items;
  const std::string stamp = testcluster::kStampSuffix;
  for (const auto& [name, value] : testcluster::changeableItems(engine, id)) {
    if (name.size() < stamp.size() || name.compare(name.size() - stamp.size(), stamp.size(), stamp) != 0) {
      items[name] = value;
    }
  }
  return items;
}

// Writes the alias clip of key for poolID with the items given (name ->
// value) on pool, raw-opened under its id; the id written.
inline std::string plantAliasClip(KQPool* pool, const std::string& poolID, const std::string& key,
                                  const std::map<std::string, std::string>& items) {
  const std::string descriptor = expectedAliasDescriptor(poolID, key);
  std::vector<char> bytes(descriptor.begin(), descriptor.end());
  KQBasicGenericStream* stream = KQAPI_Access::KQStream_CreateBufferForInput(bytes.data(), bytes.size());
  char written[kContentAddressTextSize] = {};
  try {
    StKQClip clip(KQAPI_Access::KQClip_RawOpen(pool, expectedAliasID(descriptor).c_str(), stream));
    for (const auto& [name, value] : items) {
      KQAPI_Access::KQClip_SetMutableAttribute(clip.get(), name.c_str(), value.c_str());
    }
    KQAPI_Access::KQClip_Write(clip.get(), written, 1);
  } catch (...) {
    KQAPI_Access::KQStream_Close(stream);
    throw;
  }
  KQAPI_Access::KQStream_Close(stream);
  return written;
}

#endif
