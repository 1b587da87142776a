#include "check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace kataribe::tools {
namespace {

const std::filesystem::path fixtures = std::filesystem::path(KATARIBE_FIXTURES_DIR) / "check";

// A scripts root of its own, holding the given fixtures under the given module names.
class scratch_root {
 public:
  scratch_root() {
    path_ = std::filesystem::temp_directory_path() /
            ("kataribe-check-" + std::to_string(getpid()) + "-" + std::to_string(count_++));
    std::filesystem::create_directories(path_ / "ja");
  }
  ~scratch_root() { std::filesystem::remove_all(path_); }

  void add_fixture(const std::string& fixture, const std::string& module) {
    std::filesystem::copy_file(fixtures / (fixture + ".lua"), path_ / "ja" / (module + ".lua"));
  }
  void add_text(const std::string& module, const std::string& text) {
    std::ofstream(path_ / "ja" / (module + ".lua")) << text;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int count_ = 0;
  std::filesystem::path path_;
};

std::string listing(const std::vector<violation>& found) {
  std::string text;
  for (const violation& v : found) text += "\n  " + to_string(v);
  return text.empty() ? " (none)" : text;
}

TEST(tool_check, stage_keeping_every_rule_passes) {
  // Values at their limits: 25 and 24 characters a text line, a 14-character choice, an
  // 11-character name with U+3000, the player-name mark and a single ○, the hidden name.
  scratch_root root;
  root.add_fixture("good_01104c", "01104c");
  check_result result = check_module(root.path(), "01104c");
  EXPECT_TRUE(result.violations.empty()) << listing(result.violations);
}

struct bad_module {
  const char* fixture;
  const char* module;
  int line;
  const char* message;  // a part of the message
};

void PrintTo(const bad_module& c, std::ostream* os) { *os << c.fixture; }

class tool_check_violation : public ::testing::TestWithParam<bad_module> {};

TEST_P(tool_check_violation, is_reported_at_its_line) {
  const bad_module& c = GetParam();
  scratch_root root;
  root.add_fixture(c.fixture, c.module);
  std::vector<violation> found = check_module(root.path(), c.module).violations;
  bool hit = false;
  for (const violation& v : found) {
    hit = hit || (v.module == c.module && v.line == c.line &&
                  v.message.find(c.message) != std::string::npos);
  }
  EXPECT_TRUE(hit) << "expected " << c.module << ":" << c.line << ": ..." << c.message
                   << "\nfound:" << listing(found);
}

const bad_module bad_modules[] = {
    // fixture, module name it is checked under, line, message
    {"no_runtime", "01102c", 1, "does not load dialog_core"},
    {"extra_global", "01102c", 6, "defines the global 'helper'"},
    {"non_entry_function", "01102c", 35, "defines the function 'helper', which is no entry name"},
    {"entry_order", "01102c", 25, "defines 'zone_03' after 'win'"},
    {"wrong_continuation", "01102c", 22, "zone_03 must end with scene.resume(), not scene.judge()"},
    {"missing_continuation", "01102c", 21, "zone_03 ends without its continuation scene.resume()"},
    {"second_continuation", "01102c", 23, "a second continuation"},
    {"nested_block", "01102c", 20, "dialog block opened inside another block"},
    {"empty_block", "01102c", 32, "empty dialog block"},
    {"verb_outside_block", "01102c", 31, "verb outside a dialog block"},
    {"block_left_open", "01102c", 30, "continuation inside an open dialog block"},
    {"speaker_in_narration", "01102c", 29, "a line with a speaker in a narration-mode block"},
    {"effect_in_narration", "01102c", 30, "shake() in a narration-mode block"},
    {"bad_side", "01102c", 29, "side 2 is neither Left (0) nor Right (1)"},
    {"bad_display_mode", "01102c", 28, "display mode 3"},
    {"bad_card", "01102c", 29, "card id \"fairy\" is not hero or card"},
    {"main_cast_face", "01102c", 29, "face \"0\" of the main-cast card hero11070"},
    {"guest_face", "01102c", 30, "face \"4\" of the guest card hero2350"},
    {"portraitless_face", "01102c", 19, "face \"2\" of a line without portrait"},
    {"narration_at_right", "01102c", 30, "narration line not at Left"},
    {"long_text_line", "01102c", 29, "text line of 26 characters (at most 25 here)"},
    {"long_narration_line", "01102c", 29, "text line of 25 characters (at most 24 here)"},
    {"four_text_lines", "01102c", 29, "message of 4 text lines (at most 3)"},
    {"empty_text_line", "01102c", 29, "empty text line in a message"},
    {"empty_message", "01102c", 29, "empty message"},
    {"long_speaker_name", "01102c", 19, "speaker name of 12 characters (at most 11)"},
    {"mark_in_name", "01102c", 19, "player-name mark in a speaker name"},
    {"bad_hidden_name", "01102c", 19, "hidden name \"???\""},
    {"short_mark", "01102c", 29, "a run of 7 ○ is no player-name mark"},
    {"bad_voice_clip", "01102c", 9, "voice clip name \"vo_11020_1\""},
    {"card_at_both_sides", "01102c", 10, "card hero11070 is shown at both sides at once"},
    {"two_names_for_a_card", "01102c", 29, "card hero11070 speaks as \"妖精\" and as \"フェイ\""},
    {"filter_outside_judge", "01102c", 30,
     "choice filter on a line that is not one of the two reply lines"},
    {"question_outside_judge", "01102c", 30, "a question outside a judge entry"},
    {"reply_filters_swapped", "01104c", 39, "reply line 1 has not the choice filter \"1\""},
    {"reply_by_another_speaker", "01104c", 40,
     "reply line not spoken at Right by the judge question's asker"},
    {"long_choice_text", "01104c", 38, "choice text of 15 characters (1 to 14)"},
    {"bad_choice_ids", "01104c", 38, "choice ids \"a\" and \"b\""},
    {"companion_asks", "01104c", 38, "judge question asked by the companion hero11070"},
    {"question_without_replies", "01104c", 39,
     "the judge question is not followed by its two reply lines"},
    {"question_at_left", "01104c", 38, "question not at Right"},
    {"bad_blackout_mode", "01102c", 30, "blackout mode 2 (0 or 1)"},
    {"effect_opens_block", "01102c", 29, "an effect opens the dialog block"},
    {"script_failure", "01102c", 30, "win fails: "},
    {"zone_not_in_catalogue", "01102c", 16,
     "the catalogue gives this stage the zone entry 'zone_03', not 'zone_01'"},
    {"zone_in_extra_stage", "01111c", 16,
     "defines 'zone_03', which this kind of module does not hold"},
    {"syntax_error", "01102c", 9, "does not load: "},
    {"page_with_stage_entry", "prologue_1", 6,
     "defines 'start_battle', which this kind of module does not hold"},
    {"after_continuation", "01102c", 32, "statement after the continuation"},
    {"direct_selected_id", "01102c", 30, "host operation dialog.get_selected_id called directly"},
    {"direct_host_call", "01102c", 30, "host operation dialog.set_content called directly"},
    {"entry_without_stepper", "01102c", 26, "did not return a stepper"},
};

INSTANTIATE_TEST_SUITE_P(kinds, tool_check_violation, ::testing::ValuesIn(bad_modules),
                         [](const auto& info) { return std::string(info.param.fixture); });

TEST(tool_check, placeholder_is_known_while_it_does_not_load) {
  scratch_root root;
  root.add_text("00000l",
                "require \"dialog_core\"\nlocal Left = 0\nlocal Right = "
                "1\n\t\tdialog.destroy()\n\t\tscene.()\n\tend)\nend\n");
  check_result result = check_modules(root.path(), {});
  EXPECT_TRUE(result.violations.empty()) << listing(result.violations);
  EXPECT_EQ(result.placeholders, std::vector<std::string>{"00000l"});

  scratch_root loads;
  loads.add_text("00000l", "require \"dialog_core\"\n");
  result = check_modules(loads.path(), {});
  ASSERT_EQ(result.violations.size(), 1u) << listing(result.violations);
  EXPECT_NE(result.violations[0].message.find("placeholder module loads"), std::string::npos);
}

TEST(tool_check, every_module_of_the_folder_is_checked_by_default) {
  scratch_root root;
  root.add_fixture("good_01104c", "01104c");
  root.add_fixture("bad_side", "01102c");
  check_result result = check_modules(root.path(), {});
  EXPECT_EQ(result.modules, 2);
  ASSERT_FALSE(result.violations.empty());
  for (const violation& v : result.violations) EXPECT_EQ(v.module, "01102c") << to_string(v);
}

}  // namespace
}  // namespace kataribe::tools
