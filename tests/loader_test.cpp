// Loading scene modules: entries persisting across loads, failed loads, names, and the sandbox.

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "lua_host.h"
#include "recording_host.h"
#include "scratch_root.h"
#include "unprivileged.h"

namespace kataribe::testing {
namespace {

using strings = std::vector<std::string>;

// The first line an entry shows, as the host saw it.
std::string first_line(lua_host& host, const std::string& entry) {
  // Throws away whatever was recorded before, such as calls made by an earlier entry, so the
  // search below sees only what this entry does.
  host.take();
  host.run("host.selected = '2'");
  stepper step = host.state.call(entry);
  // Drives the script until its stepper returns false, so the recording is complete and no
  // half-run script is left when the next entry is called.
  while (step()) {
  }
  // Takes the earliest match only; the space in the prefix ties it to that exact call name. An
  // entry that shows no line yields an empty string, which fails the comparisons made by the
  // tests.
  for (const std::string& call : host.take()) {
    if (call.rfind("set_content ", 0) == 0) return call;
  }
  return "";
}

// Turns a load into a string that can be compared: empty means it succeeded. Only `error` is
// caught, so an exception of another type escapes and fails the test instead of passing for a
// refusal.
std::string error_of(script_state& state, std::string_view module) {
  try {
    state.load(module);
  } catch (const error& e) {
    return e.what();
  }
  return "";
}

// The error of `require(module)` run by the host, empty if it ran.
std::string required_error_of(script_state& state, std::string_view module) {
  lua_State* L = detail::lua(state);
  // The name travels through a global rather than being pasted into the Lua source, so quotes,
  // backslashes and newlines in it reach `require` unchanged. The explicit length matters because
  // a string_view need not end in a zero byte. lua_setglobal pops the value, leaving the stack as
  // it was.
  lua_pushlstring(L, module.data(), module.size());
  lua_setglobal(L, "wanted");
  try {
    state.exec("require(wanted)");
  } catch (const error& e) {
    return e.what();
  }
  return "";
}

TEST(loader, a_module_defines_its_entries_and_leaves_earlier_ones_in_place) {
  lua_host host;
  EXPECT_EQ(host.state.load("persist_first").entries,
            (strings{"start_battle", "zone_02", "win", "judge"}));
  // Two of these names, start_battle and win, were also defined by the first module. The calls
  // below show the later definition winning for them, while zone_02 and judge still answer from
  // the first.
  EXPECT_EQ(host.state.load("persist_second").entries, (strings{"start_battle", "zone_03", "win"}));
  EXPECT_EQ(host.take(), strings{});  // loading runs no dialog

  EXPECT_EQ(first_line(host, "start_battle"), "set_content B  1 second start_battle ");
  EXPECT_EQ(first_line(host, "zone_03"), "set_content B  1 second zone_03 ");
  EXPECT_EQ(first_line(host, "win"), "set_content B  1 second win ");
  EXPECT_EQ(first_line(host, "zone_02"), "set_content A  0 first zone_02 ");
  EXPECT_EQ(first_line(host, "judge"), "set_content G hero2350 1 first judge 2 0");
  EXPECT_TRUE(host.state.has_entry("judge"));
  EXPECT_FALSE(host.state.has_entry("zone_01"));
}

TEST(loader, the_load_report_gives_definitions_with_lines_and_the_runtime_load) {
  lua_host host;
  detail::load_report report = detail::load_with_report(host.state, "persist_second");
  EXPECT_EQ(report.info.entries, (strings{"start_battle", "zone_03", "win"}));
  ASSERT_EQ(report.definitions.size(), 3u);
  EXPECT_EQ(report.definitions[1].name, "zone_03");
  EXPECT_EQ(report.definitions[1].line, 15);
  EXPECT_TRUE(report.definitions[1].function);
  EXPECT_EQ(report.core_required_at, 0);
}

TEST(loader, a_module_that_fails_to_load_defines_nothing_and_says_why) {
  lua_host host;
  host.state.load("persist_second");
  EXPECT_NE(error_of(host.state, "fails_syntax")
                .find("cannot load module 'fails_syntax': fails_syntax:6:"),
            std::string::npos);
  EXPECT_NE(error_of(host.state, "fails_running").find("refused at load"), std::string::npos);
  // Neither failed load has disturbed the entry defined by the module loaded before them.
  EXPECT_EQ(first_line(host, "start_battle"), "set_content B  1 second start_battle ");
}

TEST(loader, running_a_module_again_keeps_the_verbs_and_the_current_script) {
  lua_host host;
  host.state.load("persist_first");
  host.state.call("start_battle");
  // Keeps references to the current script and to a verb in globals of the host's own, so that
  // after two more loads rawequal can tell the same objects from equal-looking replacements.
  host.run("kept_co, kept_say = co, say");
  host.state.load("persist_second");
  host.state.load("persist_first");
  host.run("assert(rawequal(co, kept_co) and rawequal(say, kept_say))");
}

// The runtime's globals are never a module's, whether a module defines one before any module has
// opened the runtime or after: a module loaded first that defines `say` does not let a later one
// replace the verb for the modules after it.
TEST(loader, no_module_takes_a_name_of_the_runtime_even_before_it_is_opened) {
  const char* names[] = {"docoroutine", "say",      "question", "play_voice", "flash",
                         "redflash",    "blackout", "shake",    "off",        "co"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    scratch_root root;
    root.add_text("first", std::string("function ") + name + "() end\n");
    // A new state for each name, so the definition always arrives before that state has loaded
    // anything else. The empty entry list shows that the name is not reported as an entry.
    script_state state(root.path());
    EXPECT_EQ(state.load("first").entries, strings{});
  }
  scratch_root root;
  root.add_text("first", "function say() end\n");  // before any module has opened the runtime
  root.add_text("second", "require \"dialog_core\"\n");
  // If this replacement took hold, it would pass 'third' as the text of every line. The fourth
  // module says 'fourth', and the recorded `set_content A||0|fourth|` proves that the runtime's
  // own verb ran.
  root.add_text("third",
                "require \"dialog_core\"\n"
                "function say(n, c, p, f, m, face)\n"
                "  dialog.set_content(n, c, p, 'third', face) end\n");
  root.add_text("fourth",
                "require \"dialog_core\"\n"
                "function start() return docoroutine(function()\n"
                "  dialog.create(1) say('A', '', 0, '', 'fourth', '') end) end\n");
  // Declared before the state that is bound to it, so it is destroyed after the state and the
  // binding never outlives its target.
  recording_host host;
  script_state state(root.path());
  state.bind(host, host);
  for (const char* module : {"first", "second", "third"}) {
    EXPECT_EQ(state.load(module).entries, strings{});
  }
  state.load("fourth");
  state.call("start");
  EXPECT_EQ(host.take(),
            (strings{"create 1", "is_skipping", "set_content A||0|fourth|", "suspend"}));
}

// A failed load changes nothing, the current script included: a module whose chunk starts a script
// and then fails leaves the current script, and how it failed, as they were, and the stepper of
// that script drives it on.
TEST(loader, a_failed_load_leaves_the_current_script_as_it_was) {
  scratch_root root;
  root.add_text("first", R"(require "dialog_core"
function start() return docoroutine(function()
  dialog.create(1) say("A", "", 0, "", "first", "") failing()
  dialog.destroy() scene.start() end) end
)");
  const std::pair<const char*, const char*> loads[] = {
      {"starts a script that pauses", "say('B', '', 0, '', 'failed module', '')"},
      {"starts a script that fails", "error('the failed module fails')"},
  };
  for (auto [what, body] : loads) {
    for (bool first_failed : {false, true}) {
      SCOPED_TRACE(std::string(what) + (first_failed ? ", the first script failed" : ""));
      root.add_text("failed", std::string("require \"dialog_core\"\n"
                                          "docoroutine(function() dialog.create(1) ") +
                                  body + " end)\nerror('refused')\n");
      lua_host host(root.path());
      // Decides how the first script goes on after its pause: either failing() raises, or it does
      // nothing and the script reaches scene.start(). Level 0 keeps a position out of the error
      // message.
      host.run(first_failed ? "function failing() error('first failed', 0) end"
                            : "function failing() end");
      host.state.load("first");
      stepper step = host.state.call("start");
      // Taken before the failed load and compared after it. In the failing case it is read again
      // once the script has resumed and failed, since at this point the script is still waiting in
      // say.
      std::optional<std::string> failure = host.state.failure();
      if (first_failed) {
        host.run("host.suspended = false");
        EXPECT_FALSE(step());
        failure = host.state.failure();
        EXPECT_NE(failure.value_or("").find("first failed"), std::string::npos);
      }
      host.run("kept = co");
      EXPECT_NE(error_of(host.state, "failed").find("failed:3: refused"), std::string::npos);
      host.run("assert(rawequal(co, kept))");
      EXPECT_EQ(host.state.failure(), failure);
      host.take();
      host.run("host.suspended = false");
      // A healthy script resumes from its pause and runs through to scene.start(), and that step
      // still returns true. A script that had already failed stays ended: its step returns false
      // and no start is recorded.
      EXPECT_EQ(step(), !first_failed);
      strings made = host.take();
      EXPECT_EQ(std::find(made.begin(), made.end(), "start") != made.end(), !first_failed);
    }
  }
}

TEST(loader, module_names_are_checked_before_any_file_is_touched) {
  lua_host host;
  // Several of these are variations on persist_first, a module that does exist, so their refusal
  // comes from the check of the name and not from a missing file. Both load and require must apply
  // it.
  for (const char* name : {"../fixtures/ja/persist_first", "ja/persist_first", "persist_first.lua",
                           "", "..", "a b", "名前", "x\\y", "persist_first\n"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(error_of(host.state, name).find("invalid module name"), std::string::npos);
    EXPECT_NE(required_error_of(host.state, name).find("invalid module name"), std::string::npos);
  }
  // A well-formed name passes the check and fails only at the lookup, with a different message.
  EXPECT_NE(error_of(host.state, "no_such_module").find("module 'no_such_module' not found"),
            std::string::npos);
  EXPECT_NE(required_error_of(host.state, "no_such_module").find("no file "), std::string::npos);

  // A rejected name is shown escaped, and cut short when it is long.
  EXPECT_NE(error_of(host.state, "persist_first\n").find("'persist_first\\x0a'"),
            std::string::npos);
  // The message stays under 200 bytes for a name of 5000, yet still states the full length.
  std::string message = error_of(host.state, std::string(5000, 'a'));
  EXPECT_LT(message.size(), 200u) << message;
  EXPECT_NE(message.find("... (5000 bytes)"), std::string::npos) << message;
}

TEST(loader, module_files_that_are_no_regular_file_or_too_large_are_refused_unread) {
  scratch_root root;
  std::filesystem::create_directory(root.file("a_folder"));
  ASSERT_EQ(mkfifo(root.file("a_fifo").c_str(), 0644), 0);  // reading it would wait for ever
  std::filesystem::create_symlink("/dev/zero", root.file("a_device"));  // it would never end
  std::filesystem::create_directory_symlink(root.path(), root.file("a_link_to_a_folder"));
  const std::string header = "require \"dialog_core\"\n-- ";
  // The limit is 1 << 20 = 1048576 bytes, and the header takes 25. This file gets 1048552 x's and
  // is one byte over; the next gets 1048551 and fits exactly. The x's follow `-- `, so they are a
  // Lua comment and the file that fits also loads.
  root.add_text("too_large", header + std::string((1 << 20) - header.size() + 1, 'x'));
  root.add_text("just_fits", header + std::string((1 << 20) - header.size(), 'x'));
  const std::pair<const char*, const char*> refused[] = {
      {"a_folder", "a_folder.lua is a directory, not a regular file"},
      {"a_fifo", "a_fifo.lua is a FIFO, not a regular file"},
      {"a_device", "a_device.lua is a character device, not a regular file"},
      {"a_link_to_a_folder", "a_link_to_a_folder.lua is a directory"},
      {"too_large", "too_large.lua is larger than 1 MiB"},
  };
  script_state state(root.path());
  for (auto [module, why] : refused) {
    std::string message = error_of(state, module);  // kataribe::error, nothing else
    // From load the message must begin with this text. From require it need only contain it, as
    // more may stand in front.
    EXPECT_EQ(message.find("module '" + std::string(module) + "' cannot be read: "), 0u) << message;
    EXPECT_NE(message.find(why), std::string::npos) << message;
    message = required_error_of(state, module);  // require finds and reads modules as load does
    EXPECT_NE(message.find("module '" + std::string(module) + "' cannot be read: "),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(why), std::string::npos) << message;
  }
  EXPECT_EQ(error_of(state, "just_fits"), "");
  EXPECT_EQ(required_error_of(state, "just_fits"), "");
}

TEST(loader, a_module_that_cannot_be_read_says_so) {
  scratch_root root;
  root.add_text("locked", "require \"dialog_core\"\n");
  std::filesystem::permissions(root.file("locked"), std::filesystem::perms::none);
  // File permissions do not stop a superuser from reading, so the load runs with privileges
  // dropped. An empty result means they could not be dropped, and the test is skipped rather than
  // failed.
  std::optional<std::string> message = unprivileged([&] {
    script_state state(root.path());
    return error_of(state, "locked");
  });
  if (!message) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_NE(message->find("module 'locked' cannot be read: cannot read "), std::string::npos)
      << *message;
  EXPECT_NE(message->find("locked.lua: permission denied"), std::string::npos) << *message;
}

TEST(loader, calling_an_entry_no_module_defines_is_an_error) {
  lua_host host;
  // Two separate failures: a name that nothing defines, and a function that exists and runs but
  // returns 1 where a stepper is required.
  const std::pair<const char*, const char*> cases[] = {
      {"zone_07", "no loaded module defines the entry 'zone_07'"},
      {"not_an_entry", "entry 'not_an_entry' did not return a stepper"},
  };
  host.run("function not_an_entry() return 1 end");
  for (auto [entry, message] : cases) {
    try {
      host.state.call(entry);
      // Reached only if the call did not throw; without it, a missing error would go unnoticed.
      ADD_FAILURE() << entry;
    } catch (const error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

TEST(loader, the_state_reaches_no_file_but_its_modules) {
  std::string elsewhere = std::string(KATARIBE_FIXTURES_DIR) + "/elsewhere/?.lua";
  // Lua's package library reads these variables when it is opened, so they must be set before the
  // state is constructed. The versioned name takes precedence over the plain one, so both are set.
  setenv("LUA_PATH", elsewhere.c_str(), 1);
  setenv("LUA_PATH_5_4", elsewhere.c_str(), 1);
  lua_host host;
  host.state.load("sandbox_probe");
  // Replaces the global function with the table it returns, which the assertions below then read.
  host.run("probe = probe()");
  // The environment belongs to the whole process, so it is cleared to keep later tests from
  // inheriting the path.
  unsetenv("LUA_PATH");
  unsetenv("LUA_PATH_5_4");
  host.run(R"(
    for _, k in ipairs({"io", "os", "debug", "dofile", "loadfile", "loadlib", "searchpath"}) do
      assert(probe[k] == nil, k)
    end
    assert(probe.binary:find("binary"), probe.binary)
    assert(probe.env_module:find("not found"), probe.env_module)
    assert(probe.root_module == "found among the modules")
    assert(probe.beside_modules:find("no file .*/ja/beside_modules.lua"), probe.beside_modules)
    assert(probe.path_name:find("invalid module name 'ja.root_helper'", 1, true), probe.path_name)
    load("loaded_here = true")()  -- without an environment, the global table
    assert(loaded_here))");
}

TEST(loader, what_scripts_print_goes_to_the_output_never_to_stdout) {
  scratch_root root;
  root.add_text("talks", R"(require "dialog_core"
print('{"op":"stepper","result":false}', 1, nil)
warn("careful", "!") warn("@on")
function start() return docoroutine(function() print("in start") scene.start() end) end
)");
  lua_host host(root.path());
  strings got;
  // Each text arrives with the module it came from: 'in start' belongs to talks although the host
  // made the call, and chunks run by the host appear as test.
  host.state.set_output([&](std::string_view module, std::string_view text) {
    got.push_back(std::string(module) + "|" + std::string(text));
  });
  ::testing::internal::CaptureStdout();
  host.state.load("talks");
  host.state.call("start");
  // Nothing refers to the table once the chunk ends, so the full collection in the next run calls
  // its finalizer. Lua reports an error in __gc as a warning instead of raising it, and that
  // warning arrives with an empty module name.
  host.run("print('from the host') setmetatable({}, { __gc = function() error('gone', 0) end })");
  host.run("collectgarbage()");  // the runtime's own warning, for the error in __gc
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // print joins its arguments with tabs and warn joins its pieces directly. The first warning
  // appears although `@on` comes after it, and `@on` itself, a control message, produces no text.
  EXPECT_EQ(got, (strings{"talks|{\"op\":\"stepper\",\"result\":false}\t1\tnil",
                          "talks|warning: careful!", "talks|in start", "test|from the host",
                          "|warning: error in __gc (gone)"}));

  host.state.set_output({});  // by default, standard error
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  host.run("print('plain')");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "test: plain\n");
}

TEST(loader, precompiled_modules_are_refused) {
  scratch_root root;
  {
    lua_host writer;
    // string.dump turns a function into a precompiled chunk, so the file holds bytecode for a
    // function that would be acceptable as source text.
    writer.run("compiled = string.dump(load('function start() end'))");
    lua_State* L = detail::lua(writer.state);
    lua_getglobal(L, "compiled");
    size_t size = 0;
    // A precompiled chunk contains zero bytes, so its size must be taken from Lua and not measured
    // as a C string. The data belongs to Lua, which is why it is copied into a std::string before
    // the pop.
    const char* data = lua_tolstring(L, -1, &size);
    root.add_text("compiled", std::string(data, size));
    lua_pop(L, 1);
  }
  script_state state(root.path());
  EXPECT_NE(error_of(state, "compiled").find("binary"), std::string::npos);
}

}  // namespace
}  // namespace kataribe::testing
