// Interactive play on a real terminal: the command runs in a detached tmux session and the test
// reads the screen back with capture-pane, polling with a deadline instead of fixed sleeps.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "text.h"

namespace {

using kataribe::tools::char_cells;
using kataribe::tools::decode;

std::string shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

struct window_size {
  int columns = 100;
  int rows = 30;
};

class tmux_session {
 public:
  // Runs `command`, then prints its exit status, then runs `after`.
  explicit tmux_session(const std::string& command, const std::string& after = "true",
                        window_size window = {})
      : name_("kataribe-test-" + std::to_string(getpid()) + "-" + std::to_string(count_++)),
        tmux_("tmux -u -L " + name_ + " ") {
    // A server of its own, so that no other tmux session of the user is touched.
    std::string line = tmux_ + "new-session -d -s " + name_ + " -x " +
                       std::to_string(window.columns) + " -y " + std::to_string(window.rows) +
                       " -e LANG=C.UTF-8 '" + command + "; echo kataribe-exit-$?; " + after +
                       "; sleep 60'";
    started_ = std::system(line.c_str()) == 0;
  }
  ~tmux_session() { std::system((tmux_ + "kill-server 2>/dev/null").c_str()); }

  bool started() const { return started_; }
  std::string screen() const { return shell(tmux_ + "capture-pane -p -t " + name_); }
  void resize(window_size window) const {
    std::system((tmux_ + "resize-window -t " + name_ + " -x " + std::to_string(window.columns) +
                 " -y " + std::to_string(window.rows))
                    .c_str());
  }
  void keys(const std::string& keys) const {
    std::system((tmux_ + "send-keys -t " + name_ + " " + keys).c_str());
  }
  // Waits until the screen shows every one of `texts`; gives the last screen either way.
  ::testing::AssertionResult shows(const std::vector<std::string>& texts) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string last;
    for (;;) {
      last = screen();
      bool all = true;
      for (const std::string& t : texts) all = all && last.find(t) != std::string::npos;
      if (all) return ::testing::AssertionSuccess();
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto failure = ::testing::AssertionFailure() << "screen lacks";
    for (const std::string& t : texts) failure << " \"" << t << "\"";
    return failure << ":\n" << last;
  }

 private:
  static inline int count_ = 0;
  std::string name_;
  std::string tmux_;  // the tmux command on the session's own server
  bool started_ = false;
};

// `kataribe play ARGS` on a fixture folder.
std::string play_fixture(const std::string& fixture, const std::string& args) {
  return std::string(KATARIBE_COMMAND) + " play --scripts " + KATARIBE_FIXTURES_DIR + "/" +
         fixture + " " + args;
}

class tool_terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "tmux is not installed";
    }
  }
};

TEST_F(tool_terminal, plays_advances_picks_and_skips) {
  tmux_session tmux(play_fixture("play", "01101c --name アオイ"));
  ASSERT_TRUE(tmux.started());

  // Narration: full-width text, its voice clip marker, no name or portrait.
  EXPECT_TRUE(tmux.shows({"chapter 1 · area 011 · stage 01101c · start_battle",
                          "森の奥で目を覚ました。", "♪ vo_pro_11020_001"}));
  tmux.keys("Enter");  // the flash plays, then character mode
  EXPECT_TRUE(tmux.shows({"フェイ", "hero11070", "(smiling)", "おはよう、アオイ！", "行くよ！"}));
  tmux.keys("Space");
  EXPECT_TRUE(tmux.shows({"兵士", "敵襲だ！"}));
  tmux.keys("Enter");
  EXPECT_TRUE(tmux.shows({"The battle of 01101c begins"}));
  tmux.keys("Enter");
  EXPECT_TRUE(tmux.shows({"The battle reaches zone 02"}));
  tmux.keys("Enter");
  EXPECT_TRUE(tmux.shows({"stage 01101c · zone_02", "hero2350", "(plain)", "憎い……！"}));
  tmux.keys("Enter");  // shake, then off(Right)
  EXPECT_TRUE(tmux.shows({"Victory"}));
  tmux.keys("Enter");
  EXPECT_TRUE(tmux.shows({"stage 01101c · win", "終わりました。"}));
  tmux.keys("Enter");  // red flash and scene cut play, then the judge question
  EXPECT_TRUE(tmux.shows({"stage 01101c · judge", "許せますか？", "[1] 許せる", "[2] 許せない"}));
  tmux.keys("2");
  EXPECT_TRUE(tmux.shows({"そうですよね。"}));
  EXPECT_EQ(tmux.screen().find("ありがとう。"), std::string::npos);
  // Skipping on: the long scene cut and the last line fly past, and play comes to its end
  // without another key.
  tmux.keys("s");
  EXPECT_TRUE(tmux.shows({"The end of play"}));
  tmux.keys("Enter");
  EXPECT_TRUE(tmux.shows({"kataribe-exit-0"}));
}

TEST_F(tool_terminal, quits_on_q) {
  tmux_session tmux(play_fixture("play", "01101c"));
  ASSERT_TRUE(tmux.started());
  EXPECT_TRUE(tmux.shows({"森の奥で目を覚ました。"}));
  tmux.keys("q");
  EXPECT_TRUE(tmux.shows({"kataribe-exit-0"}));
}

TEST_F(tool_terminal, small_terminal_names_the_portrait_in_the_message_box_title) {
  tmux_session tmux(play_fixture("play", "01101c"), "true", {40, 12});
  ASSERT_TRUE(tmux.started());
  EXPECT_TRUE(tmux.shows({"森の奥で目を覚ました。"}));
  tmux.keys("Enter");
  EXPECT_TRUE(tmux.shows({"フェイ · hero11070 (smiling)", "おはよう、旅人！"}));
  EXPECT_EQ(tmux.screen().find("┌─▶"), std::string::npos);  // no portrait boxes
  tmux.keys("Enter");
  EXPECT_TRUE(tmux.shows({"兵士", "敵襲だ！"}));
  EXPECT_EQ(tmux.screen().find("兵士 ·"), std::string::npos);  // a line without portrait
  tmux.keys("q");
  EXPECT_TRUE(tmux.shows({"kataribe-exit-0"}));
}

TEST_F(tool_terminal, a_line_a_script_prints_shows_as_a_notice_not_as_a_failure) {
  tmux_session tmux(play_fixture("printing", "01101c"));
  ASSERT_TRUE(tmux.started());
  EXPECT_TRUE(tmux.shows({"01101c: loaded by the player", "行くよ！"}));
  EXPECT_EQ(tmux.screen().find("failed"), std::string::npos) << tmux.screen();
}

TEST_F(tool_terminal, every_notice_shows_wrapped_until_the_player_moves_on) {
  // 01102c does not parse and 01103c runs away while it loads: two long failures. 01104c opens
  // with a line of three text lines of 25 characters, which fills the box at 40x12: there the
  // notices come first, on a page of their own.
  const std::vector<std::string> failures = {"failed: cannot load module '01102c'", "<eof>",
                                             "failed: cannot load module '01103c'",
                                             "instructions for one call"};
  for (window_size window : {window_size{80, 24}, {40, 12}}) {
    SCOPED_TRACE(std::to_string(window.columns) + "x" + std::to_string(window.rows));
    bool paged = window.columns == 40;
    tmux_session tmux(play_fixture("notices", "01102c 01103c 01104c"), "true", window);
    ASSERT_TRUE(tmux.started());
    std::vector<std::string> first = failures;
    if (!paged) first.push_back("台詞の三行目です");
    EXPECT_TRUE(tmux.shows(first));
    if (paged) {
      EXPECT_EQ(tmux.screen().find("台詞の一行目"), std::string::npos) << tmux.screen();
      tmux.keys("Enter");  // from the page to the line
      EXPECT_TRUE(tmux.shows({"台詞の三行目です"}));
      EXPECT_EQ(tmux.screen().find("failed"), std::string::npos) << tmux.screen();
    }
    tmux.keys("Enter");
    EXPECT_TRUE(tmux.shows({"敵襲だ！"}));
    EXPECT_EQ(tmux.screen().find("failed"), std::string::npos) << tmux.screen();
  }
}

TEST_F(tool_terminal, key_row_lists_every_key_that_advances_and_how_to_stop_skipping) {
  tmux_session tmux(play_fixture("play", "01101c"), "true", {40, 12});
  ASSERT_TRUE(tmux.started());
  EXPECT_TRUE(tmux.shows({"森の奥で目を覚ました。", "Enter/Space/→/↓/PgDn · s skip · q quit"}));
  tmux.keys("Down");
  EXPECT_TRUE(tmux.shows({"おはよう、旅人！"}));
  tmux.keys("NPage");
  EXPECT_TRUE(tmux.shows({"敵襲だ！"}));
  tmux.keys("Right");
  EXPECT_TRUE(tmux.shows({"The battle of 01101c begins"}));

  // Lines that fly past for ever until skipping is stopped.
  tmux_session skipping(std::string(KATARIBE_COMMAND) + " play --skip --scripts " +
                            KATARIBE_FIXTURES_DIR + "/endless 01102c",
                        "true", {40, 12});
  ASSERT_TRUE(skipping.started());
  EXPECT_TRUE(skipping.shows({"SKIP", "s stop skipping · q quit"}));
  skipping.keys("s");
  EXPECT_TRUE(skipping.shows({"敵襲だ！", "Enter/Space/→/↓/PgDn · s skip · q quit"}));
  skipping.keys("q");
  EXPECT_TRUE(skipping.shows({"kataribe-exit-0"}));
}

TEST_F(tool_terminal, a_terminal_that_cannot_move_the_cursor_waits_for_enter_between_lines) {
  tmux_session tmux("env TERM=dumb " + play_fixture("play", "01101c"));
  ASSERT_TRUE(tmux.started());
  EXPECT_TRUE(tmux.shows({"森の奥で目を覚ました。"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(tmux.screen().find("おはよう"), std::string::npos) << tmux.screen();
  tmux.keys("Enter");
  EXPECT_TRUE(tmux.shows({"おはよう、旅人！"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(tmux.screen().find("敵襲だ！"), std::string::npos) << tmux.screen();
  tmux.keys("q Enter");
  EXPECT_TRUE(tmux.shows({"kataribe-exit-0"}));
}

TEST_F(tool_terminal, stop_signal_gives_the_terminal_back_and_reports_failures) {
  std::string pid_file = std::filesystem::temp_directory_path() /
                         ("kataribe-test-" + std::to_string(getpid()) + ".pid");
  std::filesystem::remove(pid_file);
  // The shell execs the command, so the pid it writes is the command's. After the command, the
  // terminal modes that ncurses turns off while it runs are printed.
  tmux_session tmux(
      "sh -c \"echo \\$\\$ >" + pid_file + "; exec " + KATARIBE_COMMAND + " play --scripts " +
          KATARIBE_FIXTURES_DIR + "/failing 01102c\"",
      "echo modes: $(stty -a | tr \" ;\" \"\\n\\n\" | grep -x -E -e \"-?icanon\" -e \"-?echo\")");
  ASSERT_TRUE(tmux.started());
  EXPECT_TRUE(tmux.shows({"行くよ！"}));
  tmux.keys("Enter");  // start_battle fails: kept until the terminal is given back
  EXPECT_TRUE(tmux.shows({"The battle of 01102c begins"}));
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  std::filesystem::remove(pid_file);
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  EXPECT_TRUE(tmux.shows({"kataribe: 01102c: start_battle failed: 01102c:10:", "kataribe-exit-143",
                          "modes: icanon echo"}));
}

// A captured screen as rows of cells; a wide character fills its first cell, "" the second.
std::vector<std::vector<std::u32string>> cells_of(const std::string& screen, int columns) {
  std::vector<std::vector<std::u32string>> rows;
  for (std::string_view line : kataribe::tools::split_lines(screen)) {
    std::vector<std::u32string> row;
    for (char32_t c : decode(line)) {
      row.push_back(std::u32string(1, c));
      for (int i = 1; i < char_cells(c); ++i) row.emplace_back();
    }
    row.resize(std::max<std::size_t>(row.size(), columns), U" ");
    rows.push_back(std::move(row));
  }
  return rows;
}

// Every box on the screen is whole: each ┌ has its ┐ on its row, its sides │ down to └ and ┘,
// and nothing stands outside a box that spans the screen.
::testing::AssertionResult boxes_whole(const std::string& screen, window_size window) {
  auto rows = cells_of(screen, window.columns);
  int boxes = 0;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < rows[y].size(); ++x) {
      if (rows[y][x] != U"┌") continue;
      ++boxes;
      std::size_t right = x + 1;
      while (right < rows[y].size() && rows[y][right] != U"┐") ++right;
      if (right == rows[y].size()) {
        return ::testing::AssertionFailure() << "no ┐ on row " << y << ":\n" << screen;
      }
      std::size_t bottom = y + 1;
      for (; bottom < rows.size() && rows[bottom][x] != U"└"; ++bottom) {
        if (rows[bottom][x] != U"│" || rows[bottom][right] != U"│") {
          return ::testing::AssertionFailure() << "side broken on row " << bottom << ":\n"
                                               << screen;
        }
        for (std::size_t after = right + 1;
             right + 2 >= rows[y].size() && after < rows[bottom].size(); ++after) {
          if (rows[bottom][after] != U" " && !rows[bottom][after].empty()) {
            return ::testing::AssertionFailure() << "text past the box on row " << bottom << ":\n"
                                                 << screen;
          }
        }
      }
      if (bottom == rows.size() || rows[bottom][right] != U"┘") {
        return ::testing::AssertionFailure() << "no └ ┘ for the box on row " << y << ":\n"
                                             << screen;
      }
      for (std::size_t i = x + 1; i < right; ++i) {
        if (rows[bottom][i] != U"─") {
          return ::testing::AssertionFailure() << "bottom border broken on row " << bottom << ":\n"
                                               << screen;
        }
      }
    }
  }
  if (boxes == 0) return ::testing::AssertionFailure() << "no box:\n" << screen;
  return ::testing::AssertionSuccess();
}

TEST_F(tool_terminal, every_screen_of_the_longest_lines_keeps_its_boxes_at_every_size) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  // The fixture's lines, question and choices are at the limits of the scripts' values.
  struct step {
    const char* keys;  // to reach the screen; "" for none
    std::vector<std::string> shows;
  };
  const step steps[] = {
      {"", {"二十四文字の語りの行です。", "♪ vo_pro_11020_001"}},
      {"Enter", {"王国騎士団長　ガルヴァ", "二十五文字の台詞の行です。"}},
      {"Enter", {"あそこにいるのは", "王国騎士団長　ガルヴァだよ。"}},
      {"Enter", {"場面が変わりました。"}},
      {"Enter Enter Enter", {"来た！"}},
      {"Enter Enter", {"終わりました。"}},
      {"Enter", {"[1] 十四文字の選択肢ですあと少し", "[2] 十四文字の選択肢もう一つです"}},
      {"2", {"そうか。"}},
  };
  for (window_size window : {window_size{40, 12}, {60, 20}, {80, 24}, {120, 40}}) {
    SCOPED_TRACE(std::to_string(window.columns) + "x" + std::to_string(window.rows));
    tmux_session tmux(play_fixture("screen", "01101c"), "true", window);
    ASSERT_TRUE(tmux.started());
    for (const step& s : steps) {
      if (*s.keys != '\0') tmux.keys(s.keys);
      ASSERT_TRUE(tmux.shows(s.shows));
      EXPECT_TRUE(boxes_whole(tmux.screen(), window));
    }
  }
}

TEST_F(tool_terminal, wrapped_rows_keep_names_whole_and_start_with_no_closing_mark) {
  tmux_session tmux(play_fixture("screen", "01101c"), "true", {40, 12});
  ASSERT_TRUE(tmux.started());
  tmux.keys("Enter");
  EXPECT_TRUE(tmux.shows({"二十五文字の台詞の行です。"}));
  tmux.keys("Enter");
  // Cut at its width, the first text line would put 、 at the start of a row, the second split
  // the name.
  EXPECT_TRUE(tmux.shows({"│ あそこにいるのは ", "│ 王国騎士団長　ガルヴァだよ。 "}));
  std::string screen = tmux.screen();
  for (const char* start : {"│ 、", "│ 。", "│ っ"}) {
    EXPECT_EQ(screen.find(start), std::string::npos) << screen;
  }
}

TEST_F(tool_terminal, voice_mark_stands_right_above_the_narration_line) {
  tmux_session tmux(play_fixture("screen", "01101c"), "true", {80, 24});
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.shows({"二十四文字の語りの行です。"}));
  std::string screen = tmux.screen();
  std::vector<std::string_view> rows = kataribe::tools::split_lines(screen);
  auto line = std::find_if(rows.begin(), rows.end(), [](std::string_view r) {
    return r.find("二十四文字の語りの行です。") != std::string_view::npos;
  });
  ASSERT_NE(line, rows.end());
  ASSERT_NE(line, rows.begin());
  EXPECT_NE(line[-1].find("♪ vo_pro_11020_001"), std::string_view::npos) << screen;
}

TEST_F(tool_terminal, question_ends_skipping_and_the_reply_shows) {
  tmux_session tmux(play_fixture("play", "01101c --skip"), "true", {60, 20});
  ASSERT_TRUE(tmux.started());
  // Skipping flies to the question, which is asked; the reply to the pick is shown and waits.
  EXPECT_TRUE(tmux.shows({"許せますか？", "[2] 許せない"}));
  EXPECT_EQ(tmux.screen().find("SKIP"), std::string::npos) << tmux.screen();
  tmux.keys("2");
  EXPECT_TRUE(tmux.shows({"そうですよね。"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_NE(tmux.screen().find("そうですよね。"), std::string::npos) << tmux.screen();
  tmux.keys("Enter");
  EXPECT_TRUE(tmux.shows({"行きましょう。"}));
  // s again: skipping on, shown in the header with the entry, to the end of play.
  tmux.keys("s");
  EXPECT_TRUE(
      tmux.shows({"The end of play", "chapter 1 · area 011 · stage 01101c · judge", "SKIP"}));
}

TEST_F(tool_terminal, header_keeps_stage_and_entry_at_forty_columns) {
  tmux_session tmux(play_fixture("play", "01101c --skip"), "true", {40, 12});
  ASSERT_TRUE(tmux.started());
  EXPECT_TRUE(tmux.shows({"許せますか？"}));
  tmux.keys("1");
  EXPECT_TRUE(tmux.shows({"ありがとう。"}));
  tmux.keys("s");
  EXPECT_TRUE(tmux.shows({"The end of play"}));
  std::string header(kataribe::tools::split_lines(tmux.screen()).front());
  EXPECT_EQ(header.find(" stage 01101c · judge"), 0u) << header;
  EXPECT_NE(header.find(" SKIP "), std::string::npos) << header;
}

TEST_F(tool_terminal, keys_pressed_during_a_scene_cut_are_dropped) {
  tmux_session tmux(play_fixture("screen", "01101c"), "true", {80, 24});
  ASSERT_TRUE(tmux.started());
  tmux.keys("Enter");
  EXPECT_TRUE(tmux.shows({"二十五文字の台詞の行です。"}));
  tmux.keys("Enter");
  EXPECT_TRUE(tmux.shows({"あそこにいるのは"}));
  // The first Enter starts the scene cut; the second comes while it plays.
  tmux.keys("Enter Enter");
  EXPECT_TRUE(tmux.shows({"場面が変わりました。"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  std::string screen = tmux.screen();
  EXPECT_NE(screen.find("場面が変わりました。"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("The battle of"), std::string::npos) << screen;
}

TEST_F(tool_terminal, too_small_a_terminal_says_the_size_it_needs_until_it_grows) {
  tmux_session tmux(play_fixture("play", "01101c"), "true", {34, 10});
  ASSERT_TRUE(tmux.started());
  EXPECT_TRUE(
      tmux.shows({"The terminal is too small", "kataribe needs 40x12", "(this one is 34x10)"}));
  tmux.keys("Enter");  // no advancing past a line that could not be seen
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tmux.resize({40, 12});
  EXPECT_TRUE(tmux.shows({"森の奥で目を覚ました。"}));
  EXPECT_EQ(tmux.screen().find("too small"), std::string::npos);
}

}  // namespace
