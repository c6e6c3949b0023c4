/*
 * KVL_KeyAssociation: alias clips, which let an XSet imported under a
 * foreign XUID be opened and deleted by that XUID after it was committed
 * here under an XUID of this system.
 *
 * An alias clip's descriptor is a fixed template filled with the pool lines,
 * the table name and the key (the foreign XUID text) only, so its id is
 * computed from the key without any index: the clip is written with a raw
 * write that keeps that id. Its mutable attributes hold the associations,
 * "xam.alias.xuid"+suffix → key and "xam.alias.clipid"+suffix → the XUID
 * text that stands for the key now (suffix "" for the first, then "1",
 * "2", ...).
 *
 * The read and delete pools are the cluster's capabilities "read"/"pools"
 * and "delete"/"pools" (comma-separated, "default" naming the default pool;
 * a cluster without a list offers the default pool alone); the write pool
 * is the one the pool's cloud writes to, the default pool when that cannot
 * be told. A lookup answers the newest association of the key.
 *
 * Static operations only; no instances. Failures arrive as VIM exceptions
 * (core failures converted by the call layer).
 *
 * Thread-safety: thread-safe; each call works on its own buffers. Creating
 * an alias is serialised per alias clip inside the process by one of a few
 * leaf locks chosen by the alias id, held across the cluster traffic of that
 * one alias clip (exists, open, count, write) and never together with
 * another lock of ours, so that two threads adding to one alias clip lose
 * nothing. Lock order: a caller may hold an XSet's container and commit
 * mutexes; the alias lock is taken last, and nothing done under it takes
 * another lock of ours. Across processes the write asks the cluster to
 * verify the alias clip's mutable items, and a refusal is read again and
 * retried a few times.
 */
#ifndef KVL_KEY_ASSOCIATION_H
#define KVL_KEY_ASSOCIATION_H

#include "KVL_SmartStringArray.h"

class KQBasicGenericStream;
class KQClip;
class KVL_XSystem;

class KVL_KeyAssociation {
public:
  KVL_KeyAssociation() = delete;

  static const char sGDFTemplate[];
  static const int sGDFTemplateLen = 775;
  static const int sMAX_BUFFER = 16384;
  static const char sAssociationTableName[];              // "Alien_XUID_Mapping"
  static const char sAssociationMMetaFieldXUIDPrefix[];   // "xam.alias.xuid"
  static const char sAssociationMMetaFieldClipIDPrefix[]; // "xam.alias.clipid"
  // An alias clip id: 53 characters and a NUL, in a clip id buffer.
  static const int kAliasClipIDSize = 65;
  // Pool ids and stored keys are read into buffers of this size.
  static const int kValueSize = 512;
  // The associations one alias clip holds at most: the count walk stops
  // here, and a creation on a clip holding this many is refused (1033). It
  // is no larger because the client's handling of a clip's mutable items
  // grows with the square of their number (two items per association).
  static const int kMaxAssociations = 1024;

  // Adds key -> value to the write pool's alias clip of key, made when it
  // does not exist yet; nothing is written when it is the clip's newest
  // association already. 1033 when the clip holds kMaxAssociations. 1003,
  // before any cluster traffic, for a null key or value, or one of
  // kValueSize characters or more (no lookup could find it).
  static void createAlias(KVL_XSystem* xsystem, const char* key, const char* value);
  // The value of the newest association of key over the read pools, into
  // value (at most *valueLen bytes, which must be 1..kValueSize); the alias
  // clip's id into aliasClipID when given. 1030 when no pool holds one.
  static void getAliasedValue(KVL_XSystem* xsystem, const char* key, char* value, int* valueLen,
                              char (*aliasClipID)[kAliasClipIDSize]);
  // Deletes key's alias clip in every delete pool. A pool without one is
  // skipped; every pool is tried, and the first other failure is raised
  // after the last.
  static void deleteAliases(KVL_XSystem* xsystem, const char* key);
  // Fills the template for key and poolID and computes the alias clip id.
  // With a buffer: the filled descriptor is written there (*length is the
  // limit on entry and the count on return) and an input stream over it is
  // returned, which the caller closes before the buffer goes. Without one:
  // null (the id only).
  static KQBasicGenericStream* buildAliasClipStreamFromKey(KVL_XSystem* xsystem, const char* key, const char* poolID,
                                                           char (&aliasClipID)[kAliasClipIDSize], char* buffer,
                                                           int* length);
  // The run of non-empty keys from the first association on, counted up to
  // kMaxAssociations (logged when reached); a read failure ends the run.
  static int getNumOfExistingAssociations(KQClip* clip);
  // Opens, counts, closes; 0 on any failure.
  static int getNumOfExistingAssociations(KVL_XSystem* xsystem, char* clipID);
  static void getWritePoolID(KVL_XSystem* xsystem, char (&poolID)[kValueSize]);
  static void getReadPoolIDs(KVL_XSystem* xsystem, KVL_SmartStringArray& poolIDs);
  static void getDeletePoolIDs(KVL_XSystem* xsystem, KVL_SmartStringArray& poolIDs);
};

#endif
