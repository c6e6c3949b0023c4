/*
 * ListRotation: how far to rotate a list that processes should not all walk
 * from the same end (a cluster's access nodes, a federation's members): a
 * random one of the first kSeedPositions places, bounded by the list's
 * length. The draws come from a generator of the cluster layer's own,
 * seeded from the clock at the first draw: the C library's rand() belongs to
 * the application, whose sequence the client neither reseeds nor advances.
 *
 * Thread-safe: the generator's state is one atomic word, and threads that
 * draw at the same time get different draws.
 */
#ifndef LISTROTATION_H
#define LISTROTATION_H

class ListRotation {
public:
  // A list starts at a random one of its first this many entries.
  static constexpr int kSeedPositions = 10;

  // The places to rotate a list of count entries by: (draw mod
  // kSeedPositions) mod count; 0 for a count below 1.
  static int randomShift(int count);
};

#endif
