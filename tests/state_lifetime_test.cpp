// Steppers that outlive their script_state, states destroyed from inside a host operation, and
// moved states.

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "kataribe/runtime.h"
#include "recording_host.h"

namespace kataribe::testing {
namespace {

using strings = std::vector<std::string>;

// A host and a state over it, both on the heap so that a test can destroy either.
struct heap_host {
  heap_host()
      : host(std::make_unique<recording_host>()),
        state(std::make_unique<script_state>(KATARIBE_FIXTURES_DIR)) {
    state->bind(*host, *host);
    state->load("persist_first");
  }
  // Declared before `state`, so it is destroyed after it: a state that is still alive when the
  // test ends goes before the host it is bound to.
  std::unique_ptr<recording_host> host;
  std::unique_ptr<script_state> state;
};

TEST(state_lifetime, a_stepper_that_outlives_its_state_answers_false_and_reaches_no_host) {
  heap_host h;
  stepper step = h.state->call("start_battle");
  h.state.reset();
  h.host.reset();  // a stepper that still reached the host would now use freed memory
  EXPECT_FALSE(step());
  EXPECT_FALSE(step());

  stepper moved = std::move(step);
  EXPECT_FALSE(step());  // NOLINT(bugprone-use-after-move): a moved-from stepper answers false
  EXPECT_FALSE(moved());
}

TEST(state_lifetime, a_state_destroyed_inside_a_host_operation_is_never_reached_again) {
  {
    SCOPED_TRACE("during a stepper call");
    heap_host h;
    stepper step = h.state->call("start_battle");
    // The hook runs while step() is still on the call stack, so the state goes away beneath the
    // script that is running in it.
    h.host->on_call = [&](const std::string& call) {
      if (call == "destroy") h.state.reset();
    };
    h.host->is_suspended = false;
    // Empties the record of what the entry call did, so that the next take() shows only what
    // step() caused.
    h.host->take();
    EXPECT_FALSE(step());  // the continuation after `destroy` fails the script
    EXPECT_EQ(h.host->take(), (strings{"suspended", "destroy"}));
    EXPECT_FALSE(step());
    EXPECT_EQ(h.host->take(), strings{});
  }
  {
    SCOPED_TRACE("during the entry call of a body that never pauses");
    heap_host h;
    h.host->skipping = true;
    h.host->on_call = [&](const std::string& call) {
      if (call == "destroy") h.state.reset();
    };
    // The hook has to be in place before this call. With skipping on, the body reaches `destroy`
    // without a pause, so the state is gone before call() has returned a stepper.
    stepper step = h.state->call("start_battle");
    EXPECT_EQ(h.host->take(), (strings{"create 1", "is_skipping", "destroy"}));
    EXPECT_FALSE(step());
    EXPECT_EQ(h.host->take(), strings{});
  }
}

TEST(state_lifetime, a_moved_state_keeps_its_steppers_and_the_moved_from_one_refuses) {
  heap_host h;
  recording_host& host = *h.host;
  // Names the heap object itself, which the move below empties but does not destroy, so the
  // reference can still be used for the refusals and the assignment back.
  script_state& first = *h.state;
  stepper step = first.call("start_battle");

  script_state second(std::move(first));
  host.is_suspended = false;
  host.take();
  EXPECT_TRUE(step());
  // The final "start_battle" is the continuation after `destroy`. It reaches the host only if the
  // stepper, made through `first`, now runs on the state held by `second`.
  EXPECT_EQ(host.take(), (strings{"suspended", "destroy", "start_battle"}));
  EXPECT_TRUE(second.has_entry("win"));

  // One row for each operation that a moved-from state must refuse by throwing `error`. An
  // operation missing from this table is not tested for it, so a new one on script_state needs a
  // row here.
  const std::pair<const char*, std::function<void(script_state&)>> uses[] = {
      {"load", [](script_state& s) { s.load("persist_first"); }},
      {"call", [](script_state& s) { s.call("win"); }},
      {"has_entry", [](script_state& s) { s.has_entry("win"); }},
      {"exec", [](script_state& s) { s.exec("x = 1"); }},
      {"bind", [&](script_state& s) { s.bind(host, host); }},
      {"failure", [](script_state& s) { s.failure(); }},
      {"position", [](script_state& s) { s.position(); }},
      {"memory", [](script_state& s) { s.memory(); }},
      {"scripts_root", [](script_state& s) { s.scripts_root(); }},
  };
  for (const auto& [name, use] : uses) {
    SCOPED_TRACE(name);
    EXPECT_THROW(use(first), error);  // NOLINT(bugprone-use-after-move)
  }
  // `bind` was among the uses and was handed a live host, yet none of the refused operations may
  // have called it.
  EXPECT_EQ(host.take(), strings{});

  first = std::move(second);  // a moved-from state takes another
  EXPECT_TRUE(first.has_entry("win"));
}

TEST(state_lifetime, assigning_over_a_state_closes_it) {
  heap_host h;
  stepper old_step = h.state->call("start_battle");
  *h.state = script_state(KATARIBE_FIXTURES_DIR);
  h.host->is_suspended = false;
  h.host->take();
  EXPECT_FALSE(old_step());
  EXPECT_EQ(h.host->take(), strings{});
  // The state assigned in has loaded nothing, so an entry found here would be a remnant of the old
  // one.
  EXPECT_FALSE(h.state->has_entry("start_battle"));
}

}  // namespace
}  // namespace kataribe::testing
