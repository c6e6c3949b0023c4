#include "KVL_KeyAssociation.h"

#include "VIM_Exceptions.h"

// Placeholder bodies: replaced by the alias clips' own code.
const char KVL_KeyAssociation::sGDFTemplate[] = "";
const char KVL_KeyAssociation::sAssociationTableName[] = "Alien_XUID_Mapping";
const char KVL_KeyAssociation::sAssociationMMetaFieldXUIDPrefix[] = "xam.alias.xuid";
const char KVL_KeyAssociation::sAssociationMMetaFieldClipIDPrefix[] = "xam.alias.clipid";

void KVL_KeyAssociation::createAlias(KVL_XSystem*, const char*, const char*) { throw VIMNotSupportedException(); }
void KVL_KeyAssociation::getAliasedValue(KVL_XSystem*, const char*, char*, int*, char (*)[kAliasClipIDSize]) {
  throw VIMXSetInaccessibleException();
}
void KVL_KeyAssociation::deleteAliases(KVL_XSystem*, const char*) {}
KQStream* KVL_KeyAssociation::buildAliasClipStreamFromKey(KVL_XSystem*, const char*, const char*,
                                                          char (&)[kAliasClipIDSize], char*, int*) {
  throw VIMNotSupportedException();
}
int KVL_KeyAssociation::getNumOfExistingAssociations(KQClip*) { return 0; }
int KVL_KeyAssociation::getNumOfExistingAssociations(KVL_XSystem*, char*) { return 0; }
void KVL_KeyAssociation::getWritePoolID(KVL_XSystem*, char (&poolID)[kValueSize]) { poolID[0] = '\0'; }
void KVL_KeyAssociation::getReadPoolIDs(KVL_XSystem*, KVL_SmartStringArray&) {}
void KVL_KeyAssociation::getDeletePoolIDs(KVL_XSystem*, KVL_SmartStringArray&) {}
