// The coroutine wrapper, the stepper and the verbs, driven against a recording host in Lua.

#include <algorithm>

#include <gtest/gtest.h>

#include "lua_host.h"

namespace kataribe::testing {
namespace {

using calls = std::vector<std::string>;

// Entries are defined straight in the host's globals, with no module file. A test enters a script,
// drives it with the stepper and compares what take() returns after each stage.
class runtime : public ::testing::Test {
 protected:
  // Defines the entry `name` whose body is `body`, and calls it.
  stepper enter(std::string_view body, std::string name = "e") {
    host.run("function " + name + "() return docoroutine(function()\n" + std::string(body) +
             "\nend) end");
    return host.state.call(name);
  }
  // Takes the rest of a Lua assignment, such as `skipping = true`. A function given as the value
  // is called afresh whenever the host is asked, so an answer can change during a script.
  void set(std::string_view assignment) { host.run("host." + std::string(assignment)); }
  calls take() { return host.take(); }

  lua_host host;
};

// The fourth argument of say is the reply filter, empty here; it does not appear in the log. An
// empty card or face leaves only its separating space there, as in "set_content B  0 ...".
constexpr std::string_view two_lines = R"(
  dialog.create(1)
  say("A", "hero11010", Right, "", "one", "4")
  say("B", "", Left, "", "two\nlines", "")
  dialog.destroy()
  scene.start_battle())";

TEST_F(runtime, two_line_block_walks_through_one_pause_per_line) {
  stepper step = enter(two_lines);
  EXPECT_EQ(take(),
            (calls{"create 1", "is_skipping", "set_content A hero11010 1 one 4", "suspend"}));

  set("suspended = true");
  // While the host answers true, the stepper polls and returns true without resuming the script.
  // The Lua host's `suspend` only logs, so tests move this answer by hand.
  EXPECT_TRUE(step());
  EXPECT_TRUE(step());
  EXPECT_EQ(take(), (calls{"suspended", "suspended"}));

  set("suspended = false");
  EXPECT_TRUE(step());
  EXPECT_EQ(take(), (calls{"suspended", "is_skipping", "set_content B  0 two\nlines ", "suspend"}));
  EXPECT_TRUE(step());  // the end shows one call late
  EXPECT_EQ(take(), (calls{"suspended", "destroy", "start_battle"}));
  EXPECT_FALSE(step());
  EXPECT_FALSE(step());
  EXPECT_EQ(take(), (calls{"suspended", "suspended"}));

  set("suspended = true");  // while suspended even an ended script reports true
  EXPECT_TRUE(step());
}

TEST_F(runtime, skipping_throughout_runs_the_whole_body_inside_the_entry_call) {
  set("skipping = true");
  stepper step = enter(R"(
    dialog.create(2)
    play_voice("11020", "vo_pro_11020_001")
    say("", "", Left, "", "told", "")
    flash() redflash() shake() blackout(1) off(Right)
    dialog.destroy()
    scene.start())");
  // Seven polls for seven verbs: play_voice, say, flash, redflash, shake, blackout and off. None
  // of them reaches the host, whereas the body's direct calls of `dialog` and `scene` do.
  EXPECT_EQ(take(), (calls{"create 2", "is_skipping", "is_skipping", "is_skipping", "is_skipping",
                           "is_skipping", "is_skipping", "is_skipping", "destroy", "start"}));
  EXPECT_FALSE(step());
}

TEST_F(runtime, skipping_is_asked_afresh_at_every_verb) {
  set("skipping = function() n = (n or 0) + 1; return n == 2 or n == 3 end");
  stepper step = enter(R"(
    dialog.create(1)
    say("A", "", Left, "", "1", "")
    say("A", "", Left, "", "2", "")
    off(Left)
    say("A", "", Left, "", "3", "")
    dialog.destroy()
    scene.resume())");
  step();
  step();
  EXPECT_EQ(take(), (calls{"create 1", "is_skipping", "set_content A  0 1 ", "suspend", "suspended",
                           "is_skipping", "is_skipping", "is_skipping", "set_content A  0 3 ",
                           "suspend", "suspended", "destroy", "resume"}));
}

// The two replies carry the filters "1" and "2", matching the ids of the choices. The last line
// has an empty filter, so it shows without get_selected_id being asked.
constexpr std::string_view judge = R"(
  dialog.create(1)
  question("G", "hero2350", Right, "Q?", "0", "1", "yes", "2", "no")
  say("G", "hero2350", Right, "1", "reply one", "0")
  say("G", "hero2350", Right, "2", "reply two", "0")
  say("G", "hero2350", Right, "", "after", "0")
  dialog.destroy()
  scene.after_judge())";

// Calls recorded after the question's pause, for a given answer of get_selected_id.
struct reply_case {
  // Lua source for the answer, not the answer itself: "\"1\"" makes the string 1, while "1" makes
  // the number.
  const char* selected;
  calls after_question;
};

// With the string "1" the first step stops at reply one and the second at "after". The number 1
// and nil match neither filter, so the first step already reaches "after" and the second ends the
// script.
TEST_F(runtime, reply_lines_show_only_for_a_string_equal_to_their_filter) {
  const reply_case cases[] = {
      {"\"1\"",
       {"suspended", "is_skipping", "get_selected_id", "set_content G hero2350 1 reply one 0",
        "suspend", "suspended", "is_skipping", "get_selected_id", "is_skipping",
        "set_content G hero2350 1 after 0", "suspend"}},
      {"\"2\"",
       {"suspended", "is_skipping", "get_selected_id", "is_skipping", "get_selected_id",
        "set_content G hero2350 1 reply two 0", "suspend", "suspended", "is_skipping",
        "set_content G hero2350 1 after 0", "suspend"}},
      {"1",
       {"suspended", "is_skipping", "get_selected_id", "is_skipping", "get_selected_id",
        "is_skipping", "set_content G hero2350 1 after 0", "suspend", "suspended", "destroy",
        "after_judge"}},
      {"nil",
       {"suspended", "is_skipping", "get_selected_id", "is_skipping", "get_selected_id",
        "is_skipping", "set_content G hero2350 1 after 0", "suspend", "suspended", "destroy",
        "after_judge"}},
  };
  for (const reply_case& c : cases) {
    SCOPED_TRACE(c.selected);
    set(std::string("selected = ") + c.selected);
    stepper step = enter(judge);
    EXPECT_EQ(take(), (calls{"create 1", "set_question G hero2350 1 Q? 0 1 yes 2 no", "suspend"}));
    step();
    step();
    EXPECT_EQ(take(), c.after_question);
  }
}

// question does not ask is_skipping, so the choice is put and paused on in any case. The three
// lines after it ask, and pass before they look at the selected id.
TEST_F(runtime, a_question_is_put_while_skipping_and_skipping_after_it_hides_both_replies) {
  set("skipping = true");
  stepper step = enter(judge);
  EXPECT_EQ(take(), (calls{"create 1", "set_question G hero2350 1 Q? 0 1 yes 2 no", "suspend"}));
  EXPECT_TRUE(step());
  EXPECT_EQ(take(), (calls{"suspended", "is_skipping", "is_skipping", "is_skipping", "destroy",
                           "after_judge"}));
  EXPECT_FALSE(step());
}

TEST_F(runtime, skipping_that_starts_after_the_question_hides_the_replies) {
  stepper step = enter(judge);
  take();
  set("skipping = true");
  step();
  EXPECT_EQ(take(), (calls{"suspended", "is_skipping", "is_skipping", "is_skipping", "destroy",
                           "after_judge"}));
}

// Lua takes only false and nil as untrue, so 0 and the empty string count as a request to wait.
TEST_F(runtime, effects_wait_only_on_a_true_answer_and_zero_is_true) {
  const std::pair<const char*, bool> answers[] = {
      {"true", true}, {"false", false}, {"0", true}, {"nil", false}, {"\"\"", true}};
  for (auto [answer, waits] : answers) {
    SCOPED_TRACE(answer);
    set(std::string("wait = ") + answer);
    stepper step = enter(R"(
      dialog.create(1)
      say("A", "", Left, "", "x", "")
      blackout(0)
      dialog.destroy()
      scene.resume())");
    take();
    // True for both kinds of answer: the script either paused at the blackout or ended in this
    // very step, and an end shows one call late.
    EXPECT_TRUE(step());
    calls expected = waits ? calls{"suspended", "is_skipping", "blackout 0", "suspend"}
                           : calls{"suspended", "is_skipping", "blackout 0", "destroy", "resume"};
    EXPECT_EQ(take(), expected);
  }
}

TEST_F(runtime, off_while_skipping_leaves_the_portrait) {
  set("skipping = true");
  // off asks is_skipping and then makes no host call, so only the two polls stand between create
  // and destroy.
  enter(R"(dialog.create(1) off(Left) off(Right) dialog.destroy() scene.resume())");
  EXPECT_EQ(take(), (calls{"create 1", "is_skipping", "is_skipping", "destroy", "resume"}));
}

// In Lua 0 is true. The question is still put, but after it the stepper finds the host suspended
// at every poll and never resumes the script.
TEST_F(runtime, host_answering_zero_skips_every_verb_and_never_resumes) {
  set("skipping = 0");
  set("suspended = 0");
  stepper step = enter(judge);
  EXPECT_EQ(take(), (calls{"create 1", "set_question G hero2350 1 Q? 0 1 yes 2 no", "suspend"}));
  EXPECT_TRUE(step());
  EXPECT_EQ(take(), (calls{"suspended"}));
}

// A stepper keeps no script of its own; it resumes the one in the global `co`, which the second
// entry has replaced. The old stepper therefore shows a reply of the judge script.
TEST_F(runtime, a_stepper_of_an_older_entry_drives_the_newer_script) {
  stepper old_step = enter(two_lines, "first");
  enter(judge, "second");
  take();
  set("selected = \"2\"");
  EXPECT_TRUE(old_step());
  EXPECT_EQ(take(), (calls{"suspended", "is_skipping", "get_selected_id", "is_skipping",
                           "get_selected_id", "set_content G hero2350 1 reply two 0", "suspend"}));
}

TEST_F(runtime, a_stepper_called_from_inside_the_running_script_returns_false) {
  host.run(std::string("function e() return docoroutine(function()\n") + std::string(two_lines) +
           "\nend) end");
  host.run("s = e()");
  // The new set_content calls the stepper while the script is running. The inner call polls
  // `suspended` and returns false, as a running coroutine cannot be resumed, and the outer step
  // then goes on to its pause.
  host.run(
      R"(dialog.set_content = function() local inner = s(); calls[#calls + 1] = "inner " .. tostring(inner) end)");
  take();
  host.run("outer = s()");
  EXPECT_EQ(take(), (calls{"suspended", "is_skipping", "suspended", "inner false", "suspend"}));
  host.run("assert(outer == true)");
}

TEST_F(runtime, failures_end_the_script_without_its_continuation) {
  struct failure_case {
    const char* name;
    const char* setup;
    std::vector<bool> steps;  // results of the stepper calls after the entry call
  };
  const failure_case cases[] = {
      {"create raises", "dialog.create = function() error('no dialog') end", {false, false}},
      {"set_content raises on line 2",
       "dialog.set_content = function(n, c, p, m) if m ~= 'one' then error({}) end end",
       {false, false}},
      {"continuation raises",
       "scene.start_battle = function() error('no battle') end",
       {true, false, false}},
      {"a verb raises a table",
       "say = function() error(setmetatable({}, {__tostring = error})) end",
       {false}},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The setups overwrite host functions and even `say`, so each case gets a host of its own.
    lua_host fresh;
    fresh.run(c.setup);
    fresh.run(std::string("function e() return docoroutine(function()\n") + std::string(two_lines) +
              "\nend) end");
    stepper step = fresh.state.call("e");
    std::vector<bool> results;
    for (size_t i = 0; i < c.steps.size(); ++i) results.push_back(step());
    EXPECT_EQ(results, c.steps);
    EXPECT_TRUE(fresh.state.failure());
    calls made = fresh.take();
    bool closed = std::find(made.begin(), made.end(), "destroy") != made.end();
    EXPECT_EQ(closed, c.steps.size() == 3);  // only the failing continuation comes after destroy
    // The raising start_battle replaced the recording one and logs nothing; in the other cases the
    // script failed before it got there.
    EXPECT_EQ(std::find(made.begin(), made.end(), "start_battle"), made.end());
  }
}

TEST_F(runtime, failure_is_absent_unless_the_current_script_failed) {
  EXPECT_EQ(host.state.failure(), std::nullopt);  // no script yet
  // Level 0 tells error() to add no position, yet the failure still begins with "test:2: ". In the
  // case of `f` the line is 2, where the error was raised, and not 3, where `f` was called.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"dialog.create(1) dialog.destroy() scene.start()", std::nullopt},
      {"dialog.create(1) say('A', '', Left, '', 'x', '')", std::nullopt},  // paused
      // Every failure says where the script stood, whatever its error says.
      {"error('', 0)", "test:2: "},  // an empty message is still a failure
      {"error('boom', 0)", "test:2: boom"},
      {"error('boom')", "test:2: boom"},
      {"error('boom', 2)", "test:2: boom"},  // the position the error gives is kept
      {"local function f() error('deep') end\nf()", "test:2: deep"},
      {"error(nil)", "test:2: nil"},  // a failure without a value is still one
  };
  for (const auto& [body, failure] : cases) {
    SCOPED_TRACE(body);
    enter(body);
    EXPECT_EQ(host.state.failure(), failure);
  }
}

// This state never requires dialog_core, so failure() has to cope with a state in which no runtime
// was set up.
TEST(runtime_unopened, failure_is_absent_before_anything_required_the_runtime) {
  script_state state(KATARIBE_FIXTURES_DIR);
  EXPECT_EQ(state.failure(), std::nullopt);
  state.exec("x = 1");
  EXPECT_EQ(state.failure(), std::nullopt);
}

TEST_F(runtime, a_failure_in_the_continuation_still_made_it) {
  host.run("scene.start_battle = function() start_made = true; error('late') end");
  set("skipping = true");
  // With everything skipped the continuation runs, and raises, inside the entry call. The call
  // itself does not throw; the failure shows in the stepper's false.
  stepper step = enter(two_lines);
  host.run("assert(start_made)");
  EXPECT_FALSE(step());
}

TEST_F(runtime, scene_suspended_raising_reaches_the_caller_and_leaves_the_script) {
  stepper step = enter(two_lines);
  host.run("scene.suspended = function() error('controller gone', 0) end");
  try {
    step();
    FAIL() << "no exception";
  } catch (const error& e) {
    EXPECT_STREQ(e.what(), "controller gone");
  }
  host.run("scene.suspended = function() return false end");
  take();
  EXPECT_TRUE(step());
  // Index 1, because the replaced `suspended` does not log: the list starts with "is_skipping".
  EXPECT_EQ(take()[1], "set_content B  0 two\nlines ");
}

// A body that returns values ends as one that returns none: its values are neither resumed as a new
// body nor taken for a failure. It ends in the entry call, or in a stepper call after a pause.
TEST_F(runtime, values_left_by_a_finished_body_are_never_resumed) {
  for (const char* pause : {"", "say('A', '', Left, '', 'x', '')"}) {
    SCOPED_TRACE(pause);
    // With an empty `pause` the body ends inside the entry call, otherwise in the first step. The
    // function it returns would set `ghost` if a later step ran it.
    stepper step = enter(std::string("dialog.create(1) ") + pause +
                         " dialog.destroy() scene.judge() return function() ghost = true end, 'x'");
    for (int i = 0; i < 50; ++i) step();
    EXPECT_FALSE(step());
    host.run("assert(not ghost)");
    EXPECT_EQ(host.state.failure(), std::nullopt);
    lua_State* L = detail::lua(host.state);
    lua_getglobal(L, "co");
    // The returned values must be gone from the coroutine's stack: lua_resume on a finished
    // coroutine that still holds a function would start that function as a new body.
    EXPECT_EQ(lua_gettop(lua_tothread(L, -1)), 0);
    lua_pop(L, 1);
  }
}

// A failed script stays failed in the slot until the next entry call, as a failed coroutine does in
// Lua: coroutine.close answers false and its error. Its to-be-closed variables are closed once,
// with the error, as it fails; failure() keeps telling why and the stepper answers false.
TEST_F(runtime, a_failed_script_stays_failed_with_its_variables_closed_once) {
  const std::pair<const char*, const char*> failures[] = {
      {"before a pause", "error('boom')"},
      {"after a pause", "say('A', '', Left, '', 'x', '') error('boom')"},
      {"raising a table",
       "say('A', '', Left, '', 'x', '') error(setmetatable({}, { __tostring = "
       "function() return 'boom' end }))"},
      {"in a host operation",
       "dialog.set_content = function() error('boom') end "
       "say('A', '', Left, '', 'x', '')"},
  };
  for (auto [name, failing] : failures) {
    SCOPED_TRACE(name);
    lua_host fresh;
    // `closes` counts the runs of the __close handler and `closed_with` keeps the error value it
    // was given, so the checks can tell a single close with the right error from a repeated one.
    fresh.run(std::string("function e() return docoroutine(function()\n") +
              "closes = 0\n"
              "local kept <close> = setmetatable({}, { __close = function(_, e)\n"
              "  closes = closes + 1; closed_with = e end })\n"
              "dialog.create(1) " +
              failing + "\nscene.start() end) end");
    stepper step = fresh.state.call("e");
    fresh.run("host.suspended = false");
    // False in all four cases: the script has failed either in the entry call or, after a pause,
    // in this step.
    EXPECT_FALSE(step());
    std::string failure = fresh.state.failure().value_or("(no failure)");
    EXPECT_NE(failure.find("boom"), std::string::npos) << failure;
    // `rawequal` compares the error value itself, so in the table case it has to be the same table
    // and not its text. The last assert shows that coroutine.close did not run the handler again.
    fresh.run(R"(
      assert(closes == 1 and closed_with ~= nil, "closed " .. closes .. " times")
      assert(coroutine.status(co) == "dead")
      local ok, e = coroutine.close(co)
      assert(ok == false and rawequal(e, closed_with), tostring(e))
      assert(closes == 1))");
    // The explicit close above does not clear the failure: the stepper still answers false and the
    // text stays the same.
    EXPECT_FALSE(step());
    EXPECT_EQ(fresh.state.failure(), failure);
  }
}

TEST_F(runtime, refused_resumes_leave_nothing_on_a_failed_script) {
  stepper step = enter("dialog.create(1) error('boom')");
  lua_State* L = detail::lua(host.state);
  // The value stays on the stack of L until the pop below, which keeps the coroutine alive while
  // `co` is in use.
  lua_getglobal(L, "co");
  lua_State* co = lua_tothread(L, -1);
  int depth = lua_gettop(co);
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(step());
  // A refused lua_resume pushes an error message on the coroutine's stack; one left behind per
  // step would make it 50 deeper here.
  EXPECT_EQ(lua_gettop(co), depth);
  lua_pop(L, 1);
  EXPECT_NE(host.state.failure().value_or("").find("boom"), std::string::npos);
}

TEST_F(runtime, the_slot_and_the_host_tables_are_read_at_each_call) {
  stepper step = enter(two_lines);
  host.run(R"(
    local old = dialog
    dialog = setmetatable({ set_content = function(...) calls[#calls + 1] = "new set_content" end },
                          { __index = old }))");
  take();
  step();
  EXPECT_EQ(take(), (calls{"suspended", "is_skipping", "new set_content", "suspend"}));
  host.run("co = 'not a script'");
  // A slot that holds something other than a coroutine gives false and no exception.
  EXPECT_FALSE(step());
}

TEST_F(runtime, globals_missing_from_the_global_table_are_read_through_its_metatable) {
  stepper step = enter(two_lines);
  // The three values are saved before the globals are cleared, and are then reachable only through
  // __index; a raw read of the global table would miss them.
  host.run(R"(
    local hosts = { dialog = dialog, scene = scene, co = co }
    dialog, scene, co = nil, nil, nil
    setmetatable(_G, { __index = hosts }))");
  take();
  EXPECT_TRUE(step());
  EXPECT_EQ(take(), (calls{"suspended", "is_skipping", "set_content B  0 two\nlines ", "suspend"}));
  host.run("setmetatable(_G, nil)");
  try {
    step();
    FAIL() << "no exception";
  } catch (const error& e) {
    // `scene` is the name reported because the stepper polls scene.suspended before it touches
    // `co` or `dialog`.
    EXPECT_STREQ(e.what(), "host interface 'scene' is not set");
  }
}

// The first two polls skip both lines of the first script, so its continuation runs inside the
// entry call and starts `second` there. The third poll is false, which makes the new script pause
// at its own line.
TEST_F(runtime, an_entry_called_from_a_continuation_starts_at_once_and_steppers_drive_it) {
  host.run(R"(function second() return docoroutine(function()
    dialog.create(1) say("N", "", Left, "", "next", "") dialog.destroy() scene.resume() end) end)");
  host.run("host.start_battle = function() inner_step = second() end");
  set("skipping = function() n = (n or 0) + 1; return n <= 2 end");
  stepper step = enter(two_lines);
  EXPECT_EQ(take(), (calls{"create 1", "is_skipping", "is_skipping", "destroy", "start_battle",
                           "create 1", "is_skipping", "set_content N  0 next ", "suspend"}));
  // This stepper came from the first entry, but `co` now holds the second script, so that is the
  // one it finishes.
  EXPECT_TRUE(step());
  EXPECT_EQ(take(), (calls{"suspended", "destroy", "resume"}));
  EXPECT_FALSE(step());
}

// The nested entry starts while the first script is still inside say and takes over the slot. Two
// suspends are logged: one for the nested line, then one as the first script's say completes.
TEST_F(runtime, an_entry_called_from_another_host_operation_leaves_the_old_script_paused_for_good) {
  host.run(R"(function second() return docoroutine(function()
    dialog.create(2) say("", "", Left, "", "nested", "") dialog.destroy() scene.start() end) end)");
  host.run(R"(dialog.set_content = function(n, c, p, m)
    calls[#calls + 1] = "set_content " .. m
    if m == "one" then second() end
  end)");
  stepper step = enter(two_lines);
  EXPECT_EQ(take(), (calls{"create 1", "is_skipping", "set_content one", "create 2", "is_skipping",
                           "set_content nested", "suspend", "suspend"}));
  EXPECT_TRUE(step());
  EXPECT_EQ(take(), (calls{"suspended", "destroy", "start"}));
  EXPECT_FALSE(step());  // the first script never shows its second line
  EXPECT_EQ(take(), (calls{"suspended"}));
}

// lua_host has already required dialog_core, so its package.loaded entry is cleared to make it run
// again. The names are set to nil because __newindex fires only for absent keys, and rawset then
// stores each one.
TEST_F(runtime, verbs_are_defined_in_order_and_co_is_unset_until_the_first_script) {
  lua_host fresh;
  fresh.run(R"(
    assert(co == nil)
    package.loaded.dialog_core = nil
    local order = {}
    local saved = {}
    for _, k in ipairs({"docoroutine","say","question","play_voice","flash","redflash","blackout","shake","off"}) do
      saved[k] = _G[k]; _G[k] = nil
    end
    setmetatable(_G, { __newindex = function(t, k, v) order[#order + 1] = k; rawset(t, k, v) end })
    require "dialog_core"
    setmetatable(_G, nil)
    defined = table.concat(order, " "))");
  lua_State* L = detail::lua(fresh.state);
  lua_getglobal(L, "defined");
  // The text belongs to Lua and is valid only while its value is on the stack, so the pop comes
  // after the comparison.
  EXPECT_STREQ(lua_tostring(L, -1),
               "docoroutine say question play_voice flash redflash blackout shake off");
  lua_pop(L, 1);
}

}  // namespace
}  // namespace kataribe::testing
