// The directories of a directory store and of what it is kept in: made
// durable as they are made, synced, listed. Every call passes through the
// store's seam (StoreSystem.h). Internal to the test cluster.
// Thread-safety: functions only.
#pragma once

#include <string>
#include <vector>

#include "testcluster/Store.h"

namespace testcluster {

// A StoreError of `what` and the reason errno gives.
StoreError storeError(const std::string& what);

// Makes `path` unless it is there, and every missing directory above it
// (mode 0700), each synced into its parent as it is made, so that none of
// them, nor what is later kept in them, is lost with a power cut. True when
// it made `path`. Throws StoreError when one cannot be made or synced, or
// is no directory.
bool makeDirectories(const std::string& path);
// Makes `path` (mode 0700) unless it is there, without syncing its parent;
// true when it made it. Throws as makeDirectories.
bool makeDirectory(const std::string& path);
// Makes the entries made, renamed and removed in the directory durable.
void syncDirectory(const std::string& path);
// The names in the directory but "." and "..", unsorted.
std::vector<std::string> directoryEntries(const std::string& path);

}  // namespace testcluster
