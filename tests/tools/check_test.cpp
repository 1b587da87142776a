/*
 * Runs the module checker over small Lua modules written into scratch folders and compares the
 * violations it reports with the expected ones. Most cases are rows of one table: a row edits a
 * base fixture, the result is stored under a module name, and a single parameterized test matches
 * reports and expectations one to one, so an unexpected report fails as surely as a missing one.
 * The module name matters as much as the text, because the checker derives from it which entries a
 * module may hold. The remaining tests cover whole folders, the placeholder module and the rules
 * on speaker names, partly with modules assembled from strings.
 */
#include "check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../scratch_root.h"

namespace kataribe::tools {
namespace {

const std::filesystem::path fixtures = std::filesystem::path(KATARIBE_FIXTURES_DIR) / "check";

using testing::scratch_root;

// Stores a fixture under the name it is to be checked as. copy_file throws if the fixture does not
// exist or the module is already there, so a module can be added only once to a root.
void add_fixture(const scratch_root& root, const std::string& fixture, const std::string& module) {
  std::filesystem::copy_file(fixtures / (fixture + ".lua"), root.file(module));
}

// Text to append to a failed expectation. Each violation starts with its own line break, so the
// list stands below the message it follows; an empty list is spelled out as "(none)".
std::string listing(const std::vector<violation>& found) {
  std::string text;
  for (const violation& v : found) text += "\n  " + to_string(v);
  return text.empty() ? " (none)" : text;
}

TEST(tool_check, stage_keeping_every_rule_passes) {
  // Values at their limits: 25 and 24 characters a text line, a 14-character choice, an
  // 11-character name with U+3000, the player-name mark and a single ○, the hidden name.
  scratch_root root;
  add_fixture(root, "good_01104c", "01104c");
  check_result result = check_module(root.path(), "01104c");
  EXPECT_TRUE(result.violations.empty()) << listing(result.violations);
}

// A module made from a base fixture by one edit: `removed` lines from `line` on give way to
// `lines`. Every violation the checker reports must be one of `found`, and each of `found` must be
// reported. In base_01104c.lua, start_battle spans lines 6 to 14, zone_03 16 to 24, win 26 to 33
// and judge 35 to 44.
struct line_edit {
  // Counted from 1, as in the checker's reports. With 0 the fixture is used unchanged and the
  // other two fields are ignored.
  int line = 0;  // 0 for none
  int removed = 0;
  // When empty, the edit only deletes, and what follows moves up.
  std::vector<std::string> lines;
};

// An aggregate filled by designated initializers, which have to follow the order of the fields. A
// new field therefore needs its place in that order, and a default if the existing rows are to
// leave it out.
struct bad_module {
  const char* name;
  line_edit edit;
  // Lines are those of the module after the edit, not of the fixture. The message part may be any
  // substring, so it should be long enough to tell one rule from another. The order of the pairs
  // need not be that of the reports.
  std::vector<std::pair<int, std::string>> found;  // line, a part of the message
  const char* base = "base_01104c";  // the fixture, a judge stage that keeps every rule
  const char* module = "01104c";     // the module name it is checked under
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// bad_module. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const bad_module& c, std::ostream* os) { *os << c.name; }

// Builds the module text in memory; the fixture on disk is never changed, so the rows stay
// independent of each other.
std::string edited(const bad_module& c) {
  std::ifstream in(fixtures / (std::string(c.base) + ".lua"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (const line_edit& e = c.edit; e.line > 0) {
    // From a line counted from 1 to an index counted from 0: the edit {22, 1, {"scene.judge()"}}
    // gives first = 21, erases that element and inserts the new line in its place.
    std::size_t first = e.line - 1;
    // Checked before the iterators are formed, since going past end() is undefined. Equality is
    // allowed: a `line` one past the last with `removed` 0 appends to the module.
    if (first + e.removed > lines.size()) throw std::out_of_range("edit past the fixture's end");
    // Erasing invalidates the iterators from that point on, so the insertion has to use the one
    // erase() returns. It points at the line after the removed ones, or at the end.
    auto at = lines.erase(lines.begin() + first, lines.begin() + first + e.removed);
    lines.insert(at, e.lines.begin(), e.lines.end());
  }
  std::string text;
  // Puts back the line break that getline took off, and gives the last line one even if the
  // fixture had none.
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Holds no state of its own; it exists to carry a table row to the test through GetParam().
class tool_check_violation : public ::testing::TestWithParam<bad_module> {};

// Matches in both directions: the loop looks for a report for each expected pair, and the count
// after it looks for reports that no pair has claimed.
TEST_P(tool_check_violation, is_reported_at_its_line_and_alone) {
  const bad_module& c = GetParam();
  scratch_root root;
  root.add_text(c.module, edited(c));
  std::vector<violation> found = check_module(root.path(), c.module).violations;
  std::vector<bool> matched(found.size(), false);
  for (const auto& [line, message] : c.found) {
    bool hit = false;
    // Stops at the first hit, so that one expected pair does not claim several reports and hide a
    // surplus one.
    for (std::size_t i = 0; i < found.size() && !hit; ++i) {
      // The pair takes the first free report that fits. If one message part of a row also fits the
      // report meant for another on the same line, the order of the pairs can decide whether both
      // are matched.
      hit = !matched[i] && found[i].module == c.module && found[i].line == line &&
            found[i].message.find(message) != std::string::npos;
      if (hit) matched[i] = true;
    }
    // Not an ASSERT, so that a row with several faults lists every pair that was missed in one
    // run.
    EXPECT_TRUE(hit) << "expected " << c.module << ":" << line << ": ..." << message;
  }
  EXPECT_EQ(std::count(matched.begin(), matched.end(), false), 0)
      << "reported beyond those expected";
  // Prints the full list of reports once, and only for a failed row, as the expectations above
  // show just what was missing or how many were left over.
  if (HasFailure()) ADD_FAILURE() << "found:" << listing(found);
}

const bad_module bad_modules[] = {
    {.name = "no_runtime",
     .edit = {1, 1, {}},
     .found = {{1, "does not load dialog_core"},
               {6, "global 'docoroutine'"},
               {16, "global 'docoroutine'"},
               {26, "global 'docoroutine'"},
               {35, "global 'docoroutine'"}}},
    {.name = "extra_global",
     .edit = {6, 0, {"helper = 1"}},
     .found = {{6, "defines the global 'helper'"}}},
    // However a module defines a global, it is seen.
    {.name = "global_by_rawset",
     .edit = {45, 0, {R"(rawset(_G, "helper", 1))"}},
     .found = {{1, "defines the global 'helper'"}}},
    {.name = "global_through_G",
     .edit = {45, 0, {"_G.helper = 1"}},
     .found = {{45, "defines the global 'helper'"}}},
    {.name = "global_through_load",
     .edit = {45, 0, {R"(load("helper = 1", "x", "t", _G)())"}},
     .found = {{45, "defines the global 'helper'"}}},
    {.name = "second_zone_by_rawset",
     .edit = {45, 0, {R"(rawset(_G, "zone_05", zone_03))"}},
     .found = {{1, "defines 'zone_05' after 'judge'"},
               {1, "defines a second zone entry 'zone_05'"},
               {1, "the catalogue gives this stage the zone entry 'zone_03', not 'zone_05'"}}},
    {.name = "non_entry_function",
     .edit = {34, 0, {"", "function helper()", "end"}},
     .found = {{35, "defines the function 'helper', which is no entry name"}}},
    {.name = "entry_order",
     .edit = {},  // its own fixture
     .found = {{25, "defines 'zone_03' after 'win'"}},
     .base = "entry_order",
     .module = "01102c"},
    {.name = "wrong_continuation",
     .edit = {22, 1, {"scene.judge()"}},
     .found = {{22, "zone_03 must end with scene.resume(), not scene.judge()"}}},
    {.name = "missing_continuation",
     .edit = {22, 1, {}},
     .found = {{21, "zone_03 ends without its continuation scene.resume()"}}},
    {.name = "second_continuation",
     .edit = {23, 0, {"scene.resume()"}},
     .found = {{23, "a second continuation"}, {23, "statement after the continuation"}}},
    {.name = "nested_block",
     .edit = {20, 0, {"dialog.create(1)"}},
     .found = {{20, "dialog block opened inside another block"}}},
    {.name = "empty_block",
     .edit = {31, 0, {"dialog.create(1)", "dialog.destroy()"}},
     .found = {{32, "empty dialog block"}}},
    {.name = "verb_outside_block",
     .edit = {31, 0, {R"(say("フェイ", "hero11070", Left, "", "あれ？", "4"))"}},
     .found = {{31, "verb outside a dialog block"}}},
    {.name = "block_left_open",
     .edit = {30, 1, {}},
     .found = {{30, "continuation inside an open dialog block"}}},
    {.name = "speaker_in_narration",
     .edit = {28, 1, {"dialog.create(2)"}},
     .found = {{29, "a line with a speaker in a narration-mode block"}}},
    {.name = "effect_in_narration",
     .edit = {28,
              2,
              {"dialog.create(2)", R"(say("", "", Left, "", "静かになった。", ""))", "shake()"}},
     .found = {{30, "shake() in a narration-mode block"}}},
    {.name = "bad_side",
     .edit = {29, 1, {R"(say("フェイ", "hero11070", 2, "", "勝った！", "1"))"}},
     .found = {{29, "side 2 is neither Left (0) nor Right (1)"}}},
    {.name = "bad_display_mode",
     .edit = {28, 1, {"dialog.create(3)"}},
     .found = {{28, "display mode 3"}}},
    {.name = "bad_card",
     .edit = {29, 1, {R"(say("フェイ", "fairy", Left, "", "勝った！", "1"))"}},
     .found = {{29, "card id \"fairy\" is not hero or card"}}},
    {.name = "main_cast_face",
     .edit = {29, 1, {R"(say("フェイ", "hero11070", Left, "", "勝った！", "0"))"}},
     .found = {{29, "face \"0\" of the main-cast card hero11070"}}},
    {.name = "guest_face",
     .edit = {30, 0, {R"(say("ルシェル", "hero2350", Right, "", "負けた。", "4"))"}},
     .found = {{30, "face \"4\" of the guest card hero2350"}}},
    {.name = "portraitless_face",
     .edit = {19, 1, {R"(say("兵士", "0", Right, "", "敵襲だ！", "2"))"}},
     .found = {{19, "face \"2\" of a line without portrait"}}},
    {.name = "narration_at_right",
     .edit = {30, 0, {R"(say("", "", Right, "", "風が吹いた。", ""))"}},
     .found = {{30, "narration line not at Left"}}},
    {.name = "long_text_line",
     .edit =
         {29,
          1,
          {R"(say("フェイ", "hero11070", Left, "", "二十六文字の台詞の行です。ここまでで二十六文字だよ！", "1"))"}},
     .found = {{29, "text line of 26 characters (at most 25 here)"}}},
    {.name = "long_narration_line",
     .edit =
         {28,
          2,
          {"dialog.create(2)",
           R"(say("", "", Left, "", "二十五文字の語りの行です。ここまでで二十五文字だ！", ""))"}},
     .found = {{29, "text line of 25 characters (at most 24 here)"}}},
    {.name = "four_text_lines",
     .edit = {29, 1, {R"(say("フェイ", "hero11070", Left, "", "一\n二\n三\n四", "1"))"}},
     .found = {{29, "message of 4 text lines (at most 3)"}}},
    {.name = "empty_text_line",
     .edit = {29, 1, {R"(say("フェイ", "hero11070", Left, "", "一\n\n三", "1"))"}},
     .found = {{29, "empty text line in a message"}}},
    {.name = "empty_message",
     .edit = {29, 1, {R"(say("", "", Left, "", "", ""))"}},
     .found = {{29, "empty message"}}},
    {.name = "long_speaker_name",
     .edit = {19, 1, {R"(say("王国騎士団長 ガルヴァ様", "0", Right, "", "敵襲だ！", ""))"}},
     .found = {{19, "speaker name of 12 characters (at most 11)"}}},
    {.name = "mark_in_name",
     .edit = {19, 1, {R"(say("○○○○○○○○", "0", Right, "", "敵襲だ！", ""))"}},
     .found = {{19, "player-name mark in a speaker name"}}},
    {.name = "bad_hidden_name",
     .edit = {19, 1, {R"(say("???", "", Right, "", "敵襲だ！", ""))"}},
     .found = {{19, "hidden name \"???\""}}},
    {.name = "short_mark",
     .edit = {29, 1, {R"(say("フェイ", "hero11070", Left, "", "○○○○○○○、勝った！", "1"))"}},
     .found = {{29, "a run of 7 ○ is no player-name mark"}}},
    {.name = "bad_voice_clip",
     .edit = {9, 0, {R"(play_voice("11020", "vo_11020_1"))"}},
     .found = {{9, "voice clip name \"vo_11020_1\""}}},
    {.name = "card_at_both_sides",
     .edit = {10, 1, {R"(say("フェイ", "hero11070", Right, "", "はい。", "4"))"}},
     .found = {{10, "card hero11070 is shown at both sides at once"}}},
    {.name = "card_back_to_a_name_it_left",
     .edit = {29,
              1,
              {R"(say("妖精", "hero11070", Left, "", "勝った！", "1"))",
               R"(say("フェイ", "hero11070", Left, "", "なんてね。", "1"))"}},
     .found = {{30,
                "card hero11070 goes back to the name \"フェイ\" (left at line 9 for \"妖精\")"}}},
    {.name = "card_back_to_a_name_left_two_names_before",
     .edit = {29,
              1,
              {R"(say("妖精", "hero11070", Left, "", "勝った！", "1"))",
               R"(say("謎の少女", "hero11070", Left, "", "なんて", "1"))",
               R"(say("フェイ", "hero11070", Left, "", "ね。", "1"))"}},
     .found = {{31,
                "card hero11070 goes back to the name \"フェイ\" (left at line 9 for \"妖精\")"}}},
    {.name = "filter_outside_judge",
     .edit = {30, 0, {R"(say("フェイ", "hero11070", Left, "1", "やった！", "1"))"}},
     .found = {{30, "choice filter on a line that is not one of the two reply lines"}}},
    {.name = "question_outside_judge",
     .edit =
         {30,
          0,
          {R"(question("ルシェル", "hero2350", Right, "許せますか？", "0", "1", "許せる", "2", "許せない"))"}},
     .found = {{30, "a question outside a judge entry"}}},
    {.name = "reply_filters_swapped",
     .edit = {39,
              2,
              {R"(say("ルシェル", "hero2350", Right, "2", "ありがとう。", "0"))",
               R"(say("ルシェル", "hero2350", Right, "1", "そうですよね。", "0"))"}},
     .found = {{39, "reply line 1 has not the choice filter \"1\""},
               {40, "reply line 2 has not the choice filter \"2\""}}},
    {.name = "reply_by_another_speaker",
     .edit = {40, 1, {R"(say("イリシア", "hero11010", Right, "2", "そうですよね。", "4"))"}},
     .found = {{40, "reply line not spoken at Right by the judge question's asker"}}},
    {.name = "long_choice_text",
     .edit =
         {38,
          1,
          {R"(question("ルシェル", "hero2350", Right, "許せますか？", "0", "1", "十五文字の選択肢ですあと少しだ", "2", "許せない"))"}},
     .found = {{38, "choice text of 15 characters (1 to 14)"}}},
    {.name = "bad_choice_ids",
     .edit =
         {38,
          1,
          {R"(question("ルシェル", "hero2350", Right, "許せますか？", "0", "a", "許せる", "b", "許せない"))"}},
     .found = {{38, "choice ids \"a\" and \"b\""}}},
    {.name = "companion_asks",
     .edit =
         {38,
          1,
          {R"(question("フェイ", "hero11070", Right, "許せますか？", "4", "1", "許せる", "2", "許せない"))"}},
     .found = {{38, "judge question asked by the companion hero11070"},
               {39, "reply line not spoken at Right by the judge question's asker"},
               {40, "reply line not spoken at Right by the judge question's asker"}}},
    {.name = "question_without_replies",
     .edit = {39, 0, {R"(say("ルシェル", "hero2350", Right, "", "答えて。", "0"))"}},
     .found = {{39, "the judge question is not followed by its two reply lines"},
               {40, "choice filter on a line that is not one of the two reply lines"},
               {41, "choice filter on a line that is not one of the two reply lines"}}},
    {.name = "question_at_left",
     .edit =
         {38,
          1,
          {R"(question("ルシェル", "hero2350", Left, "許せますか？", "0", "1", "許せる", "2", "許せない"))"}},
     .found = {{38, "question not at Right"},
               {39, "card hero2350 is shown at both sides at once"},
               {40, "card hero2350 is shown at both sides at once"}}},
    {.name = "bad_blackout_mode",
     .edit = {30, 0, {"blackout(2)"}},
     .found = {{30, "blackout mode 2 (0 or 1)"}}},
    {.name = "effect_opens_block",
     .edit = {29, 0, {"flash()"}},
     .found = {{29, "an effect opens the dialog block"}}},
    {.name = "script_failure",
     .edit = {30, 0, {R"(say("フェイ", "hero11070", Left, "", "勝った！"))"}},
     .found = {{30, "win fails: "}}},
    {.name = "zone_not_in_catalogue",
     .edit = {16, 1, {"function zone_01()"}},
     .found = {{16, "the catalogue gives this stage the zone entry 'zone_03', not 'zone_01'"}}},
    {.name = "zone_in_extra_stage",
     .edit = {34, 11, {}},  // without judge
     .found = {{16, "defines 'zone_03', which this kind of module does not hold"},
               {16, "the catalogue gives this stage no zone entry, but it defines 'zone_03'"}},
     .module = "01111c"},
    {.name = "syntax_error",
     .edit = {9, 1, {R"(say("フェイ", "hero11070", Left, "", "行くよ！", "4") +)"}},
     .found = {{9, "does not load: "}}},
    {.name = "page_with_stage_entry",
     .edit = {},  // its own fixture
     .found = {{1, "lacks the entry 'start'"},
               {6, "defines 'start_battle', which this kind of module does not hold"},
               {12, "start_battle must end with scene.start_battle(), not scene.start()"}},
     .base = "page_with_stage_entry",
     .module = "prologue_1"},
    {.name = "after_continuation",
     .edit = {32, 0, {"dialog.create(1)"}},
     .found = {{32, "dialog block left open at the end of win"},
               {32, "statement after the continuation"}}},
    {.name = "direct_selected_id",
     .edit = {30, 0, {"dialog.get_selected_id()"}},
     .found = {{30, "choice filter on a line that is not one of the two reply lines"},
               {30, "host operation dialog.get_selected_id called directly"}}},
    {.name = "direct_host_call",
     .edit = {30, 0, {R"(dialog.set_content("フェイ", "hero11070", Left, "やった！", "1"))"}},
     .found = {{30, "host operation dialog.set_content called directly"}}},
    {.name = "entry_without_stepper",
     .edit = {27, 1, {"local stepper = docoroutine(function()"}},
     .found = {{26, "did not return a stepper"}}},
    // A block's mode ends with it: a line after a narration block is no narration-mode line.
    {.name = "line_after_narration_block",
     .edit = {28,
              3,
              {"dialog.create(2)", R"(say("", "", Left, "", "静かになった。", ""))",
               "dialog.destroy()", R"(say("フェイ", "hero11070", Left, "", "あれ？", "4"))"}},
     .found = {{31, "verb outside a dialog block"}}},
    // An error message that looks like a position but holds no line number.
    {.name = "failure_with_huge_line",
     .edit = {30, 0, {R"(error("01104c:99999999999: boom", 0))"}},
     .found = {{29, "win fails: 01104c:99999999999: boom"}}},
};

// The row's name becomes the last part of the test's name, as in
// kinds/tool_check_violation.is_reported_at_its_line_and_alone/bad_side. GoogleTest demands that
// it be unique in the table and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(kinds, tool_check_violation, ::testing::ValuesIn(bad_modules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(tool_check, placeholder_is_known_while_it_does_not_load) {
  scratch_root root;
  // Broken Lua on purpose: `scene.()` lacks a name after the dot, and the `end)` closes nothing
  // that was opened. It must stay unloadable, as this half of the test is about a module that
  // fails to load without being reported.
  root.add_text("00000l",
                "require \"dialog_core\"\nlocal Left = 0\nlocal Right = "
                "1\n\t\tdialog.destroy()\n\t\tscene.()\n\tend)\nend\n");
  // An empty list of modules stands for all modules in the folder.
  check_result result = check_modules(root.path(), {});
  EXPECT_TRUE(result.violations.empty()) << listing(result.violations);
  EXPECT_EQ(result.placeholders, std::vector<std::string>{"00000l"});

  // The opposite case under the same module name: once the text loads, it is no longer accepted as
  // a placeholder.
  scratch_root loads;
  loads.add_text("00000l", "require \"dialog_core\"\n");
  result = check_modules(loads.path(), {});
  // Exactly one report, although this module has no entries either. The ASSERT also guards the
  // access to element 0 below.
  ASSERT_EQ(result.violations.size(), 1u) << listing(result.violations);
  EXPECT_NE(result.violations[0].message.find("placeholder module loads"), std::string::npos);
}

TEST(tool_check, every_module_of_the_folder_is_checked_by_default) {
  scratch_root root;
  add_fixture(root, "good_01104c", "01104c");
  root.add_text("01102c", "require \"dialog_core\"\n");  // lacks its entries
  check_result result = check_modules(root.path(), {});
  // Counts the modules looked at, so the one with violations is included.
  EXPECT_EQ(result.modules, 2);
  // Without this the loop below would pass on an empty list and prove nothing about 01102c.
  ASSERT_FALSE(result.violations.empty());
  for (const violation& v : result.violations) EXPECT_EQ(v.module, "01102c") << to_string(v);
}

// An extra stage whose start_battle shows `lines` (say calls) from file line 9 on.
std::string extra_stage(const std::vector<std::string>& lines) {
  std::string text =
      "require \"dialog_core\"\n\nlocal Left = 0\nlocal Right = 1\n\n"
      "function start_battle()\n\treturn docoroutine(function()\n\t\tdialog.create(1)\n";
  for (const std::string& line : lines) text += "\t\t" + line + "\n";
  // `win` ends with scene.judge() although no judge entry follows. The tests that expect no
  // violation from this text depend on the checker accepting that for an extra stage.
  return text +
         "\t\tdialog.destroy()\n\t\tscene.start_battle()\n\tend)\nend\n\n"
         "function win()\n\treturn docoroutine(function()\n\t\tdialog.create(1)\n"
         "\t\tsay(\"イリシア\", \"hero11010\", Left, \"\", \"はい。\", \"4\")\n"
         "\t\tdialog.destroy()\n\t\tscene.judge()\n\tend)\nend\n";
}

TEST(tool_check, a_card_may_take_one_name_after_another) {
  // A nickname, the hidden name, a joke name, then its own name; in the judge entry, which runs
  // once per choice, the asker takes a new name after the reply lines.
  std::string text =
      edited({.name = "name_runs",
              .edit = {9,
                       1,
                       {R"(say("妖精さん", "hero11070", Left, "", "行くよ！", "4"))",
                        R"(say("？？？", "hero11070", Left, "", "だれでしょう。", "4"))",
                        R"(say("妖精王女", "hero11070", Left, "", "なーんて。", "1"))",
                        R"(say("フェイ", "hero11070", Left, "", "本当の名前！", "1"))"}},
              .found = {}});
  // Has to equal the fixture's second reply line character for character, as it is searched for in
  // the text. A line number would be awkward here, because the edit above puts four lines in place
  // of one and moves all that follows by three.
  std::string last_reply = R"(say("ルシェル", "hero2350", Right, "2", "そうですよね。", "0"))";
  std::size_t at = text.find(last_reply);
  // Stops the test if the fixture's wording has changed; otherwise the insertion would work from
  // npos, which is no position in the text.
  ASSERT_NE(at, std::string::npos);
  // The asker is ルシェル up to the reply and ルシェル姫 after it. The second run of the entry starts with
  // ルシェル again, so a checker that carried names over from the first run would wrongly see a return
  // to a name already left.
  text.insert(at + last_reply.size(),
              "\n\t\t"
              R"(say("ルシェル姫", "hero2350", Right, "", "本当はね。", "0"))");
  scratch_root root;
  root.add_text("01104c", text);
  check_result result = check_module(root.path(), "01104c");
  EXPECT_TRUE(result.violations.empty()) << listing(result.violations);
}

TEST(tool_check, names_written_in_another_form_are_reported) {
  // The speakers: a name with a full-width digit, one with half-width capitals, a kana name of
  // three characters and one of two.
  const std::vector<std::string> speakers = {
      R"(say("ヤミネコ７", "hero2320", Right, "", "にゃ。", "0"))",
      R"(say("メモリオンZX", "hero2280", Right, "", "起動。", "0"))",
      R"(say("ホロホ", "hero4010", Right, "", "ほっ。", "0"))",
      R"(say("ミミ", "hero3030", Right, "", "うん。", "0"))",
  };
  // Every message mentions something close to one of the speakers. Rows with a text must be caught
  // despite a change of width, letter case or kana; rows with nullptr are near misses. ヤミネコ77号,
  // for example, contains ヤミネコ7 but goes on with another digit, so it is not that name.
  struct {
    const char* message;
    const char* found;  // the message reported, or nullptr for none
  } cases[] = {
      {"ヤミネコ7、来て。",
       R"("ヤミネコ7" is the speaker name "ヤミネコ７" written in another form)"},
      {"ﾔﾐﾈｺ７が来た。", R"("ﾔﾐﾈｺ７" is the speaker name "ヤミネコ７")"},
      {"やみねこ７ちゃん！", R"("やみねこ７" is the speaker name "ヤミネコ７")"},
      {"おい、メモリオンｚｘ！", R"("メモリオンｚｘ" is the speaker name "メモリオンZX")"},
      {"「ほろほ」だって。", R"("ほろほ" is the speaker name "ホロホ")"},
      {"ﾐﾐ、こっち。", R"("ﾐﾐ" is the speaker name "ミミ")"},
      {"ヤミネコ７とメモリオンZX。", nullptr},  // written as the names are
      {"ダークヤミネコ7だ。", nullptr},         // another, longer word
      {"ヤミネコ77号。", nullptr},
      {"ほろほろと泣いた。", nullptr},  // a word that begins with the name's sounds
      {"みみが痛い。", nullptr},        // two kana are as often an ordinary word
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that a message is checked beside the four speakers only and
    // not beside the messages of earlier cases.
    std::vector<std::string> lines = speakers;
    // The message goes between Lua quotes as it is, so a new case must not contain a double quote
    // or a backslash. It also has to keep within the limit for a text line, or it would be
    // reported for its length as well.
    lines.push_back(std::string(R"(say("イリシア", "hero11010", Left, "", ")") + c.message +
                    R"(", "4"))");
    scratch_root root;
    root.add_text("01111c", extra_stage(lines));
    std::vector<violation> found = check_module(root.path(), "01111c").violations;
    if (c.found == nullptr) {
      EXPECT_TRUE(found.empty()) << c.message << listing(found);
      continue;
    }
    // A second report would mean that the name was also matched against another speaker or that
    // the module breaks some other rule. Being an ASSERT, it ends the whole test, so the cases
    // after a wrong count are not run.
    ASSERT_EQ(found.size(), 1u) << c.message << listing(found);
    EXPECT_EQ(found[0].line, 13) << c.message;
    EXPECT_NE(found[0].message.find(c.found), std::string::npos) << c.message << listing(found);
  }
}

TEST(tool_check, speaker_names_come_from_every_module_checked) {
  scratch_root root;
  root.add_text("01111c",
                extra_stage({R"(say("ヤミネコ７", "hero2320", Right, "", "にゃ。", "0"))"}));
  root.add_text("01112c",
                extra_stage({R"(say("ピピナ", "hero11070", Left, "", "ヤミネコ7！", "4"))"}));
  // Both modules are checked together: 01111c supplies the speaker ヤミネコ７, and 01112c only mentions
  // him, with a half-width 7.
  check_result all = check_modules(root.path(), {});
  ASSERT_EQ(all.violations.size(), 1u) << listing(all.violations);
  EXPECT_EQ(to_string(all.violations[0]),
            root.file("01112c").string() +
                R"(:9: "ヤミネコ7" is the speaker name "ヤミネコ７" written in another form)");
  // Alone, 01112c knows no speaker of that name.
  EXPECT_TRUE(check_module(root.path(), "01112c").violations.empty());
}

}  // namespace
}  // namespace kataribe::tools
