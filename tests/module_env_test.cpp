// A module's own environment: what a load defines however the module writes it, what no module can
// change, and what entries see while they run.

#include <gtest/gtest.h>

#include "lua_host.h"
#include "scratch_root.h"

namespace kataribe::testing {
namespace {

using strings = std::vector<std::string>;

// Modules are text files under a scratch root, loaded by name through a state on that same root. A
// test then checks the host's own globals with host.run.
class module_env : public ::testing::Test {
 protected:
  // Writes the module `name`: `require "dialog_core"` and then `body`.
  void write(const std::string& name, const std::string& body) {
    root.add_text(name, "require \"dialog_core\"\n" + body + "\n");
  }
  // Gives the message of a failed load, or "" when the load succeeds.
  std::string load_error(const std::string& name) {
    try {
      host.state.load(name);
    } catch (const error& e) {
      return e.what();
    }
    return "";
  }

  // Must stay above `host`: members are built in declaration order, and the initializer of `host`
  // reads root.path().
  scratch_root root;
  lua_host host{root.path()};
};

// One Lua expression without single quotes, so it fits after an assignment, as an argument of
// rawset and inside a '...' string given to load.
constexpr const char* entry = "function() return docoroutine(function() scene.start() end) end";

TEST_F(module_env, a_failed_load_defines_nothing_however_it_defines) {
  const std::string ways[] = {
      std::string("start = ") + entry,
      std::string("_G.start = ") + entry,
      std::string("rawset(_G, 'start', ") + entry + ")",
      std::string("load('start = ") + entry + "')()",
      std::string("load('start = ") + entry + "', 'x', 't', _G)()",
  };
  for (const std::string& way : ways) {
    SCOPED_TRACE(way);
    write("m", way + "\nerror('too late')");
    EXPECT_NE(load_error("m").find("m:3: too late"), std::string::npos);
    EXPECT_FALSE(host.state.has_entry("start"));
    host.run("assert(rawget(_G, 'start') == nil)");
  }
}

TEST_F(module_env, a_load_defines_as_globals_exactly_the_functions_it_reports) {
  write("m", std::string("function start_battle() return nil end\n") + "_G.win = " + entry + "\n" +
                 "load('zone_03 = " + entry + "')()\n" + "rawset(_G, 'judge', " + entry + ")\n" +
                 "helper = 1\n"
                 "rawset(_G, 'other', {})");
  EXPECT_EQ(host.state.load("m").entries, (strings{"start_battle", "win", "zone_03", "judge"}));
  for (const char* name : {"start_battle", "win", "zone_03", "judge"}) {
    EXPECT_TRUE(host.state.has_entry(name)) << name;
  }
  host.run("assert(helper == nil and other == nil)");  // values stay the module's own
  // This report lists values as well as functions. `zone_03` gets 4, the line of the load call in
  // the module, while the names set through rawset, `judge` and `other`, get 0.
  detail::load_report report = detail::load_with_report(host.state, "m");
  strings names;
  for (const detail::definition& d : report.definitions) {
    names.push_back(d.name + ":" + std::to_string(d.line));
  }
  EXPECT_EQ(names,
            (strings{"start_battle:2", "win:3", "zone_03:4", "helper:6", "judge:0", "other:0"}));
}

TEST_F(module_env, no_module_changes_the_runtime_the_libraries_or_the_host) {
  // Keeps the original functions and tables before the first attempt, so the checks below compare
  // identity and notice even a replacement that behaves alike.
  host.run(R"(saved = {
    say = say, docoroutine = docoroutine, upper = string.upper, insert = table.insert,
    string_index = getmetatable("").__index, core = package.loaded.dialog_core,
    set_content = dialog.set_content, suspend = scene.suspend, require = require,
    print = print })");
  const char* attempts[] = {
      "function say() end",
      "docoroutine = nil",
      "co = 'not a script'",
      "function dialog() end",
      "string.upper = nil",
      "require('string').upper = nil",
      "table.insert = nil",
      "getmetatable('').__index = {}",
      "package.loaded.dialog_core = nil",
      "package.loaded._G.say = nil",
      "load('say = nil', 'x', 't', package.loaded._G)()",
      "dialog.set_content = print",
      "rawset(dialog, 'set_content', print); rawset(scene, 'suspend', print)",
      "getmetatable(scene).__index = {}",
      "setmetatable(_G, {})",
      "require = nil; print = nil",
      "collectgarbage('stop')",
      // The global table reached through a library is the module's own too.
      "package.loaded._G.load('say = nil; string.upper = nil')()",
      "require('_G').load('docoroutine = nil')()",
      "package.loaded._G.collectgarbage('stop')",
      // A stand-in unset leaves the shared function out of reach all the same.
      "require = nil; require('string').upper = nil",
      "load = nil; load('say = nil')()",
      "collectgarbage = nil; collectgarbage('stop')",
      "package.preload.dialog_core()",
      "package.searchers[1]('dialog_core')()",
  };
  host.run("setmetatable(scene, { __index = {} })");  // a Lua host's table with a metatable
  for (const char* attempt : attempts) {
    SCOPED_TRACE(attempt);
    write("m", attempt);
    // Some attempts raise, such as a call of `load` after it was set to nil, so the result is
    // dropped: what counts is the state of the host afterwards.
    load_error("m");
    // Runs as host code, outside the module. `("x"):upper()` goes through the string metatable,
    // and "isrunning" answers false if a collectgarbage('stop') got through.
    host.run(R"(
      assert(say == saved.say and docoroutine == saved.docoroutine and co == nil)
      assert(type(dialog) == "table" and dialog.set_content == saved.set_content)
      assert(scene.suspend == saved.suspend and next(getmetatable(scene).__index) == nil)
      assert(string.upper == saved.upper and table.insert == saved.insert)
      assert(getmetatable("").__index == saved.string_index and ("x"):upper() == "X")
      assert(package.loaded.dialog_core == saved.core and getmetatable(_G) == nil)
      assert(require == saved.require and print == saved.print and collectgarbage("isrunning"))
    )");
  }
}

TEST_F(module_env, entries_see_the_shared_globals_as_they_are_and_their_own_values) {
  // Two modules with global sides of their own; the host has its own Left and Right (0 and 1).
  write("a",
        "Left, Right = 0, 1\n"
        "function start() return docoroutine(function()\n"
        "  dialog.create(1) say('A', '', Right, '', 'a', '') leak = true\n"
        "  dialog.destroy() scene.start() end) end");
  write("b",
        "Left, Right = 5, 6\n"
        "function zone_01() return docoroutine(function()\n"
        "  dialog.create(1) say('B', '', Right, '', 'b', '') dialog.destroy() scene.resume()\n"
        "end) end");
  // Both are loaded before either runs: if they shared their values, the 6 that b gives to Right
  // would show in the line of a, which expects 1.
  host.state.load("a");
  host.state.load("b");
  host.take();
  stepper step = host.state.call("start");
  EXPECT_EQ(host.take(), (strings{"create 1", "is_skipping", "set_content A  1 a ", "suspend"}));
  // The host replaces `dialog` while the script waits: the body's own call and the verbs take the
  // new one.
  host.run(R"(local old = dialog
    dialog = setmetatable({ destroy = function() calls[#calls + 1] = "new destroy" end },
                          { __index = old }))");
  step();
  EXPECT_EQ(host.take(), (strings{"suspended", "new destroy", "start"}));
  host.state.call("zone_01");
  EXPECT_EQ(host.take(), (strings{"create 1", "is_skipping", "set_content B  6 b ", "suspend"}));
  // `start` set `leak` while it ran, after its load was over; that assignment too stays in the
  // module.
  host.run("assert(leak == nil and Left == 0 and Right == 1)");
}

TEST_F(module_env, a_module_that_unsets_a_name_leaves_an_earlier_modules_entry_defined) {
  write("a",
        std::string("function start() return docoroutine(function() scene.start() end) end\n") +
            "function judge() return docoroutine(function() scene.judge() end) end");
  // Both names end unset, one by plain assignment and one through _G, so b has nothing left to
  // report.
  write("b", "function start() end\nstart = nil\n_G.judge = print\n_G.judge = nil");
  host.state.load("a");
  EXPECT_EQ(host.state.load("b").entries, strings{});
  EXPECT_TRUE(detail::load_with_report(host.state, "b").definitions.empty());
  host.take();
  // Neither body pauses, so both entries of a run to their end inside the call.
  host.state.call("start");
  host.state.call("judge");
  EXPECT_EQ(host.take(), (strings{"start", "judge"}));
}

TEST_F(module_env, tables_the_host_defines_after_a_load_are_seen_through_views) {
  write("m",
        "function start() return docoroutine(function()\n"
        "  dialog.create(1) say('A', '', 0, '', tostring(extra.x), '')\n"
        "  say('A', '', 0, '', tostring(extra), '')\n"
        "  extra.x = 2 end) end");
  host.state.load("m");
  // `extra` did not exist during the load, so the module has to look the name up when its body
  // runs.
  host.run("extra = { x = 1 }");
  host.take();
  stepper step = host.state.call("start");
  EXPECT_EQ(host.take(), (strings{"create 1", "is_skipping", "set_content A  0 1 ", "suspend"}));
  host.run("extra = 5");  // no longer a table: the module reads the value itself
  step();
  EXPECT_EQ(host.take(), (strings{"suspended", "is_skipping", "set_content A  0 5 ", "suspend"}));
  host.run("extra = { x = 1 }");
  step();
  EXPECT_NE(host.state.failure().value_or("").find(
                "m:5: a script cannot change a table of the runtime, a library or the host"),
            std::string::npos);
  host.run("assert(extra.x == 1)");
}

}  // namespace
}  // namespace kataribe::testing
