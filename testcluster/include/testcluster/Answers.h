// The answers an emulated cluster gives of its own accord, installed from one
// place so that kq_testcluster and the embedded cluster of the local-cluster
// emulation library (platform/qdn) answer alike. The issues that build each
// transaction add its answer here (ClusterEngine::handle, most specific
// first); a request no answer covers gets status 0 in its own family, with
// its transaction id echoed (probes also their op code and the cluster id).
// TestCluster installs none: tests script what they need.
// Thread-safety: as ClusterEngine::handle, thread-safe.
#pragma once

namespace testcluster {

class ClusterEngine;

void installAnswers(ClusterEngine& engine);

}  // namespace testcluster
