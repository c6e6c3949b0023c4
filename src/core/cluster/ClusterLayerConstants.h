/*
 * Constants that several files of the cluster layer share, kept once so that
 * they cannot drift apart. Internal to libKQCore.
 */
#ifndef CLUSTERLAYERCONSTANTS_H
#define CLUSTERLAYERCONSTANTS_H

// Transaction id of the contexts the layer makes for its own requests
// (probes, member initialisation, profile reads), which no caller started.
inline constexpr char kDummyTransactionId[] = "DummyID";

// The cloud's list position of a cluster that was never placed in one.
inline constexpr int kNotPlaced = -1;

#endif
