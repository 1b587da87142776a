// The instruction budget and the memory limit: a script that runs away, on any thread, fails with a
// clear message, and the state goes on.

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "lua_host.h"
#include "recording_host.h"
#include "scratch_root.h"

namespace kataribe::testing {
namespace {

using strings = std::vector<std::string>;

struct runaway {
  const char* name;
  const char* code;       // the module's line 3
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
      root.add_text("m",
                    "require \"dialog_core\"\n"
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
    // Every thread counts: coroutines that each end, or stop, before they have run what a thread
    // runs between two calls of the hook.
    {"short coroutines one after another",
     "local function leaf() for i = 1, 900 do end end "
     "for j = 1, 1e6 do coroutine.wrap(leaf)() end"},
    {"short coroutines two deep",
     "local function leaf() for i = 1, 900 do end end "
     "local function mid() for i = 1, 90 do coroutine.wrap(leaf)() end end "
     "while true do coroutine.wrap(mid)() end"},
    {"coroutine.resume of new coroutines",
     "local function leaf() for i = 1, 900 do end end "
     "for j = 1, 1e6 do coroutine.resume(coroutine.create(leaf)) end"},
    {"coroutines that pause and are dropped",
     "for j = 1, 1e6 do "
     "coroutine.wrap(function() for i = 1, 900 do end coroutine.yield() end)() end"},
    {"to-be-closed variables of coroutine.close",
     "local t = setmetatable({}, { __close = function() for i = 1, 900 do end end }) "
     "for j = 1, 1e6 do local co = coroutine.create(function() local x <close> = t "
     "coroutine.yield() end) coroutine.resume(co) coroutine.close(co) end"},
    {"scripts of docoroutine",  // each becomes the current script, whose failure shows
     "local function leaf() for i = 1, 900 do end end for j = 1, 1e6 do docoroutine(leaf) end"},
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

// The charge of a call stays close to what it runs, short coroutines and all: a thread is charged
// ahead for what it may run before the hook, and loses what it does not run of that.
TEST_F(limits, a_call_of_many_short_coroutines_is_charged_about_what_it_runs) {
  host.state.set_limits({.instructions = 1'000'000, .memory = 0});
  // About 700 instructions a coroutine: 0.7 and 1.05 times the budget.
  for (auto [coroutines, fails] : {std::pair{1000, false}, {1500, true}}) {
    SCOPED_TRACE(coroutines);
    write("an entry", "local function leaf() for i = 1, 695 do end end for j = 1, " +
                          std::to_string(coroutines) + " do coroutine.wrap(leaf)() end");
    std::string message = run_m();
    EXPECT_EQ(message.find("ran past the limit") != std::string::npos, fails) << message;
  }
}

// A script that catches the limit's error, in a coroutine of its own or around one, does not run on
// to its continuation: once the budget is spent, every thread of the call fails.
TEST_F(limits, once_the_budget_is_spent_no_thread_of_the_call_runs_on) {
  host.state.set_limits({.instructions = 100'000, .memory = 0});
  const char* catches[] = {
      "pcall(coroutine.wrap(function() while true do end end))",
      "coroutine.resume(coroutine.create(function() while true do end end))",
      "coroutine.resume(coroutine.create(function() pcall(function() while true do end end) end))",
      // The coroutine ends without another instruction after its pcall: a tail call.
      "pcall(coroutine.wrap(function() return pcall(function() while true do end end) end))",
      "pcall(function() while true do end end)",
      ("local co = coroutine.create(function() while true do end end) "
       "coroutine.resume(co) coroutine.close(co)"),
  };
  for (const char* where : {"an entry", "after a pause"}) {
    for (const char* code : catches) {
      SCOPED_TRACE(std::string(where) + ", " + code);
      write(where, std::string(code) + "\nscene.start()");
      host.take();
      EXPECT_NE(run_m().find("ran past the limit of 100000 instructions"), std::string::npos);
      strings made = host.take();
      EXPECT_EQ(std::find(made.begin(), made.end(), "start"), made.end());
    }
  }
  // A body that ends by a tail call of the pcall that caught the error fails all the same.
  write("after a pause", "return pcall(function() while true do end end)");
  EXPECT_NE(run_m().find("ran past the limit"), std::string::npos);
}

// Calls that a host operation makes into the state (an exec, an entry call) run on the budget of
// the call they are made from: each fits a budget alone, and the two together do not. Once one of
// them has spent it, the script that made the host call fails too, whether the host lets the error
// through or swallows it, and the failure says why. (An entry call makes its script the current
// one: the outer script never goes on.)
TEST(limits_nested, calls_made_from_a_host_operation_share_the_outer_calls_budget) {
  struct nested_case {
    const char* name;
    std::function<void(script_state&)> call;
    bool outer_stays_current;
  };
  const nested_case cases[] = {
      {"an exec", [](script_state& s) { s.exec("for i = 1, 60000 do end"); }, true},
      {"an entry call", [](script_state& s) { s.call("inner"); }, false},
  };
  scratch_root root;
  root.add_text("m", R"(require "dialog_core"
function start() return docoroutine(function()
  dialog.create(1)
  for i = 1, outer_loop do end
  say("A", "", 0, "", "x", "")
  dialog.destroy() scene.start() end) end
function inner() return docoroutine(function() for i = 1, 60000 do end end) end
)");
  for (const nested_case& c : cases) {
    for (bool swallows : {false, true}) {
      for (int outer_loop : {20000, 50000}) {
        SCOPED_TRACE(std::string(c.name) + (swallows ? ", swallowed" : ", let through") +
                     ", outer loop " + std::to_string(outer_loop));
        recording_host host;
        script_state state(root.path());
        state.bind(host, host);
        state.set_limits({.instructions = 100'000, .memory = 0});
        state.load("m");
        state.exec("outer_loop = " + std::to_string(outer_loop));
        host.on_call = [&](const std::string& call) {
          if (call.rfind("set_content", 0) != 0) return;
          try {
            c.call(state);
          } catch (const error&) {
            if (!swallows) throw;
          }
        };
        host.skipping = false;
        stepper step = state.call("start");
        host.on_call = nullptr;
        host.is_suspended = false;
        while (step()) host.is_suspended = false;
        strings made = host.take();
        bool started = std::find(made.begin(), made.end(), "start") != made.end();
        bool spent = outer_loop == 50000;
        EXPECT_EQ(started, c.outer_stays_current && !spent);
        std::string failure = state.failure().value_or("(no failure)");
        if (spent) {
          EXPECT_NE(failure.find("ran past the limit of 100000 instructions for one call"),
                    std::string::npos)
              << failure;
        } else {
          EXPECT_EQ(failure, "(no failure)");
        }
      }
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

// A script, or a coroutine of a script, made while the state had no budget is counted from the
// first stepper call after the host sets one.
TEST_F(limits, a_budget_set_while_a_script_waits_counts_that_script) {
  const char* waiting[] = {
      "for i = 1, 1000000 do local x = i * 2 end",
      "coroutine.resume(made_before)",
  };
  for (const char* code : waiting) {
    SCOPED_TRACE(code);
    host.state.set_limits({.instructions = 0, .memory = 0});
    root.add_text("m", std::string("require \"dialog_core\"\n"
                                   "function start() return docoroutine(function()\n"
                                   "made_before = coroutine.create(function()"
                                   " while true do end end) say('A', '', 0, '', 'x', '')\n") +
                           code + "\nend) end\n");
    host.state.load("m");
    stepper step = host.state.call("start");
    host.state.set_limits({.instructions = 100'000, .memory = 0});
    host.run("host.suspended = false");
    EXPECT_FALSE(step());
    EXPECT_NE(host.state.failure().value_or("").find("ran past the limit of 100000 instructions"),
              std::string::npos);
    expect_usable();
  }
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
      // happened to be on its stack; at a load too, it names the line where the module stood.
      EXPECT_EQ(message, where == std::string_view("load")
                             ? "cannot load module 'm': m:3: not enough memory"
                             : "m:3: not enough memory");
      expect_usable();
    }
  }
  EXPECT_LE(host.state.memory(), std::size_t{4} << 20);
}

// What a failed load made is given back at once: a buffer that Lua grows without collecting first
// (string.rep's) finds the room in the load after it.
TEST_F(limits, a_failed_load_gives_its_memory_back) {
  host.state.set_limits({.instructions = 0, .memory = std::size_t{8} << 20});
  write("load",
        "kept = {} for i = 1, 5 do kept[i] = string.rep('x', 1 << 20) .. i end error('no')");
  EXPECT_THROW(host.state.load("m"), error);
  write("load", "local s = string.rep('x', 3 << 20)");
  EXPECT_NO_THROW(host.state.load("m"));
}

}  // namespace
}  // namespace kataribe::testing
