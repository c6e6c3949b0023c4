/*
 * Constants that several files of the cluster layer share, kept once so that
 * they cannot drift apart. Internal to libKQCore.
 */
#ifndef CLUSTERLAYERCONSTANTS_H
#define CLUSTERLAYERCONSTANTS_H

// Transaction id of the contexts the layer makes for its own requests
// (probes, member initialisation, profile reads), which no caller started.
inline constexpr char kDummyTransactionId[] = "DummyID";

// Separates the addresses of an address list: a connection string's, a
// cluster's access nodes.
inline constexpr char kAddressSeparator = ',';

// The cloud's list position of a cluster that was never placed in one.
inline constexpr int kNotPlaced = -1;

#endif
