/*
 * Checks how breakable_line splits Japanese text into rows of a given width, counted in cells: two
 * for a kana or kanji, one for an ASCII letter. One test sweeps a range of widths and checks rules
 * that hold for any good split; the others pin exact rows, written as one string with a bar after
 * each row. All share a fixture that sets a UTF-8 locale first.
 */
#include "line_break.h"

#include <gtest/gtest.h>

#include <clocale>

#include "text.h"

namespace kataribe::tools {
namespace {

class tool_line_break : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a system without this locale reports
  // that rather than wrong widths.
  void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
};

// The bar closes a row rather than separating two, so one empty row gives "|" and no rows give "".
std::string joined(const std::vector<std::string>& rows) {
  std::string all;
  for (const std::string& r : rows) all += r + "|";
  return all;
}

// Drops ASCII and full-width spaces, since a break at a space removes it from the rows.
std::u32string without_spaces(std::string_view text) {
  std::u32string out;
  for (char32_t c : decode(text)) {
    if (c != U' ' && c != U'　') out.push_back(c);
  }
  return out;
}

// From six characters a row on: narrower rows cannot always keep the rules.
TEST_F(tool_line_break, rows_keep_the_rules_of_japanese_text_at_every_width) {
  const std::u32string no_start =
      U"、。，．」』）】〉》！？‼…ー～ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ";
  const std::u32string no_end = U"「『（【〈《";
  const char* texts[] = {
      "「ちょっと待って、ヴェルミナ！」ってば。",
      "しょうがないなぁ……ピピナちゃんは。",
      "きょうはっきりとわかったよ。ほんとうにっ！",
      "剛腕　ドルガンドが来るぞー！　みんな、逃げろっ",
      "当機ハ、メモリオンZX。見聞キシタ事象ヲ記録シ、製作者ニ報告スルタメノ装置デス。",
      "（……ここは、どこ？）「わからない」『でも』【進む】",
  };
  for (const char* text : texts) {
    // The name is 12 cells, five wide characters and two narrow ones, so it just fills the
    // narrowest row tried.
    breakable_line line(text, {"メモリオンZX"});
    for (int width = 12; width <= 52; ++width) {
      std::vector<std::string> rows = line.rows(width);
      std::string shown = joined(rows);
      EXPECT_EQ(line.row_count(width), static_cast<int>(rows.size())) << shown;
      std::string all;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        std::u32string row = decode(rows[i]);
        // Must stop the test here: front() and back() below are undefined on an empty row.
        ASSERT_FALSE(row.empty()) << width << ": " << shown;
        EXPECT_LE(cell_width(rows[i]), width) << width << ": " << shown;
        if (i > 0) {
          EXPECT_EQ(no_start.find(row.front()), std::u32string::npos) << width << ": " << shown;
        }
        if (i + 1 < rows.size()) {
          EXPECT_EQ(no_end.find(row.back()), std::u32string::npos) << width << ": " << shown;
        }
        all += rows[i];
      }
      // Catches characters lost, repeated or reordered by the split.
      EXPECT_EQ(without_spaces(all), without_spaces(text)) << width << ": " << shown;
    }
  }
}

TEST_F(tool_line_break, names_and_katakana_runs_stay_whole_where_they_fit) {
  struct {
    const char* text;
    std::vector<std::string> names;
    int width;
    const char* rows;
  } cases[] = {
      {"わたしはメモリオンZXです。", {"メモリオンZX"}, 18, "わたしは|メモリオンZXです。|"},
      {"剛腕　ドルガンドが来た", {}, 16, "剛腕|ドルガンドが来た|"},
      {"あああヴェルミナ", {}, 10, "あああ|ヴェルミナ|"},
      {"おはよう、山田太郎さん！", {"山田太郎"}, 14, "おはよう、|山田太郎さん！|"},
      {"剛腕　ドルガンドが来た", {"剛腕　ドルガンド"}, 16, "剛腕　ドルガンド|が来た|"},
      // Longer than a row: cut all the same.
      {"ヴェルミナヴェルミナ", {}, 6, "ヴェル|ミナ|ヴェル|ミナ|"},
  };
  // In the first case わたしは (8) and the name (12) exceed 18, so the name moves down and fills its
  // row with です。 In the last, ミナ leaves room for ヴ, but ェ would then start a row.
  for (const auto& c : cases) {
    EXPECT_EQ(joined(breakable_line(c.text, c.names).rows(c.width)), c.rows) << c.text;
  }
}

// ゆっくりと起動した。 is 20 cells, two rows at width 12 either way, so the break moves back from after 起 to
// the phrase end.
TEST_F(tool_line_break, phrase_boundaries_are_preferred_when_they_cost_no_row) {
  // Particles, auxiliaries, dependent verbs and する stay with their word; この with its noun.
  const struct {
    const char* text;
    int width;
    const char* rows;
  } phrases[] = {
      {"ゆっくりと起動した。", 12, "ゆっくりと|起動した。|"},
      {"次は、もっと楽しませてくださいまし。", 34, "次は、もっと|楽しませてくださいまし。|"},
      {"私と同じ苦しみを味わっているのですね。", 34, "私と同じ苦しみを|味わっているのですね。|"},
      {"余が治めるのが、この国のためである。", 34, "余が治めるのが、|この国のためである。|"},
      {"イリシア殿、単独で動くのは感心せん。", 34, "イリシア殿、単独で動くのは|感心せん。|"},
      {"イリシアが、一撃で吹っ飛ばされるなんて！", 34, "イリシアが、一撃で|吹っ飛ばされるなんて！|"},
  };
  for (const auto& p : phrases) {
    EXPECT_EQ(joined(breakable_line(p.text).rows(p.width)), p.rows) << p.text;
  }
  // Breaking after the phrase 「周囲ニ、未登録ノ」 would leave ten characters for one row.
  EXPECT_EQ(joined(breakable_line("周囲ニ、未登録ノ個体ヲ確認シマシタ。").rows(18)),
            "周囲ニ、未登録ノ個|体ヲ確認シマシタ。|");
}

TEST_F(tool_line_break, narrow_widths_and_spaces) {
  EXPECT_EQ(joined(breakable_line("あい").rows(1)), "あ|い|");  // too wide still goes
  EXPECT_EQ(joined(breakable_line("あaいb").rows(3)), "あa|いb|");
  EXPECT_EQ(joined(breakable_line("はい。　でも").rows(6)),
            "はい。|でも|");                                        // the space is dropped
  EXPECT_EQ(joined(breakable_line("　はい").rows(10)), "　はい|");  // not where no break is
  EXPECT_EQ(joined(breakable_line("").rows(10)), "|");
  EXPECT_EQ(breakable_line("あいう").cells(), 6);
}

}  // namespace
}  // namespace kataribe::tools
