/*
 * Stress tests for collecting KVL_IndirectionObject chains when closes and count changes race.
 * Each of the kRaceRounds rounds builds a fresh tree of fake targets: an XSystem, one XSet and
 * four XStreams, all sharing one ledger. It runs a prepare step on the test thread. It then
 * releases the round's actions together, each on a thread of its own, under a hang limit, and runs
 * a finish step. Every round must end with each label destroyed exactly once and every indirection
 * expired.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FakeIndirectionTarget.h"
#include "KVL_IndirectionObject.h"
#include "ThreadWaits.h"

namespace {

// Rounds per case: each round is one chance for the threads to interleave
// badly; enough to meet a lost or doubled collection within a run.
const int kRaceRounds = 200;
// Four XStreams give four children that race to be the last one out of their XSet.
const int kXStreamsPerXSet = 4;

// Runs every action on a thread of its own, all released at once, and waits
// for them all.
void runTogether(const std::vector<std::function<void()>>& actions) {
  std::promise<void> go;
  // Each thread gets its own copy of the shared future. All of them block until set_value, which
  // runs only after every thread has been created.
  std::shared_future<void> started = go.get_future().share();
  std::vector<std::thread> threads;
  for (const auto& action : actions) {
    threads.emplace_back([started, action] {
      started.wait();
      action();
    });
  }
  go.set_value();
  for (std::thread& thread : threads) thread.join();
}

// An XSystem with one XSet and its XStreams; owned by shared_ptr so that a
// round abandoned by a hang check stays valid.
struct RaceRound {
  FakeTargetLedger ledger;
  FakeIndirectionTarget* system;
  FakeIndirectionTarget* xset;
  std::vector<FakeIndirectionTarget*> xstreams;
  // Weak pointers watch the indirections without keeping them alive, so their expiry can be
  // checked at the end of a round.
  std::vector<std::weak_ptr<KVL_IndirectionObject>> indirections;

  RaceRound() {
    system = FakeIndirectionTarget::open(FakeIndirectionTarget::kXSystem, "xsystem", nullptr, ledger);
    xset = FakeIndirectionTarget::open(FakeIndirectionTarget::kXSet, "xset", system->indirection(), ledger);
    for (int i = 0; i < kXStreamsPerXSet; ++i) {
      xstreams.push_back(FakeIndirectionTarget::open(FakeIndirectionTarget::kXStream, "xstream" + std::to_string(i),
                                                     xset->indirection(), ledger));
    }
    indirections = {system->indirection(), xset->indirection()};
    for (FakeIndirectionTarget* xstream : xstreams) indirections.push_back(xstream->indirection());
  }

  // Sorted because the order of destruction depends on which thread happened to finish last.
  std::vector<std::string> sortedDestroyed() const {
    std::vector<std::string> labels = ledger.destroyed();
    std::sort(labels.begin(), labels.end());
    return labels;
  }
  static std::vector<std::string> everyLabel() {
    std::vector<std::string> labels = {"xset", "xsystem"};
    for (int i = 0; i < kXStreamsPerXSet; ++i) labels.push_back("xstream" + std::to_string(i));
    std::sort(labels.begin(), labels.end());
    return labels;
  }
  bool everyIndirectionGone() const {
    return std::all_of(indirections.begin(), indirections.end(),
                       [](const std::weak_ptr<KVL_IndirectionObject>& i) { return i.expired(); });
  }
};

// Each round's closes run on threads of their own; a deadlock fails the test
// instead of hanging the run.
void runRaceRounds(const std::function<void(const std::shared_ptr<RaceRound>&)>& prepare,
                   const std::function<std::vector<std::function<void()>>(const std::shared_ptr<RaceRound>&)>& actions,
                   const std::function<void(const std::shared_ptr<RaceRound>&)>& finish) {
  for (int round = 0; round < kRaceRounds; ++round) {
    auto state = std::make_shared<RaceRound>();
    prepare(state);
    // An ASSERT ends the test at the first round that hangs, so no later round runs beside a stuck
    // one.
    ASSERT_TRUE(testsupport::finishesWithin(testsupport::kHangLimit, [state, actions] { runTogether(actions(state)); }))
        << "round " << round;
    finish(state);
    // Comparing with the sorted full label list fails on a missing label and also on a repeated
    // one, which would make the list longer.
    ASSERT_EQ(RaceRound::everyLabel(), state->sortedDestroyed()) << "round " << round;
    ASSERT_TRUE(state->everyIndirectionGone()) << "round " << round;
  }
}

std::vector<std::function<void()>> indirectionXStreamCloses(const std::shared_ptr<RaceRound>& state) {
  std::vector<std::function<void()>> closes;
  for (FakeIndirectionTarget* xstream : state->xstreams) {
    closes.push_back([xstream] { xstream->close(); });
  }
  return closes;
}

TEST(IndirectionObjectThreadsTest, ChildrenOfAClosedParentClosingTogetherFreeItExactlyOnce) {
  // The prepare step marks the XSet while its four XStreams are still open. The four closes then
  // race to drop the last child, and the XSet must be collected once. After that the XSystem has
  // nothing left open.
  runRaceRounds(
      [](const std::shared_ptr<RaceRound>& state) {
        state->xset->abandon();
        state->xset->close();
      },
      indirectionXStreamCloses,
      [](const std::shared_ptr<RaceRound>& state) {
        ASSERT_EQ(0, state->system->indirection()->getOpenInstanceCountForDeallocation());
        state->system->close();
      });
}

TEST(IndirectionObjectThreadsTest, ChildrenClosingWhileTheirParentsAreAbandonedAndClosedFreeEachExactlyOnce) {
  // Six threads race here: four XStream closes, plus an abandon-then-close of the XSet and another
  // of the XSystem.
  runRaceRounds(
      [](const std::shared_ptr<RaceRound>&) {},
      [](const std::shared_ptr<RaceRound>& state) {
        std::vector<std::function<void()>> actions = indirectionXStreamCloses(state);
        FakeIndirectionTarget* xset = state->xset;
        FakeIndirectionTarget* system = state->system;
        actions.push_back([xset] {
          xset->abandon();
          xset->close();
        });
        actions.push_back([system] {
          system->abandon();
          system->close();
        });
        return actions;
      },
      [](const std::shared_ptr<RaceRound>&) {});
}

TEST(IndirectionObjectThreadsTest, AsynchronousOperationsEndingWhileTheirTargetClosesFreeItExactlyOnce) {
  runRaceRounds(
      [](const std::shared_ptr<RaceRound>& state) {
        // Once the XStreams are closed, four XAsync counts are the only thing keeping the XSet.
        // The four removals race the XSet's close.
        for (FakeIndirectionTarget* xstream : state->xstreams) xstream->close();
        for (int i = 0; i < kXStreamsPerXSet; ++i) state->xset->indirection()->addXAsyncInstance();
      },
      [](const std::shared_ptr<RaceRound>& state) {
        std::vector<std::function<void()>> actions;
        // Each lambda gets a copy of the shared_ptr, which keeps the indirection alive for
        // removals that run after the XSet has been freed.
        std::shared_ptr<KVL_IndirectionObject> target = state->xset->indirection();
        for (int i = 0; i < kXStreamsPerXSet; ++i) {
          actions.push_back([target] { target->removeXAsyncInstance(); });
        }
        FakeIndirectionTarget* xset = state->xset;
        actions.push_back([xset] { xset->close(); });
        return actions;
      },
      [](const std::shared_ptr<RaceRound>& state) { state->system->close(); });
}

}  // namespace
