// A C++ host bound as `dialog` and `scene`: typed calls, exceptions at the boundary, and hosts that
// call back into the state.

#include <functional>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>
#include <lua.hpp>

#include "kataribe/runtime.h"
#include "kataribe_internal.h"
#include "recording_host.h"
#include "scratch_root.h"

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
  EXPECT_EQ(host.take(), (strings{"create 1", "set_question G|Q|1:a|2:b", "suspend", "suspended",
                                  "is_skipping", "get_selected_id", "is_skipping",
                                  "get_selected_id", "set_content G|hero2350|1|first judge 2|0",
                                  "suspend", "suspended", "destroy", "after_judge", "suspended"}));
}

TEST_F(host_binding, no_selected_id_shows_no_reply_line) {
  host.selected = std::nullopt;
  stepper step = state.call("judge");
  play(step);
  for (const std::string& call : host.take())
    EXPECT_EQ(call.find("set_content"), std::string::npos);
}

TEST_F(host_binding, an_exception_in_a_host_method_fails_the_script) {
  host.on_call = [](const std::string& call) {
    if (call == "destroy") throw std::runtime_error("presenter lost");
  };
  stepper step = state.call("start_battle");
  host.is_suspended = false;
  EXPECT_FALSE(step());
  EXPECT_EQ(state.failure(), "persist_first:10: presenter lost");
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

// A stepper call may ask the bound scene.suspended without reading it again while nothing can have
// changed it since the script paused; each way a host changes the globals between two stepper calls
// makes it read them again.
TEST_F(host_binding, a_stepper_asks_the_scene_suspended_the_host_set_between_calls) {
  state.exec(R"(function lines() return docoroutine(function()
    dialog.create(1)
    for i = 1, 8 do say("A", "", 0, "", "line " .. i, "") end
  end) end
  asked = 0
  function hold() asked = asked + 1; return true end)");
  recording_host other;
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"a host chunk", [&] { state.exec("scene.suspended = hold"); }},
      {"the raw state",
       [&] {
         lua_State* L = detail::lua(state);
         lua_getglobal(L, "scene");
         lua_getglobal(L, "hold");
         lua_setfield(L, -2, "suspended");
         lua_pop(L, 1);
       }},
      {"a new binding", [&] { state.bind(other, other); }},
  };
  for (const auto& [way, change] : ways) {
    SCOPED_TRACE(way);
    state.bind(host, host);
    state.exec("asked = 0");
    stepper step = state.call("lines");
    host.is_suspended = false;
    other.is_suspended = true;
    EXPECT_TRUE(step());  // paused again, the bound scene.suspended found
    host.take();
    change();
    EXPECT_TRUE(step());
    EXPECT_EQ(host.take(), strings{});
    bool rebound = way == std::string("a new binding");
    EXPECT_EQ(other.take(), rebound ? strings{"suspended"} : strings{});
    state.exec(std::string("assert(asked == ") + (rebound ? "0" : "1") + ")");
  }
}

// What a stepper call takes as known holds only from a pause that yielded: a script that goes on
// after its last pause, and replaces scene.suspended, has the next stepper call read it again.
TEST_F(host_binding, a_script_that_changes_scene_suspended_after_its_last_pause_is_obeyed) {
  const std::pair<const char*, const char*> scripts[] = {
      // A verb that cannot yield where it is called fails there; the script catches that.
      {"a pause that could not yield",
       R"(pcall(table.sort, { 1, 2 }, function() say("A", "", 0, "", "x", "") end)
          scene.suspended = function() return true end
          coroutine.yield())"},
      {"an end", "scene.suspended = function() return true end"},
  };
  for (const auto& [what, rest] : scripts) {
    SCOPED_TRACE(what);
    state.bind(host, host);
    state.exec(std::string("function after() return docoroutine(function()\n"
                           "dialog.create(1) say('A', '', 0, '', 'first', '')\n") +
               rest + "\nend) end");
    stepper step = state.call("after");
    host.is_suspended = false;
    step();  // on past the last pause
    host.is_suspended = false;
    host.take();
    EXPECT_TRUE(step());  // held by the Lua scene.suspended, never reaching the host
    EXPECT_EQ(host.take(), strings{});
  }
}

// A verb's argument that the host cannot take fails the script before reaching the host, named as
// Lua names its own argument errors: where the script stands, the verb, and the verb's own
// argument number (a line's message is say's fifth, set_content's fourth).
TEST_F(host_binding, arguments_a_host_cannot_take_fail_the_script_before_reaching_it) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(say("A", "hero1", 0, "", 42, "1"))",
       "bad argument #5 to 'say' (string expected, got number)"},
      {R"(say("A", 7040, 0, "", "x", ""))",
       "bad argument #2 to 'say' (string expected, got number)"},
      {R"(say("A", "", 4294967296, "", "x", ""))",
       "bad argument #3 to 'say' (integer out of range)"},
      {R"(say("A", "", 0, "", "x"))", "bad argument #6 to 'say' (string expected, got nil)"},
      {R"(question("Q", "", 1, "?", "0", 1, "a", "2", "b"))",
       "bad argument #6 to 'question' (string expected, got number)"},
      {R"(play_voice("11020", {}))",
       "bad argument #2 to 'play_voice' (string expected, got table)"},
      {"blackout('1')", "bad argument #1 to 'blackout' (integer expected, got string)"},
      {"off(1.5)", "bad argument #1 to 'off' (integer expected, got number)"},
  };
  for (const auto& [statement, message] : cases) {
    SCOPED_TRACE(statement);
    state.exec(std::string("function bad() return docoroutine(function() dialog.create(1)\n") +
               statement + " end) end");
    state.call("bad");
    EXPECT_EQ(state.failure().value_or("(no failure)"), std::string("host:2: ") + message);
    for (const std::string& call : host.take()) {  // the operation never reaches the host
      EXPECT_TRUE(call == "create 1" || call == "is_skipping") << call;
    }
  }
}

// Every failure names the module and line where the script stood: an exception of the host's, the
// memory limit. The error value a script catches is the one Lua gives: the host's text with that
// position, Lua's own "not enough memory" as it is.
TEST(host_binding_failures, every_failure_says_where_the_script_stood) {
  scratch_root root;
  root.add_text("m", R"(require "dialog_core"
function start() return docoroutine(function()
  dialog.create(1) say("A", "", 0, "", "x", "")
  local t = {} while true do t[#t + 1] = {} end
end) end
function caught() return docoroutine(function()
  dialog.create(1) local _, e = pcall(say, "A", "", 0, "", "x", "")
  local _, memory = pcall(string.rep, "x", 1 << 30)
  say("A", "", 0, "", e .. "|" .. memory, "") scene.start() end) end
)");
  recording_host host;
  script_state state(root.path());
  state.bind(host, host);
  state.set_limits({.instructions = 0, .memory = std::size_t{4} << 20});
  state.load("m");
  host.on_call = [](const std::string& call) {
    if (call == "set_content A||0|x|") throw std::runtime_error("renderer lost its font");
  };
  state.call("start");
  EXPECT_EQ(state.failure(), "m:3: renderer lost its font");
  host.on_call = nullptr;
  stepper step = state.call("start");
  host.is_suspended = false;
  EXPECT_FALSE(step());
  EXPECT_EQ(state.failure(), "m:4: not enough memory");

  host.on_call = [](const std::string& call) {
    if (call == "set_content A||0|x|") throw std::runtime_error("renderer lost its font");
  };
  host.take();
  state.call("caught");
  EXPECT_EQ(host.take(), (strings{"create 1", "is_skipping", "set_content A||0|x|", "is_skipping",
                                  "set_content A||0|m:7: renderer lost its font|not enough memory|",
                                  "suspend"}));
  host.on_call = nullptr;
}

}  // namespace
}  // namespace kataribe::testing
