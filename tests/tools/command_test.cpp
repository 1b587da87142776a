// The command run in-process without a terminal: play gives its plain transcript.

#include "command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../scratch_root.h"
#include "../unprivileged.h"
#include "bounds.h"

namespace kataribe::tools {
namespace {

using testing::scratch_root;
using testing::unprivileged;

// Each folder under this one that a test passes to --scripts is a scripts root of its own, with
// its modules in ja/ (play/ja/01101c.lua, for example). The transcripts that play must match byte
// for byte are in play/expected.
const std::string fixtures = KATARIBE_FIXTURES_DIR;

// The exit code and the two streams are kept apart because the tests pin which stream a message
// goes to. In the cases below, 0 is success, 1 means that a script failed or broke a rule, and 2
// means that the command could not act on what it was given.
struct outcome {
  int code;
  std::string out, err;
};

outcome run(std::vector<std::string> args) {
  std::ostringstream out, err;
  // The false tells the command that its output is no terminal; play_on_terminal passes true in
  // the same place.
  int code = run_command(args, {out, err, false});
  return {code, out.str(), err.str()};
}

// A file that cannot be opened gives an empty string and no error, so a wrong fixture path shows
// up as a failed comparison in the caller.
std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(tool_play, transcript_shows_every_point_of_play_in_order) {
  // The fixture stage: a narration block with a voice clip and a flash, portrait and card-less
  // lines with the player-name mark, zone and victory dialogs with effects that wait and an off,
  // and a judge question whose pick decides the reply line.
  struct {
    std::vector<std::string> options;
    const char* expected;
  } cases[] = {
      {{"--name", "アオイ"}, "choice_1.txt"},
      {{"--choice", "2"}, "choice_2.txt"},
      {{"--skip"}, "skip.txt"},  // only the question is still put; every other verb is skipped
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"play", "--scripts", fixtures + "/play", "01101c", "--auto"};
    // The options of the case go after the stage and --auto, so the cases differ in nothing else,
    // and options are also shown to be accepted after an operand.
    args.insert(args.end(), c.options.begin(), c.options.end());
    outcome r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, read(fixtures + "/play/expected/" + c.expected)) << c.expected;
  }
}

TEST(tool_play, failed_entry_is_reported_and_play_goes_on) {
  // start_battle fails inside its block after one line; zone_03 fails in the entry call; judge
  // opens a block and returns no stepper.
  outcome r = run({"play", "--scripts", fixtures + "/failing", "01102c"});
  // One failed entry is enough for exit code 1, although the stage is played to its end.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(
      r.err.find("kataribe: 01102c: start_battle failed: 01102c:10: attempt to call a nil value"),
      std::string::npos)
      << r.err;
  // The text after the line number is left open here; only the place of the failure is pinned.
  EXPECT_NE(r.err.find("kataribe: 01102c: zone_03 failed: 01102c:18:"), std::string::npos) << r.err;
  // One unbroken string pins the order as well as the text: the host closes the block that
  // start_battle left open, the battle goes on, and the heading of zone_03 is followed directly by
  // the victory because the failed call showed nothing.
  std::string expected =
      "  行くよ！\n\n[end, closed by the host]\n-- battle of 01102c begins --\n"
      "-- zone 03 reached --\n== chapter 1 · area 011 · stage 01102c · zone_03\n-- victory --\n"
      "== chapter 1 · area 011 · stage 01102c · win\n";
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("-> scene.judge()"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("kataribe: 01102c: judge failed: entry 'judge' did not return a stepper"),
            std::string::npos)
      << r.err;
  // The block that judge opened before it failed is closed by the host too, so no later output
  // could land inside it.
  EXPECT_NE(r.out.find("· judge\n[character]\n[end, closed by the host]\n"), std::string::npos)
      << r.out;
}

// The notes in parentheses of a transcript that tell of modules without a script.
std::vector<std::string> notices(const std::string& transcript) {
  std::vector<std::string> found;
  std::istringstream in(transcript);
  for (std::string line; std::getline(in, line);) {
    // Both conditions are needed: a line has to open with a parenthesis and speak of a script,
    // which leaves out other notes in parentheses and spoken lines. The order of the transcript is
    // kept, so callers compare the whole list.
    if (line.find("script") != std::string::npos && line.starts_with("(")) found.push_back(line);
  }
  return found;
}

TEST(tool_play, stages_without_a_script_are_said_once_for_a_part_without_any) {
  // The fixture scripts hold only 01101c: each other stage of area 011 is said on its own, the
  // opening, area 012 and the chapters after it once each.
  outcome r = run({"play", "--scripts", fixtures + "/play", "--auto"});
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> expected = {"(the opening has no scene scripts yet)"};
  for (const char* m :
       {"01102c", "01103c", "01104c", "01105c", "01106c", "01107c", "01111c", "01112c"}) {
    expected.push_back("(" + std::string(m) + ": no script yet, skipped)");
  }
  // The rule is one note for the largest part without any script: area 011 has one script, so its
  // other stages are named singly, while area 012 gets a single line and so does each of the
  // chapters 2 to 6.
  expected.push_back("(area 012 has no scene scripts yet)");
  for (int chapter = 2; chapter <= 6; ++chapter) {
    expected.push_back("(chapter " + std::to_string(chapter) + " has no scene scripts yet)");
  }
  EXPECT_EQ(notices(r.out), expected) << r.out;
  // notices drops the lines of play, so the place of the notes among them is checked on the full
  // transcript: the opening is noted before 01101c starts, and 01102c after the last entry of
  // 01101c.
  EXPECT_LT(r.out.find("(the opening"), r.out.find("01101c · start_battle"));
  EXPECT_LT(r.out.find("01101c · judge"), r.out.find("(01102c:"));

  // Chapter 2 is asked for twice and noted once.
  r = run({"play", "--scripts", fixtures + "/play", "2", "2", "3"});
  EXPECT_EQ(notices(r.out), (std::vector<std::string>{"(chapter 2 has no scene scripts yet)",
                                                      "(chapter 3 has no scene scripts yet)"}));
}

TEST(tool_play, variant_picks_the_finale_script) {
  // This test runs on the scripts folder that the build names, not on a fixture, since it needs
  // both finale scripts, 01207c and 01207l.
  const std::string scripts = KATARIBE_SCRIPTS_DIR;
  for (const char* variant : {"c", "l"}) {
    outcome r = run({"play", "--scripts", scripts, "012", "--variant", variant});
    EXPECT_EQ(r.code, 0) << r.err;
    // The conditional picks the other letter: with --variant c the transcript must not hold "stage
    // 01207l", and with l it must not hold "stage 01207c". The next check makes sure that the
    // chosen one was played as far as its judge.
    EXPECT_EQ(r.out.find(std::string("stage 01207") + (variant[0] == 'c' ? 'l' : 'c')),
              std::string::npos);
    EXPECT_NE(r.out.find(std::string("stage 01207") + variant + " · judge"), std::string::npos);
  }
  // A finale script named outright plays without --variant; --variant does not choose for a stage
  // of one script.
  EXPECT_EQ(run({"play", "--scripts", scripts, "01207l"}).code, 0);
  EXPECT_EQ(run({"play", "--scripts", scripts, "01101c", "--variant", "l"}).code, 0);
}

TEST(tool_trace, prints_each_host_call_as_json) {
  // With --skip, each call of dialog.is_skipping returns true, so the entry creates its dialog and
  // destroys it without showing a line.
  outcome r = run({"trace", "--scripts", fixtures + "/play", "01101c", "zone_02", "--skip"});
  EXPECT_EQ(r.code, 0) << r.err;
  // The whole output is compared: one JSON object a line, in the order of the calls. "line" is the
  // line of the script that made the call; the three closing records, which tell the state after
  // the entry, carry none.
  EXPECT_EQ(r.out,
            "{\"op\":\"dialog.create\",\"args\":[1],\"line\":23}\n"
            "{\"op\":\"dialog.is_skipping\",\"result\":true,\"line\":24}\n"
            "{\"op\":\"dialog.is_skipping\",\"result\":true,\"line\":25}\n"
            "{\"op\":\"dialog.is_skipping\",\"result\":true,\"line\":26}\n"
            "{\"op\":\"dialog.destroy\",\"line\":27}\n"
            "{\"op\":\"scene.resume\",\"line\":28}\n"
            "{\"op\":\"scene.suspended\",\"result\":false}\n"
            "{\"op\":\"stepper\",\"result\":false}\n"
            "{\"op\":\"end\",\"result\":\"ended\"}\n");

  r = run({"trace", "--scripts", fixtures + "/play", "01101c", "judge", "--choice", "2"});
  // The id comes back as the string "2", not a number, and the script's comparison on it leads to
  // the reply line. Only this stretch of the trace is pinned.
  EXPECT_NE(r.out.find("{\"op\":\"dialog.get_selected_id\",\"result\":\"2\",\"line\":47}\n"
                       "{\"op\":\"dialog.is_skipping\",\"result\":false,\"line\":48}\n"
                       "{\"op\":\"dialog.get_selected_id\",\"result\":\"2\",\"line\":48}\n"
                       "{\"op\":\"dialog.set_content\",\"args\":[\"ルシェル\",\"hero2350\",1,"
                       "\"そうですよね。\",\"0\"],\"line\":48}\n"),
            std::string::npos)
      << r.out;
}

TEST(tool_trace, the_last_record_says_how_the_entry_ended) {
  // 01102c's start_battle fails inside its block; its zone_03 fails in the entry's call.
  struct {
    // last is the start of the final record, not all of it: the two failure cases stop inside the
    // failure text, so the rest of Lua's message and the closing quote and brace stay open.
    std::string fixture, entry, last;
  } cases[] = {
      {"play", "win", R"({"op":"end","result":"ended"})"},
      {"failing", "start_battle",
       R"({"op":"end","result":"failed","failure":"01102c:10: attempt to call a nil value)"},
      {"failing", "zone_03", R"({"op":"end","result":"failed","failure":"01102c:18: )"},
  };
  for (const auto& c : cases) {
    std::string module = c.fixture == "play" ? "01101c" : "01102c";
    outcome r = run({"trace", "--scripts", fixtures + "/" + c.fixture, module, c.entry});
    EXPECT_EQ(r.code, c.fixture == "play" ? 0 : 1) << c.entry << ": " << r.err;
    // This has to be an ASSERT: the next step subtracts 2 from the size, which would wrap around
    // on an empty output.
    ASSERT_TRUE(r.out.ends_with("}\n")) << r.out;
    // Searching backwards from the closing brace passes over the final newline and finds the one
    // before the last record. For "a}\nb}\n" the size is 6, the search from index 4 finds the
    // newline at 2, and the substring from 3 is "b}\n". With a single record the search gives
    // npos, and adding 1 wraps to 0, the start of the output.
    std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    EXPECT_TRUE(last.starts_with(c.last)) << c.entry << ": " << last;
  }
}

// Its win loops at line 6.
constexpr const char* plays_a_huge_clip_for_ever = R"(require "dialog_core"

function win()
	return docoroutine(function()
		local clip = string.rep("x", 16 << 20)
		while true do play_voice("11020", clip) end
	end)
end
)";

TEST(tool_command, an_entry_that_never_ends_is_stopped_at_one_bound_with_one_message) {
  const std::string endless = "does not come to an end (10000 calls without its continuation)";
  // Each win, at line 3, goes on for ever: 01101c flashes, and every flash waits; 01102c shows
  // lines; 01103c yields without a call on dialog.
  const std::string dir = fixtures + "/endless";
  for (const char* module : {"01101c", "01102c", "01103c"}) {
    // Only the first list spells out its type; the type of the whole braced range is deduced from
    // it, and the later lists are converted to it. Without it the loop would not compile.
    for (const auto& args : {std::vector<std::string>{"trace", "--scripts", dir, module, "win"},
                             {"trace", "--scripts", dir, module, "win", "--skip"},
                             {"play", "--scripts", dir, module},
                             {"play", "--scripts", dir, module, "--skip"}}) {
      // The trace tells the twelve runs apart in a failure report, for example "01101c trace
      // --skip".
      SCOPED_TRACE(module + (" " + args[0]) + (args.back() == "--skip" ? " --skip" : ""));
      outcome r = run(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(
          r.err.find("kataribe: " + std::string(module) + ": win failed: it " + endless + "\n"),
          std::string::npos)
          << r.err;
      // The bound is 4 MiB, about 419 bytes for each of the 10000 calls, so an endless entry
      // cannot flood the output before it is stopped.
      EXPECT_LT(r.out.size(), 4u << 20);
      // Only trace writes a closing record; it must be there, with the same failure text as on
      // stderr, even when the entry had to be stopped.
      if (args[0] == "trace") {
        EXPECT_TRUE(
            r.out.ends_with(R"({"op":"end","result":"failed","failure":"it )" + endless + "\"}\n"))
            << r.out.substr(r.out.size() - 200);
      }
    }
    outcome r = run({"check", "--scripts", dir, module});
    // check words the same finding as a violation at a place in the file: the line where win is
    // declared, then the message without "failed: it".
    EXPECT_NE(r.out.find(".lua:3: win " + endless + "\n"), std::string::npos) << r.out;
  }
}

TEST(tool_command, what_the_commands_keep_of_a_flooding_script_is_bounded_and_cut_with_a_mark) {
  scratch_root root;
  root.add_text("01101c", plays_a_huge_clip_for_ever);
  // Lines of 40 KiB, printed while the module loads: two of them pass the bound of a module.
  root.add_text("01102c",
                "require \"dialog_core\"\nfor i = 1, 1000 do print(string.rep(\"\\1\", "
                "40000)) end\n");
  root.add_text("01103c", read(fixtures + "/play/ja/01101c.lua"));
  const std::string dir = root.path().string();
  const std::string flooded =
      "01101c: win failed: the record of its host calls ran past 8 MiB at dialog.play_voice";

  outcome r = run({"trace", "--scripts", dir, "01101c", "win"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("kataribe: " + flooded + "\n"), std::string::npos) << r.err;
  // 16 MiB is exactly the length of one clip, so a single clip written whole would already break
  // this bound.
  EXPECT_LT(r.out.size(), 16u << 20);
  // The clip has 16 << 20 = 16777216 bytes; 4096 of them are kept, and the mark counts the other
  // 16773120.
  EXPECT_NE(r.out.find("x… (cut: 16773120 more bytes)\"]"), std::string::npos);

  r = run({"check", "--scripts", dir});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(
      r.out.find(root.file("01101c").string() + ":6: win fails: the record of its host "
                                                "calls ran past 8 MiB at dialog.play_voice\n"),
      std::string::npos)
      << r.out.substr(0, 2000);
  EXPECT_NE(r.err.find("kataribe: 3 modules checked"), std::string::npos) << r.err.substr(0, 500);
  // What 01102c printed: a line cut past 4 KiB (each \1 escaped in six bytes), and its lines
  // past 64 KiB dropped and counted.
  std::string cut_line = "kataribe: 01102c: ";
  for (int i = 0; i < 4096; ++i) cut_line += "\\u0001";
  cut_line += "… (cut: 35904 more bytes)\n";
  EXPECT_NE(r.err.find(cut_line), std::string::npos);
  // One line of 40000 bytes is below 64 KiB (65536) and two make 80000, so the first two lines are
  // kept and the other 998 of the 1000 are dropped. The count is of the bytes as printed, before
  // cutting or escaping.
  EXPECT_NE(r.err.find("kataribe: 01102c: … (cut: " + std::to_string(998 * 40000) +
                       " more bytes printed)\n"),
            std::string::npos)
      << r.err.substr(r.err.size() - 500);
  EXPECT_LT(r.err.size(), 1u << 20);

  // The transcript keeps nothing, and writes each clip cut: the bound of calls stops the entry.
  r = run({"play", "--scripts", dir, "01101c", "01102c", "01103c"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("kataribe: 01101c: win failed: it does not come to an end"),
            std::string::npos)
      << r.err.substr(0, 500);
  EXPECT_NE(r.err.find("kataribe: 01102c: … (cut: "), std::string::npos);
  EXPECT_NE(r.out.find("· stage 01103c · judge\n"), std::string::npos);  // play goes on
  // The limit allows each of the 10000 calls one cut text and 64 bytes around it. The size_t makes
  // the product one of that type, and both streams together have to stay below it.
  EXPECT_LT(r.out.size() + r.err.size(), std::size_t{10000} * (text_bound + 64));
}

// Plays the fixture stage as on a terminal named `term`, where the player types `typed` (none:
// the command has no input).
outcome play_on_terminal(const char* term, const char* typed = nullptr) {
  // The value is copied before setenv, which may invalidate the string that getenv returned.
  // Afterwards saved serves only to tell a variable that was unset from one that was set, perhaps
  // to nothing.
  const char* saved = std::getenv("TERM");
  std::string kept = saved != nullptr ? saved : "";
  setenv("TERM", term, 1);
  std::ostringstream out, err;
  std::istringstream in(typed != nullptr ? typed : "");
  // The true stands for a terminal. A null typed gives the command no input at all, which is not
  // the same as an empty string: that gives an input which ends at once.
  int code = run_command({"play", "--scripts", fixtures + "/play", "01101c"},
                         {out, err, true, typed != nullptr ? &in : nullptr});
  // TERM is put back, or removed if it was not set, so that later tests in this process see the
  // environment they would have seen without this one.
  if (saved != nullptr) {
    setenv("TERM", kept.c_str(), 1);
  } else {
    unsetenv("TERM");
  }
  return {code, out.str(), err.str()};
}

TEST(tool_play, terminal_that_cannot_be_driven_is_bad_input) {
  outcome r = play_on_terminal("kataribe-no-such-terminal");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("kataribe: cannot use the terminal 'kataribe-no-such-terminal'"),
            std::string::npos)
      << r.err;
  // The terminal is refused before anything is played, so stdout stays empty.
  EXPECT_EQ(r.out, "");
}

TEST(tool_play, terminal_that_cannot_move_the_cursor_gets_the_transcript) {
  outcome r = play_on_terminal("dumb");
  EXPECT_EQ(r.code, 0) << r.err;
  // The whole of stderr is compared: falling back to the transcript gives this one message and no
  // error. Without an input nothing waits, so the stage runs to after_judge although --auto is not
  // given.
  EXPECT_EQ(r.err,
            "kataribe: the terminal 'dumb' cannot move the cursor: playing as a transcript\n");
  EXPECT_EQ(r.out.find("== chapter 1 · area 011 · stage 01101c · start_battle\n"), 0u) << r.out;
  EXPECT_NE(r.out.find("-> scene.after_judge()"), std::string::npos) << r.out;

  // With the player at it, each line waits for Enter; q, or the end of the input, quits.
  struct {
    // In the first case Enter passes the first line, the second is shown, and q quits there. In
    // the second case two Enters pass two lines, the third is shown, and the input ends. Both ways
    // of quitting give exit code 0.
    const char* typed;
    const char* end;  // of the transcript
  } cases[] = {
      {"\nq\n", "フェイ (hero11070, smiling, left)\n  おはよう、旅人！\n  行くよ！\n\n"},
      {"\n\n", "  行くよ！\n\n兵士 (no portrait, right)\n  敵襲だ！\n\n"},
  };
  for (const auto& c : cases) {
    r = play_on_terminal("dumb", c.typed);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err,
              "kataribe: the terminal 'dumb' cannot move the cursor: playing as a transcript "
              "(Enter: next line, q Enter: quit)\n");
    EXPECT_TRUE(r.out.ends_with(c.end)) << r.out;
  }
  // There are enough Enters here to reach the end of the stage. With nothing but Enter typed at
  // the question, option 1 is the one marked as picked.
  r = play_on_terminal("dumb", "\n\n\n\n\n\n\n\n\n\n\n\n\n");
  EXPECT_NE(r.out.find("> 1. 許せる\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("-> scene.after_judge()"), std::string::npos) << r.out;
}

TEST(tool_command, bad_input_gets_a_message_and_a_nonzero_exit) {
  const std::string play_root = fixtures + "/play";
  struct {
    std::vector<std::string> args;
    // The same module that does not load gives 1 from play, which reports it as a failure of the
    // story, and 2 from trace, which has nothing else to do.
    int code;
    const char* message;
  } cases[] = {
      {{"play", "09999c"}, 2, "kataribe: unknown module '09999c'"},
      {{"play", "7"}, 2, "kataribe: unknown chapter '7'"},
      {{"play", "013"}, 2, "kataribe: unknown area '013'"},
      {{"play", "--bogus"}, 2, "kataribe: unknown option '--bogus'"},
      {{"play", "--variant", "x"}, 2, "kataribe: --variant takes c or l"},
      {{"play", "--choice", "3"}, 2, "kataribe: --choice takes 1 or 2"},
      {{"play", "01207c", "--variant", "l"},
       2,
       "kataribe: 01207c is the c script of its stage, but --variant l asks for 01207l"},
      {{"play", "--auto=yes", "01101c"}, 2, "kataribe: option --auto takes no value"},
      {{"play", "--name"}, 2, "kataribe: option --name needs a value"},
      {{"check", "--variant", "l"}, 2, "kataribe: option --variant does not apply to check"},
      {{"trace", "01101c"}, 2, "kataribe: trace takes a module and an entry"},
      {{"trace", "01101c", "zone_09"}, 2, "kataribe: module '01101c' defines no entry 'zone_09'"},
      {{"trace", "09999c", "win"}, 2, "kataribe: unknown module '09999c'"},
      {{"check", "09999c"}, 2, "kataribe: unknown module '09999c'"},
      {{"frobnicate"}, 2, "kataribe: unknown command 'frobnicate'"},
      {{}, 2, "usage: kataribe"},
      {{"play", "--scripts", fixtures + "/broken", "01102c"},
       1,
       "kataribe: cannot load module '01102c': 01102c:4:"},
      {{"trace", "--scripts", fixtures + "/broken", "01102c", "win"},
       2,
       "kataribe: cannot load module '01102c'"},
      {{"check", "--scripts", fixtures + "/broken"}, 1, "kataribe: 1 module checked, 1 violation"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Cases that do not name their own folder run on the play fixture. The size is tested first
    // because args[1] does not exist in the shorter ones. The option goes in after the command:
    // {"play", "7"} becomes play --scripts <folder> 7. The empty case has no command to go after,
    // so it runs with the option alone and must still get the usage text.
    if (args.size() < 2 || args[1] != "--scripts") {
      args.insert(args.begin() + (args.empty() ? 0 : 1), {"--scripts", play_root});
    }
    outcome r = run(args);
    EXPECT_EQ(r.code, c.code) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "stderr: " << r.err;
  }
}

TEST(tool_command, a_module_is_named_by_its_name_its_file_name_or_the_path_of_its_file) {
  // The scripts in scripts/ of a scratch folder, and beside them evil.lua, which ja/../../evil.lua
  // reaches.
  namespace fs = std::filesystem;
  scratch_root scratch;
  const fs::path root = scratch.path() / "scripts";
  fs::create_directories(root / "ja");
  const fs::path file = root / "ja" / "01101c.lua";
  fs::copy_file(fixtures + "/play/ja/01101c.lua", file);
  // The copy is a script that plays without failure, so if a path leading out of the scripts
  // folder were accepted, the run would succeed and the test would notice.
  fs::copy_file(file, scratch.path() / "evil.lua");
  const std::string dir = root.string();
  // The five spellings are the bare name, the file name, the absolute path, the path relative to
  // the working directory, and a path that leaves ja/ and comes back to it. All of them lead to
  // the one file inside ja/.
  for (const std::string& named :
       {std::string("01101c"), std::string("01101c.lua"), file.string(),
        fs::relative(file).string(), (root / "ja" / ".." / "ja" / "01101c.lua").string()}) {
    for (const auto& args : {std::vector<std::string>{"check", "--scripts", dir, named},
                             {"trace", "--scripts", dir, named, "win"},
                             {"play", "--scripts", dir, named, "--auto"}}) {
      outcome r = run(args);
      EXPECT_EQ(r.code, 0) << args[0] << " " << named << ": " << r.err;
    }
  }

  // Anything else is an invalid name, said before any module is looked up.
  const std::vector<std::string> invalid[] = {
      {"play", "../../nosuch"},
      {"play", "../../evil"},  // a file that exists
      {"check", "../../evil"},
      {"trace", "../../evil", "win"},
      {"check", "nosuch", "../../evil"},
      {"check", "../../evil.lua"},
      {"check", (scratch.path() / "evil.lua").string()},  // a .lua file outside ja/
      {"check", "01101c.lua.lua"},
      {"play", "011", "ja/01101c"},
  };
  // The arguments are copied, not referenced, because the option is inserted into them below.
  for (std::vector<std::string> args : invalid) {
    // The name at fault is the last argument, except for trace, where an entry follows it. It has
    // to be taken before the insertion, which would shift index 1 to the option. For {"check",
    // "nosuch", "../../evil"} it is the second name, so the unknown first one must not be reported
    // instead.
    std::string operand = args[args[0] == "trace" ? 1 : args.size() - 1];
    args.insert(args.begin() + 1, {"--scripts", dir});
    outcome r = run(args);
    EXPECT_EQ(r.code, 2) << operand;
    EXPECT_EQ(r.err.find("kataribe: invalid module name '" + operand +
                         "': a module is named by its name"),
              0u)
        << r.err;
    // Nothing may have been played either, even where a valid target comes first, as area 011 does
    // in the last case.
    EXPECT_EQ(r.out, "");
  }
  // A well-formed name without a file gets a different message, one that tells which file was
  // looked for.
  outcome r = run({"check", "--scripts", dir, "nosuch"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "kataribe: unknown module 'nosuch': no file " +
                       (root / "ja/nosuch.lua").string() + "\n");
}

TEST(tool_check, says_what_it_checked) {
  outcome r = run({"check", "--scripts", fixtures + "/screen"});
  EXPECT_EQ(r.code, 0);
  // Violations go to stdout and the summary to stderr, so a run that finds nothing leaves stdout
  // empty.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kataribe: 1 module checked, no violations\n");
}

TEST(tool_command, a_scripts_folder_missing_or_unreadable_is_bad_input_for_every_command) {
  const std::vector<std::string> commands[] = {{"play"}, {"trace", "01101c", "win"}, {"check"}};
  scratch_root root;
  const std::string missing = (root.path() / "nowhere").string();
  for (const auto& command : commands) {
    // The option is put between the command and its operands, so that trace keeps its module and
    // entry in order after it.
    std::vector<std::string> args = {command[0], "--scripts", missing};
    args.insert(args.end(), command.begin() + 1, command.end());
    outcome r = run(args);
    EXPECT_EQ(r.code, 2) << command[0];
    EXPECT_NE(r.err.find("kataribe: no scripts folder " + missing + "/ja"), std::string::npos)
        << r.err;
  }
  std::filesystem::permissions(root.path() / "ja", std::filesystem::perms::none);
  // A privileged user can read the folder whatever its permission bits say, so the commands run
  // through the helper that drops privileges. An empty result means that they could not be
  // dropped. The three outcomes are joined in one string, each as its exit code, a space and its
  // stderr.
  std::optional<std::string> got = unprivileged([&] {
    std::string all;
    for (const auto& command : commands) {
      std::vector<std::string> args = {command[0], "--scripts", root.path().string()};
      args.insert(args.end(), command.begin() + 1, command.end());
      outcome r = run(args);
      all += std::to_string(r.code) + " " + r.err;
    }
    return all;
  });
  // The permissions are given back before the skip below, which leaves the test at once; otherwise
  // the folder would stay closed on that path.
  std::filesystem::permissions(root.path() / "ja", std::filesystem::perms::owner_all);
  if (!got) GTEST_SKIP() << "cannot drop privileges";
  std::string line = "2 kataribe: cannot read the scripts folder " + (root.path() / "ja").string() +
                     ": permission denied\n";
  // The three commands must give the same code and the same message, with nothing added by any of
  // them.
  EXPECT_EQ(*got, line + line + line);
}

TEST(tool_command, modules_that_cannot_be_read_or_run_away_are_reported_and_the_rest_goes_on) {
  scratch_root root;
  std::filesystem::create_directory(root.file("01102c"));
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
  // command therefore has to look at the kind of file before it opens it, or the test would hang.
  ASSERT_EQ(mkfifo(root.file("01103c").c_str(), 0644), 0);
  root.add_text("01104c", "require \"dialog_core\"\nwhile true do end\n");  // never done loading
  // Never done starting.
  root.add_text("prologue_1",
                "require \"dialog_core\"\n"
                "function start() return docoroutine(function()\n  while true do end end) end\n");
  root.add_text("01101c", read(fixtures + "/play/ja/01101c.lua"));  // keeps every rule
  const std::string dir = root.path().string();

  outcome r = run({"check", "--scripts", dir});
  EXPECT_EQ(r.code, 1);
  for (const std::string& found : {
           root.file("01102c").string() + ":1: module '01102c' cannot be read: " +
               root.file("01102c").string() + " is a directory, not a regular file\n",
           root.file("01103c").string() + ":1: module '01103c' cannot be read: " +
               root.file("01103c").string() + " is a FIFO, not a regular file\n",
           root.file("01104c").string() +
               ":2: does not load: ran past the limit of 10000000 instructions",
           root.file("prologue_1").string() +
               ":3: start fails: ran past the limit of 10000000 instructions",
       }) {
    EXPECT_NE(r.out.find(found), std::string::npos) << found << "\nin:\n" << r.out;
  }
  EXPECT_EQ(r.out.find("01101c.lua:"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("kataribe: 5 modules checked, 4 violations\n"), std::string::npos) << r.err;

  // The module without faults comes last, so reaching its judge shows that none of the four
  // failures before it ended the play.
  r = run({"play", "--scripts", dir, "01102c", "01103c", "01104c", "prologue_1", "01101c"});
  EXPECT_EQ(r.code, 1);
  for (const char* found :
       {"kataribe: module '01102c' cannot be read: ", "kataribe: module '01103c' cannot be read: ",
        "kataribe: cannot load module '01104c': 01104c:2: ran past the limit",
        "kataribe: prologue_1: start failed: prologue_1:3: ran past the limit"}) {
    EXPECT_NE(r.err.find(found), std::string::npos) << found << "\nin:\n" << r.err;
  }
  EXPECT_NE(r.out.find("· stage 01101c · judge\n"), std::string::npos) << r.out;

  r = run({"trace", "--scripts", dir, "01103c", "win"});
  // For trace the module is the whole of the work, so a file that cannot be read gives 2, where
  // play and check went on and gave 1.
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("kataribe: module '01103c' cannot be read: "), std::string::npos) << r.err;
}

TEST(tool_play, a_failure_for_want_of_memory_names_the_module_that_took_the_most) {
  scratch_root root;
  // 01101c keeps 48 MiB of the state's 64 for good; 01102c then cannot load.
  root.add_text("01101c",
                "hoard = {} for i = 1, 48 do hoard[i] = (\"x\"):rep((1 << 20) + i) end\n" +
                    read(fixtures + "/play/ja/01101c.lua"));
  root.add_text("01102c", "require \"dialog_core\"\nlocal more = string.rep(\"y\", 16 << 20)\n");
  // The order of the targets matters: the module that hoards has to be played first for the second
  // to run out of memory.
  outcome r = run({"play", "--scripts", root.path().string(), "01101c", "01102c", "--auto"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("kataribe: cannot load module '01102c': 01102c:2: not enough memory (memory "
                       "that the modules played before hold may be the cause; 01101c took the "
                       "most)"),
            std::string::npos)
      << r.err;
}

TEST(tool_play, a_story_target_goes_on_past_a_module_file_that_cannot_be_looked_at) {
  // 01102c, the area's only file, is a link to itself: telling whether the area has a script
  // stops at it as the load of 01102c does.
  scratch_root root;
  // The target is a bare file name, which is resolved in the folder of the link and so leads back
  // to the link. Looking it up fails with an error, which is not the same as the file not being
  // there.
  std::filesystem::create_symlink(root.file("01102c").filename(), root.file("01102c"));
  outcome r = run({"play", "--scripts", root.path().string(), "011"});
  EXPECT_EQ(r.code, 1) << r.err;
  // 01101c and 01103c have no file and are noted as skipped, one before and one after the broken
  // link, while 01102c is reported as a module that cannot be read.
  EXPECT_EQ(r.out.find("(01101c: no script yet, skipped)\n"), 0u) << r.out;
  EXPECT_NE(r.err.find("kataribe: module '01102c' cannot be read: "), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("(01103c: no script yet, skipped)\n"), std::string::npos) << r.out;
}

TEST(tool_check, a_check_that_checks_no_module_does_not_pass) {
  scratch_root empty, placeholder_only;
  // This text is not valid Lua, so loading it would be reported as a syntax error. The message
  // expected below says instead that no module was checked: the placeholder is passed over and
  // does not count.
  placeholder_only.add_text("00000l", "scene.()\n");
  for (const scratch_root* root : {&empty, &placeholder_only}) {
    outcome r = run({"check", "--scripts", root->path().string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("kataribe: no module checked in " + (root->path() / "ja").string()),
              std::string::npos)
        << r.err;
  }
}

TEST(tool_command, what_a_script_prints_goes_to_stderr_only) {
  // At load, and inside win.
  std::string module = read(fixtures + "/play/ja/01101c.lua");
  module.replace(module.find("scene.judge()"), 0, "print(\"\\27[2Jin win\") ");
  scratch_root root;
  // The line printed at load looks like a record of trace, so on stdout a reader could not tell it
  // from a real one.
  root.add_text("01101c", module + "print('{\"op\":\"fake\"}')\n");
  const std::string dir = root.path().string();
  for (const auto& args : {std::vector<std::string>{"trace", "--scripts", dir, "01101c", "win"},
                           {"play", "--scripts", dir, "01101c"},
                           {"check", "--scripts", dir}}) {
    outcome r = run(args);
    EXPECT_EQ(r.code, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.out.find("fake"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("kataribe: 01101c: {\"op\":\"fake\"}\n"), std::string::npos) << r.err;
    if (args[0] != "check") {
      EXPECT_NE(r.err.find("kataribe: 01101c: \\u001b[2Jin win\n"), std::string::npos) << r.err;
    }
  }
}

TEST(tool_play, the_transcript_escapes_the_control_characters_of_every_script_text) {
  scratch_root root;
  // The raw string leaves the escapes for Lua to read. Between them the texts put control
  // characters into the clip, the speaker, the portrait, the line, the question and its options.
  root.add_text("prologue_1", R"(require "dialog_core"
function start()
	return docoroutine(function()
		dialog.create(1)
		play_voice("1\27", "vo\r")
		say("名\27]0;x\7", "hero\0", 0, "", "一\27[2J\n二\u{9B}1m", "4")
		question("問\8", "", 1, "ど\127う", "0", "1", "は\27い", "2", "い\u{85}え")
		dialog.destroy()
		scene.start()
	end)
end
)");
  outcome r = run({"play", "--scripts", root.path().string(), "prologue_1", "--choice", "2"});
  EXPECT_EQ(r.code, 0) << r.err;
  for (std::size_t i = 0; i < r.out.size(); ++i) {
    // char may be signed; without the cast the bytes of Japanese text from 0x80 up would be
    // negative and fail the test against 0x20.
    auto byte = static_cast<unsigned char>(r.out[i]);
    // The control characters U+0080 to U+009F are two bytes in UTF-8, 0xC2 and then 0x80 to 0x9F;
    // U+009B is C2 9B. The second byte alone proves nothing, since it also occurs inside ordinary
    // characters: 一 is E4 B8 80.
    bool c1 = byte == 0xC2 && i + 1 < r.out.size() &&
              static_cast<unsigned char>(r.out[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(r.out[i + 1]) <= 0x9F;
    EXPECT_TRUE((byte >= 0x20 && byte != 0x7F && !c1) || byte == '\n') << "byte " << i << " of\n"
                                                                       << r.out;
  }
  for (const char* shown :
       {"♪ 1\\u001b vo\\u000d", "名\\u001b]0;x\\u0007 (hero\\u0000, neutral, left)",
        "  一\\u001b[2J\n  二\\u009b1m\n", "問\\u0008 (no portrait, right) asks:",
        "  ど\\u007fう\n", "  1. は\\u001bい\n", "> 2. い\\u0085え\n"}) {
    EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\nin:\n" << r.out;
  }
}

TEST(tool_command, help_goes_to_stdout) {
  for (const char* form : {"--help", "help"}) {
    // Help that was asked for goes to stdout with code 0, while the usage text for a missing
    // command goes to stderr with code 2.
    outcome r = run({form});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.find("usage: kataribe"), 0u) << form;
    EXPECT_NE(r.out.find("check [MODULE...]"), std::string::npos);
  }
}

TEST(tool_command, scripts_default_to_those_of_the_build) {
  EXPECT_EQ(default_scripts_root(), std::filesystem::path(KATARIBE_SCRIPTS_DIR));
}

}  // namespace
}  // namespace kataribe::tools
