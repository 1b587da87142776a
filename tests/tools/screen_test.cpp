// The terminal screen stepped in-process: every screen of the written chapters, laid out at the
// sizes a player may have, keeps each character inside its box and shows the whole line.

#include <gtest/gtest.h>

#include <clocale>
#include <sstream>

#include "bounds.h"
#include "catalogue.h"
#include "check.h"
#include "layout.h"
#include "screen_presenter.h"
#include "text.h"

namespace kataribe::tools {
namespace {

struct size {
  int columns, rows;
};
constexpr size sizes[] = {{40, 12}, {60, 20}, {80, 24}, {120, 40}};

std::u32string without_spaces(std::string_view text) {
  std::u32string out;
  for (char32_t c : decode(text)) {
    if (c != U' ' && c != U'　' && c != U'\n') out.push_back(c);
  }
  return out;
}

// What is wrong with a drawing: a frame off the screen or over another frame, a text off the
// screen, over another text, or out of its place (inside a frame, on its border between the
// corners, or apart from every frame).
std::vector<std::string> faults_of(const drawing& d, int rows, int columns) {
  std::vector<std::string> faults;
  enum cell_kind { free_cell, border_row, side, interior };
  std::vector<std::vector<std::pair<int, cell_kind>>> frames(
      rows, std::vector<std::pair<int, cell_kind>>(columns, {-1, free_cell}));
  for (std::size_t i = 0; i < d.frames.size(); ++i) {
    const frame_op& f = d.frames[i];
    if (f.top < 0 || f.left < 0 || f.top + f.height > rows || f.left + f.width > columns) {
      faults.push_back("frame " + std::to_string(i) + " leaves the screen");
      continue;
    }
    for (int y = f.top; y < f.top + f.height; ++y) {
      for (int x = f.left; x < f.left + f.width; ++x) {
        bool edge_row = y == f.top || y == f.top + f.height - 1;
        bool edge_column = x == f.left || x == f.left + f.width - 1;
        if (frames[y][x].first >= 0) faults.push_back("frames overlap at " + std::to_string(y));
        frames[y][x] = {static_cast<int>(i), edge_column ? side : edge_row ? border_row : interior};
      }
    }
  }
  std::vector<std::vector<bool>> taken(rows, std::vector<bool>(columns, false));
  for (const text_op& t : d.texts) {
    int width = cell_width(t.text);
    std::string at = "\"" + t.text + "\" at " + std::to_string(t.y) + "," + std::to_string(t.x);
    if (t.y < 0 || t.y >= rows || t.x < 0 || t.x + width > columns) {
      faults.push_back(at + " leaves the screen");
      continue;
    }
    int owner = frames[t.y][t.x].first;
    for (int x = t.x; x < t.x + width; ++x) {
      if (taken[t.y][x]) faults.push_back(at + " covers other text");
      taken[t.y][x] = true;
      auto [frame, kind] = frames[t.y][x];
      bool fits = t.where == place::inside   ? kind == interior && frame == owner
                  : t.where == place::border ? kind == border_row && frame == owner
                                             : kind == free_cell;
      if (!fits) {
        faults.push_back(at + " is out of its place");
        break;
      }
    }
  }
  return faults;
}

// Whether the drawing shows all that the content holds: the speaker's name, every character of the
// message, the choices.
std::vector<std::string> missing_in(const drawing& d, const screen_content& v) {
  if (v.open_blocks == 0 || !v.battle.empty() || v.ended || v.effect != effect_look::none) {
    return {};
  }
  std::u32string inside, all;
  for (const text_op& t : d.texts) {
    if (t.where == place::inside) inside += without_spaces(t.text);
    all += decode(t.text);
  }
  std::vector<std::string> missing;
  std::vector<std::string> wanted;
  for (const breakable_line& line : v.message) wanted.push_back(line.text());
  if (v.question) {
    for (const breakable_line& c : v.choices) wanted.push_back(c.text());
  }
  for (const std::string& w : wanted) {
    if (inside.find(without_spaces(w)) == std::u32string::npos) missing.push_back(w);
  }
  if (!v.name.empty() && all.find(decode(v.name)) == std::u32string::npos) {
    missing.push_back(v.name);
  }
  return missing;
}

// A screen that plays by itself, picking `pick` at every question and stepping through each
// look of every effect, and lays out every state it passes through at every size.
class stepping_screen final : public screen_presenter {
 public:
  explicit stepping_screen(int pick) : screen_presenter("旅人", false), pick_(pick) {}

  int screens = 0;
  std::vector<std::string> faults;
  std::vector<std::string> failures;

  bool is_skipping() override { return false; }
  void failure(std::string_view text) override { failures.emplace_back(text); }
  bool wait() override {
    switch (take_pending()) {
      case pending::effect:
        shown_.effect = started();
        shown_.shake = started() == effect_look::shake ? 1 : 0;
        changed();
        if (shown_.shake != 0) {
          shown_.shake = -1;
          changed();
        }
        shown_.effect = effect_look::none;
        shown_.shake = 0;
        changed();
        return false;
      case pending::question:
        shown_.picked = pick_;
        notices_seen();
        changed();
        return true;
      case pending::line: notices_seen(); return true;
      default: return false;
    }
  }
  bool quitting() const override { return false; }
  void finish() override {
    shown_.ended = true;
    changed();
  }

 private:
  void changed() override {
    ++screens;
    for (const size& s : sizes) {
      drawing d = lay_out(shown_, s.rows, s.columns);
      std::vector<std::string> found = faults_of(d, s.rows, s.columns);
      for (const std::string& m : missing_in(d, shown_)) found.push_back("does not show " + m);
      for (const std::string& f : found) {
        if (faults.size() < 20) {
          faults.push_back(progress_text(shown_.at) + " at " + std::to_string(s.columns) + "x" +
                           std::to_string(s.rows) + ": " + f);
        }
      }
    }
  }
  void battle_shown() override {}

  int pick_;
};

std::string listing(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += "\n  " + l;
  return text;
}

class tool_screen : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
};

TEST_F(tool_screen, every_screen_of_the_story_keeps_inside_its_boxes) {
  // Both variants of each finale, with a different pick at the questions.
  for (auto [variant, pick] : {std::pair{'c', 0}, std::pair{'l', 1}}) {
    stepping_screen screen(pick);
    play(KATARIBE_SCRIPTS_DIR, whole_story(variant), screen);
    EXPECT_TRUE(screen.failures.empty()) << listing(screen.failures);
    EXPECT_TRUE(screen.faults.empty()) << listing(screen.faults);
    EXPECT_GT(screen.screens, 1000);
  }
}

TEST_F(tool_screen, the_longest_lines_and_questions_fit_the_smallest_screen) {
  // The fixture holds lines, a question and choices at the limits of the scripts' values, and a
  // name of eleven characters.
  const std::string root = std::string(KATARIBE_FIXTURES_DIR) + "/screen";
  ASSERT_TRUE(check_modules(root, {}).violations.empty());
  for (int pick : {0, 1}) {
    stepping_screen screen(pick);
    play(root, {"01101c"}, screen);
    EXPECT_TRUE(screen.failures.empty()) << listing(screen.failures);
    EXPECT_TRUE(screen.faults.empty()) << listing(screen.faults);
  }
}

// The content of a screen showing one line of `message` by a speaker of `name`.
screen_content line_view(std::string_view name, std::string_view message, bool question = false) {
  screen_content v;
  v.at = {"01101c", "start_battle"};
  v.open_blocks = 1;
  v.name = name;
  v.speaking = right_portrait;
  v.sides[right_portrait] = {"hero2320", "0", std::string(name), true};
  for (std::string_view row : split_lines(message)) v.message.emplace_back(row);
  if (question) {
    v.question = true;
    v.choices = {breakable_line("許せる"), breakable_line("許せない")};
  }
  return v;
}

TEST_F(tool_screen, below_the_smallest_size_the_screen_says_the_size_it_needs) {
  std::string first = "一行目の台詞です。";
  struct {
    size at;
    screen_content shown;
    const char* says;
  } cases[] = {
      {{39, 12}, line_view("兵士", first), "kataribe needs 40x12"},
      {{40, 11}, line_view("兵士", first), "kataribe needs 40x12"},
      {{20, 3}, line_view("兵士", first), "kataribe needs 40x12"},
      // A line past the limits of the scripts' values: more rows than the screen has.
      {{40, 12},
       line_view("兵士", "一行目\n二行目\n三行目\n四行目\n五行目\n六行目\n七行目\n八行目\n九行目"),
       "kataribe needs 40x13"},
  };
  for (const auto& c : cases) {
    drawing d = lay_out(c.shown, c.at.rows, c.at.columns);
    std::string all;
    for (const text_op& t : d.texts) all += t.text + "\n";
    EXPECT_NE(all.find(c.says), std::string::npos) << all;
    EXPECT_TRUE(faults_of(d, c.at.rows, c.at.columns).empty());
  }
}

TEST_F(tool_screen, header_drops_the_least_part_first) {
  screen_content v = line_view("兵士", "はい。");
  v.skipping = true;
  v.skipped = 12;
  struct {
    int columns;
    const char* header;
  } cases[] = {
      {120, " kataribe · chapter 1 · area 011 · stage 01101c · start_battle "},
      {64, " chapter 1 · area 011 · stage 01101c · start_battle "},
      {56, " area 011 · stage 01101c · start_battle "},
      {40, " stage 01101c · start_battle "},
  };
  for (const auto& c : cases) {
    drawing d = lay_out(v, 24, c.columns);
    ASSERT_GE(d.texts.size(), 2u);
    EXPECT_EQ(d.texts[0].text.substr(0, std::string(c.header).size()), c.header) << c.columns;
    EXPECT_EQ(d.texts[1].text.find(" SKIP "), 0u) << c.columns;
    EXPECT_TRUE(faults_of(d, 24, c.columns).empty()) << c.columns;
  }
}

// A screen that keeps its content and does nothing else.
class still_screen final : public screen_presenter {
 public:
  still_screen() : screen_presenter("旅人", true) {}
  using screen_presenter::printed_notice;
  bool is_skipping() override { return shown_.skipping; }
  void failure(std::string_view) override {}
  bool wait() override { return false; }
  bool quitting() const override { return false; }

 private:
  void changed() override {}
  void battle_shown() override {}
};

TEST_F(tool_screen, notices_gather_and_go_when_the_player_moves_on) {
  still_screen screen;
  screen.notice("chapter 2 has no scene scripts yet");
  screen.notice("chapter 3 has no scene scripts yet");
  screen.progress({"04701c", "start_battle"});
  screen.battle({"04701c", ""}, battle_step::begins, "");
  screen.progress({"04701c", "zone_03"});  // no stop of the player's: both still show
  EXPECT_EQ(screen.shown().notices.size(), 2u);
  screen.notices_seen();
  EXPECT_TRUE(screen.shown().notices.empty());
  screen.notice("04702c: no script yet, skipped");
  ASSERT_EQ(screen.shown().notices.size(), 1u);
  EXPECT_EQ(screen.shown().notices[0].text(), "04702c: no script yet, skipped");
}

TEST_F(tool_screen, printed_lines_past_their_bound_at_one_point_are_counted_in_one_notice) {
  still_screen screen;
  std::string line(500, 'x');
  for (int i = 0; i < 10; ++i) screen.printed_notice(line);
  screen.notice("failed: 01101c: win failed: boom");
  screen.printed_notice(line);
  std::vector<std::string> shown;
  for (const breakable_line& n : screen.shown().notices) shown.push_back(n.text());
  std::vector<std::string> expected(printed_notice_bound / line.size(), line);
  expected.push_back("… (cut: 7 more printed lines, on stderr)");
  expected.push_back("failed: 01101c: win failed: boom");
  EXPECT_EQ(shown, expected);
  screen.notices_seen();
  screen.printed_notice(line);
  EXPECT_EQ(screen.shown().notices.size(), 1u);
}

// The rows of notices in a drawing, in order.
std::vector<std::string> notice_texts(const drawing& d) {
  std::vector<std::string> rows;
  for (const text_op& t : d.texts) {
    if (t.style.color == hue::notice && t.where == place::apart) rows.push_back(t.text);
  }
  return rows;
}

std::string key_row(const drawing& d, int rows) {
  for (const text_op& t : d.texts) {
    if (t.y == rows - 1) return t.text;
  }
  return "";
}

TEST_F(tool_screen, notices_wrap_whole_beside_the_point_of_play_or_on_pages_before_it) {
  // A load failure that a cut at 80 columns would lose the end of, a printed line in Japanese
  // whose rows must not start with 、 or 。, and a short one.
  const std::vector<std::string> notices = {
      "failed: cannot load module '01102c': 01102c:9: syntax error near 'end' (the block that "
      "begins at line 3 is never closed)",
      "01101c: 王国騎士団長ガルヴァの台詞を読み込みました、次の行も読み込みました。",
      "01103c: no script yet, skipped"};
  for (bool question : {false, true}) {
    screen_content v = line_view(
        "兵士",
        question ? "二十四文字の問いの行ですあと少しで二十四文字\n二行目\n三行目" : "敵襲だ！",
        question);
    for (const std::string& n : notices) v.notices.emplace_back(n);
    for (const size& at : sizes) {
      SCOPED_TRACE(std::to_string(at.columns) + "x" + std::to_string(at.rows) +
                   (question ? " question" : " line"));
      std::u32string seen;
      drawing d = lay_out(v, at.rows, at.columns);
      screen_content paged = v;
      while (d.notice_page) {
        EXPECT_TRUE(faults_of(d, at.rows, at.columns).empty());
        for (const std::string& row : notice_texts(d)) seen += without_spaces(row);
        if (!d.more_notices) {
          paged.notices.clear();  // seen: the point of play shows next
        } else {
          paged.notice_row += d.notice_rows;
        }
        d = lay_out(paged, at.rows, at.columns);
      }
      EXPECT_TRUE(faults_of(d, at.rows, at.columns).empty())
          << listing(faults_of(d, at.rows, at.columns));
      EXPECT_TRUE(missing_in(d, paged).empty()) << listing(missing_in(d, paged));
      for (const std::string& row : notice_texts(d)) {
        EXPECT_FALSE(row.starts_with("、") || row.starts_with("。")) << row;
        seen += without_spaces(row);
      }
      for (const std::string& n : notices) {
        EXPECT_NE(seen.find(without_spaces(n)), std::u32string::npos) << n;
      }
      // Beside a short line, every size has room for the notices.
      if (!question) {
        EXPECT_FALSE(lay_out(v, at.rows, at.columns).notice_page);
      }
    }
  }
  // The longest question fills the smallest screen: the notices come first, on a page.
  const std::string longest = "二十四文字の問いの行ですあと少しで二十四文字だ";
  screen_content v = line_view("兵士", longest + "\n" + longest + "\n" + longest, true);
  v.choices = {breakable_line("十四文字の選択肢ですあと少し"),
               breakable_line("十四文字の選択肢もう一つです")};
  ASSERT_FALSE(lay_out(v, 12, 40).too_small);
  v.notices.emplace_back(notices[0]);
  EXPECT_TRUE(lay_out(v, 12, 40).notice_page);
  // Not while lines fly past skipping: the point of play shows, and the notices wait.
  v.skipping = true;
  drawing d = lay_out(v, 12, 40);
  EXPECT_FALSE(d.notice_page);
  EXPECT_TRUE(notice_texts(d).empty());
  EXPECT_TRUE(missing_in(d, v).empty());
}

TEST_F(tool_screen, key_row_lists_every_key_that_advances_and_how_to_stop_skipping) {
  screen_content v = line_view("兵士", "はい。");
  for (const size& at : sizes) {
    SCOPED_TRACE(at.columns);
    v.skipping = false;
    std::string keys = key_row(lay_out(v, at.rows, at.columns), at.rows);
    for (const char* key : {"Enter", "Space", "→", "↓", "PgDn", "s skip", "q quit"}) {
      EXPECT_NE(keys.find(key), std::string::npos) << key << " in " << keys;
    }
    EXPECT_EQ(keys.find("…"), std::string::npos) << keys;
    v.skipping = true;
    keys = key_row(lay_out(v, at.rows, at.columns), at.rows);
    EXPECT_EQ(keys, "s stop skipping · q quit");
  }
  v.skipping = false;
  EXPECT_NE(key_row(lay_out(v, 24, 80), 24).find("next"), std::string::npos);
}

// A screen whose player skips throughout, or advances by hand at every line until `lines` of
// them have been shown, and then quits.
class player_screen final : public screen_presenter {
 public:
  player_screen(bool skipping, int lines) : screen_presenter("旅人", skipping), lines_(lines) {}

  std::vector<std::string> failures;

  bool is_skipping() override { return shown_.skipping; }
  void failure(std::string_view text) override { failures.emplace_back(text); }
  bool wait() override {
    if (take_pending() != pending::line) return false;
    quit_ = --lines_ <= 0;
    return true;
  }
  bool quitting() const override { return quit_; }

 private:
  void changed() override {}
  void battle_shown() override {}
  int lines_;
  bool quit_ = false;
};

TEST_F(tool_screen, an_entry_that_never_ends_is_stopped_while_skipping_not_while_read_by_hand) {
  // Each win goes on for ever: 01101c flashes, 01102c shows lines, 01103c yields.
  const std::string root = std::string(KATARIBE_FIXTURES_DIR) + "/endless";
  player_screen skipping(true, 0);
  EXPECT_EQ(play(root, {"01101c", "01102c", "01103c"}, skipping), 3);
  for (const std::string& f : skipping.failures) {
    EXPECT_TRUE(
        f.ends_with(" win failed: it does not come to an end (10000 calls without its "
                    "continuation)"))
        << f;
  }
  player_screen by_hand(false, 4000);  // each line a few calls: well past the bound in all
  EXPECT_EQ(play(root, {"01102c"}, by_hand), 0);
  EXPECT_TRUE(by_hand.failures.empty());
}

TEST_F(tool_screen, a_question_ends_skipping) {
  still_screen screen;
  ASSERT_TRUE(screen.is_skipping());
  screen.create(display_mode::character);
  screen.set_question({"ルシェル", "hero2350", side::right, "許せますか？", "0"}, {"1", "許せる"},
                      {"2", "許せない"});
  EXPECT_FALSE(screen.is_skipping());
}

}  // namespace
}  // namespace kataribe::tools
