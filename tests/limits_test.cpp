// The instruction budget and the memory limit: a script that runs away fails with a clear message,
// and the state goes on.

#include <gtest/gtest.h>

#include "lua_host.h"
#include "scratch_root.h"

namespace kataribe::testing {
namespace {

using strings = std::vector<std::string>;

struct runaway {
  const char* name;
  const char* code;        // the module's line 3
  int line_in_entry = 3;  // where the error shows when the code is in an entry
};

class limits : public ::testing::Test {
 protected:
  limits() {
    root.add_text("fine", R"(require "dialog_core"
function start() return docoroutine(function()
  dialog.create(1) say("A", "", 0, "", "fine", "") dialog.destroy() scene.start() end) end
)");
  }

  // Writes the module "m": at load, or in the entry `start` before or after its first pause, it
  // runs `code`.
  void write(std::string_view where, std::string_view code) {
    std::string body = std::string(code);
    if (where == "load") {
      root.add_text("m", "require \"dialog_core\"\n\n" + body + "\n");
    } else {
      std::string pause = where == "after a pause" ? "say('A', '', 0, '', 'x', '')" : "";
      root.add_text("m", "require \"dialog_core\"\n"
                         "function start() return docoroutine(function() " +
                             pause + "\n" + body + "\nend) end\n");
    }
  }

  // Loads "m" and runs `start` to its end; the load's error or the script's failure.
  std::string run_m() {
    try {
      host.state.load("m");
    } catch (const error& e) {
      return e.what();
    }
    stepper step = host.state.call("start");
    host.run("host.suspended = false");
    for (int i = 0; i < 10 && step(); ++i) {
    }
    return host.state.failure().value_or("(no failure)");
  }

  // The state still loads and runs a module.
  void expect_usable() {
    host.take();
    host.state.load("fine");
    host.state.call("start");
    EXPECT_EQ(host.take(),
              (strings{"create 1", "is_skipping", "set_content A  0 fine ", "suspend"}));
  }

  scratch_root root;
  lua_host host{root.path()};
};

const runaway loops[] = {
    {"plain", "while true do end"},
    {"caught by pcall", "while true do pcall(function() while true do end end) end"},
    {"in a coroutine of its own", "coroutine.wrap(function() while true do end end)()"},
    // The handler is called once the error has unwound; the error shows where the body goes on.
    {"in a message handler", "xpcall(error, function() while true do end end)", 4},
    {"in a message handler, the global table's xpcall",
     "package.loaded._G.xpcall(function() while true do end end, function() while true do end end)",
     4},
    {"in a message handler, xpcall unset first",
     "xpcall = nil; xpcall(function() while true do end end, function() while true do end end)", 4},
};

TEST_F(limits, a_script_past_its_instruction_budget_fails_where_it_runs) {
  host.state.set_limits({.instructions = 100'000, .memory = 0});
  for (const char* where : {"load", "an entry", "after a pause"}) {
    for (const runaway& r : loops) {
      SCOPED_TRACE(std::string(where) + ", " + r.name);
      write(where, r.code);
      std::string message = run_m();
      int line = where == std::string_view("load") ? 3 : r.line_in_entry;
      EXPECT_NE(message.find("m:" + std::to_string(line) +
                             ": ran past the limit of 100000 instructions for one call"),
                std::string::npos)
          << message;
      expect_usable();
    }
  }
}

TEST_F(limits, no_module_sets_a_finalizer_which_would_run_uncounted) {
  for (const char* set :
       {"setmetatable", "require('_G').setmetatable", "setmetatable = nil; setmetatable"}) {
    SCOPED_TRACE(set);
    write("load", std::string(set) + "({}, { __gc = function() while true do end end })");
    EXPECT_NE(run_m().find("m:3: a script cannot set a __gc metamethod"), std::string::npos);
  }
}

TEST_F(limits, the_budget_is_for_each_call) {
  // About 60000 instructions between pauses, three times over, under a budget of 100000.
  host.state.set_limits({.instructions = 100'000, .memory = 0});
  write("an entry",
        "for _ = 1, 3 do for i = 1, 20000 do local x = i * 2 end say('', '', 0, '', 'x', '') end "
        "scene.start()");
  EXPECT_EQ(run_m(), "(no failure)");
  host.state.set_limits({.instructions = 0, .memory = 0});  // no limit
  write("an entry", "for i = 1, 300000 do local x = i * 2 end scene.start()");
  EXPECT_EQ(run_m(), "(no failure)");
}

// A script made while the state had no budget is counted from the first stepper call after the host
// sets one.
TEST_F(limits, a_budget_set_while_a_script_waits_counts_that_script) {
  host.state.set_limits({.instructions = 0, .memory = 0});
  write("after a pause", "for i = 1, 1000000 do local x = i * 2 end");
  host.state.load("m");
  stepper step = host.state.call("start");
  host.state.set_limits({.instructions = 100'000, .memory = 0});
  host.run("host.suspended = false");
  EXPECT_FALSE(step());
  EXPECT_NE(host.state.failure().value_or("").find("m:3: ran past the limit of 100000 instructions"),
            std::string::npos);
  expect_usable();
}

TEST_F(limits, a_script_past_the_memory_limit_fails_with_not_enough_memory) {
  host.state.set_limits({.instructions = 0, .memory = std::size_t{4} << 20});
  const runaway hogs[] = {
      {"many tables", "local t = {} while true do t[#t + 1] = {} end"},
      {"one long text", "local s = string.rep('x', 1 << 30)"},
      {"a text that doubles", "local s = 'x' while true do s = s .. s end"},
  };
  for (const char* where : {"load", "an entry", "after a pause"}) {
    for (const runaway& r : hogs) {
      SCOPED_TRACE(std::string(where) + ", " + r.name);
      write(where, r.code);
      std::string message = run_m();
      // Before the first pause too, the failure is the script's own error, not a value that
      // happened to be on its stack.
      EXPECT_EQ(message, where == std::string_view("load")
                             ? "cannot load module 'm': not enough memory"
                             : "not enough memory");
      expect_usable();
    }
  }
  EXPECT_LE(host.state.memory(), std::size_t{4} << 20);
}

}  // namespace
}  // namespace kataribe::testing
