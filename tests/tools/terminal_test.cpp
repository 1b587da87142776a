// Interactive play on a real terminal: the command runs in a detached tmux session and the test
// reads the screen back with capture-pane, polling with a deadline instead of fixed sleeps.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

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
      : name_("kataribe-test-" + std::to_string(getpid())), tmux_("tmux -u -L " + name_ + " ") {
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
  void keys(const std::string& keys) const {
    std::system((tmux_ + "send-keys -t " + name_ + " " + keys).c_str());
  }
  // Waits until the screen shows every one of `texts`; gives the last screen either way.
  ::testing::AssertionResult shows(std::initializer_list<std::string> texts) const {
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
  std::string name_;
  std::string tmux_;  // the tmux command on the session's own server
  bool started_ = false;
};

TEST(tool_terminal, plays_advances_picks_and_skips) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  tmux_session tmux(std::string(KATARIBE_COMMAND) + " play --scripts " + KATARIBE_FIXTURES_DIR +
                    "/play 01101c --name アオイ");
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

TEST(tool_terminal, quits_on_q) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  tmux_session tmux(std::string(KATARIBE_COMMAND) + " play --scripts " + KATARIBE_FIXTURES_DIR +
                    "/play 01101c");
  ASSERT_TRUE(tmux.started());
  EXPECT_TRUE(tmux.shows({"森の奥で目を覚ました。"}));
  tmux.keys("q");
  EXPECT_TRUE(tmux.shows({"kataribe-exit-0"}));
}

TEST(tool_terminal, small_terminal_names_the_portrait_in_the_message_box_title) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  tmux_session tmux(
      std::string(KATARIBE_COMMAND) + " play --scripts " + KATARIBE_FIXTURES_DIR + "/play 01101c",
      "true", {60, 10});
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

TEST(tool_terminal, stop_signal_gives_the_terminal_back_and_reports_failures) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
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

}  // namespace
