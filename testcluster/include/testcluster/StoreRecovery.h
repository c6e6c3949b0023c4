// What a cluster does as it opens a store in a directory that a process
// may have left in the middle of a change. Each change puts its object in
// place before it indexes it and removes it before it marks it deleted
// (Store.h), so what it left half done is finished here from what the
// objects show:
// - a stored descriptor whose clip the index lacks or holds as deleted is
//   indexed from its bytes, as its export would have, created when the
//   descriptor was written: its retention is enforced as if nothing
//   happened (the changeable items of an export the client never saw
//   acknowledged are lost with it);
// - a clip the index holds as live whose descriptor is gone is marked
//   deleted, now.
// A consistent store is left as it is.
// Thread-safety: as the store's; meant to run before the cluster answers.
#pragma once

namespace testcluster {

class ClusterEngine;

// Throws StoreError when the objects or the index cannot be read or changed.
void recoverClipIndex(ClusterEngine& cluster);
// For an index written before it recorded the data embedded in each
// descriptor, or used by such a version since (ClipIndex::
// lacksEmbeddedRecords): reads the descriptor of each live clip that has no
// data recorded, once, and records its data, so that a re-written clip's
// earlier data is found without reading the store. Nothing otherwise.
// Throws as recoverClipIndex.
void recordEmbeddedData(ClusterEngine& cluster);

}  // namespace testcluster
