// A C++ host bound as `dialog` and `scene`: typed calls, exceptions at the boundary, and hosts that
// call back into the state.

#include <stdexcept>

#include <gtest/gtest.h>

#include "kataribe/runtime.h"
#include "recording_host.h"

namespace kataribe::testing {
namespace {

using strings = std::vector<std::string>;

class host_binding : public ::testing::Test {
 protected:
  host_binding() : state(KATARIBE_FIXTURES_DIR) {
    state.bind(host, host);
    state.load("persist_first");
  }
  // Steps until the script has ended, lifting the suspension as a player who advances would.
  void play(stepper& step) {
    for (int i = 0; i < 100; ++i) {
      host.is_suspended = false;
      if (!step()) return;
    }
    FAIL() << "script did not end";
  }

  recording_host host;
  script_state state;
};

TEST_F(host_binding, a_judge_entry_reaches_the_host_typed) {
  host.selected = "2";
  stepper step = state.call("judge");
  play(step);
  EXPECT_EQ(host.take(),
            (strings{"create 1", "set_question G|Q|1:a|2:b", "suspend", "suspended", "is_skipping",
                     "get_selected_id", "is_skipping", "get_selected_id",
                     "set_content G|hero2350|1|first judge 2|0", "suspend", "suspended", "destroy",
                     "after_judge", "suspended"}));
}

TEST_F(host_binding, no_selected_id_shows_no_reply_line) {
  host.selected = std::nullopt;
  stepper step = state.call("judge");
  play(step);
  for (const std::string& call : host.take()) EXPECT_EQ(call.find("set_content"), std::string::npos);
}

TEST_F(host_binding, an_exception_in_a_host_method_fails_the_script) {
  host.on_call = [](const std::string& call) {
    if (call == "destroy") throw std::runtime_error("presenter lost");
  };
  stepper step = state.call("start_battle");
  host.is_suspended = false;
  EXPECT_FALSE(step());
  EXPECT_EQ(state.failure(), "presenter lost");
  EXPECT_EQ(host.log.back(), "destroy");
  host.on_call = nullptr;
  EXPECT_FALSE(step());
}

TEST_F(host_binding, an_exception_in_suspended_reaches_the_stepper_caller) {
  stepper step = state.call("start_battle");
  host.on_call = [](const std::string& call) {
    if (call == "suspended") throw std::runtime_error("controller lost");
  };
  EXPECT_THROW(
      {
        try {
          step();
        } catch (const error& e) {
          EXPECT_STREQ(e.what(), "controller lost");
          throw;
        }
      },
      error);
  host.on_call = nullptr;
  host.is_suspended = false;
  host.take();
  EXPECT_TRUE(step());  // the script was not touched
  EXPECT_EQ(host.take(), (strings{"suspended", "destroy", "start_battle"}));
}

TEST_F(host_binding, a_continuation_may_call_the_next_entry) {
  std::optional<stepper> inner;
  host.on_call = [&](const std::string& call) {
    if (call == "start_battle") inner.emplace(state.call("zone_02"));
  };
  stepper step = state.call("start_battle");
  host.is_suspended = false;
  EXPECT_TRUE(step());
  EXPECT_EQ(host.log.back(), "suspend");
  EXPECT_EQ(host.log[host.log.size() - 2], "set_content A||0|first zone_02|");
  host.on_call = nullptr;
  host.is_suspended = false;
  EXPECT_TRUE((*inner)());
  EXPECT_EQ(host.log.back(), "resume");
  host.is_suspended = false;
  EXPECT_FALSE(step());
}

TEST_F(host_binding, a_stepper_called_inside_a_host_method_returns_false_and_the_script_goes_on) {
  stepper step = state.call("start_battle");
  std::optional<bool> inner;
  host.on_call = [&](const std::string& call) {
    if (call == "destroy") inner = step();
  };
  host.is_suspended = false;
  EXPECT_TRUE(step());
  EXPECT_EQ(inner, false);
  EXPECT_EQ(host.log.back(), "start_battle");
}

TEST_F(host_binding, position_names_the_module_line_that_made_the_call) {
  std::optional<script_position> seen;
  host.on_call = [&](const std::string& call) {
    if (call.rfind("set_content", 0) == 0) seen = state.position();
  };
  state.call("win");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->module, "persist_first");
  EXPECT_EQ(seen->line, 27);
  EXPECT_EQ(state.position(), std::nullopt);
}

TEST_F(host_binding, arguments_a_host_cannot_take_fail_the_script_before_reaching_it) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(say("A", 7040, 0, "", "x", ""))", "string expected, got number"},
      {R"(say("A", "", 4294967296, "", "x", ""))", "integer out of range"},  // not side 0
      {"off(1.5)", "integer expected, got number"},
  };
  for (const auto& [statement, message] : cases) {
    SCOPED_TRACE(statement);
    state.exec(std::string("function bad() return docoroutine(function() dialog.create(1) ") +
               statement + " end) end");
    state.call("bad");
    EXPECT_NE(state.failure().value_or("").find(message), std::string::npos) << *state.failure();
    EXPECT_EQ(host.take(), (strings{"create 1", "is_skipping"}));  // the line never reaches the host
  }
}

}  // namespace
}  // namespace kataribe::testing
