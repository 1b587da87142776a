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
      "異界へと通じる門、禍ツ門(まがつもん)が。",
      "え？　どうしたの、そんな怖い顔して。",
  };
  for (const char* text : texts) {
    breakable_line line(text, {"メモリオンZX"});
    for (int width = 12; width <= 52; ++width) {
      std::vector<std::string> rows = line.rows(width);
      std::string shown = joined(rows);
      EXPECT_EQ(line.row_count(width), static_cast<int>(rows.size())) << shown;
      std::string all;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        std::u32string row = decode(rows[i]);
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
      EXPECT_EQ(without_spaces(all), without_spaces(text)) << width << ": " << shown;
    }
  }
}

struct wrapped {
  const char* text;
  int width;
  const char* rows;
};

void expect_rows(const std::vector<wrapped>& cases) {
  for (const wrapped& c : cases) {
    EXPECT_EQ(joined(breakable_line(c.text).rows(c.width)), c.rows) << c.width << ": " << c.text;
  }
}

TEST_F(tool_line_break, names_katakana_runs_and_readings_stay_whole_where_they_fit) {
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
      // A reading in brackets stays whole and with its word, even where that costs a row.
      {"東の空に禍ツ門(まがつもん)が開いた。", {}, 28, "東の空に|禍ツ門(まがつもん)が開いた。|"},
      {"東の空に禍ツ門(まがつもん)が開いた。", {}, 22, "東の空に|禍ツ門(まがつもん)が|開いた。|"},
      {"名もなき神（かみ）に祈る", {}, 16, "名もなき|神（かみ）に祈る|"},
      // Longer than a row: cut all the same.
      {"ヴェルミナヴェルミナ", {}, 6, "ヴェル|ミナ|ヴェル|ミナ|"},
      {"禍ツ界（まがつかい）の力を得た禍群は", {}, 14, "禍ツ界（まがつ|かい）の力を|得た禍群は|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joined(breakable_line(c.text, c.names).rows(c.width)), c.rows) << c.text;
  }
}

// Rows of the opening and chapter 1 that wrapped badly at 40 columns (34 cells in the message box,
// 32 in narration), each with its whole text line as the script held it.
TEST_F(tool_line_break, the_opening_and_chapter_1_at_forty_columns) {
  expect_rows({
      // prologue_1:12: the reading was split inside its brackets.
      {"異界へと通じる門、禍ツ門(まがつもん)が。", 32,
       "異界へと通じる門、|禍ツ門(まがつもん)が。|"},
      // 01211c:59, 01211c:16, prologue_3:12, 01206c:19: する parted from its word, a last row of
      // three characters, はい misread as a word.
      {"あの術に抗える方は、そうはいません。", 34, "あの術に抗える方は、|そうはいません。|"},
      {"え？　どうしたの、そんな怖い顔して。", 34, "え？|どうしたの、そんな怖い顔して。|"},
      {"ついには神に並ぶほどの力を手にした。", 32, "ついには神に並ぶほどの力を|手にした。|"},
      {"ここから先は、本気でお相手しますわ。", 34, "ここから先は、|本気でお相手しますわ。|"},
      // 01101c:90, prologue_6:28, 01111c:60, 01211c:21, 01201c:32, 01201c:31: a helper verb
      // after て, or ない, parted from its word.
      {"向き合い、その力を抑えておられます。", 34, "向き合い、|その力を抑えておられます。|"},
      {"ミルアーデ様は英雄を召喚し、抗っておられます。", 34,
       "ミルアーデ様は英雄を召喚し、|抗っておられます。|"},
      {"私たちの何を、疑っておられるのです？", 34, "私たちの何を、|疑っておられるのです？|"},
      {"すまぬ。そなたらを巻き込んでしもうた。", 34, "すまぬ。|そなたらを巻き込んでしもうた。|"},
      {"よろしいわ、お相手してさしあげます。", 34, "よろしいわ、|お相手してさしあげます。|"},
      {"ただのお飾りではない、というわけですのね。", 34,
       "ただのお飾りではない、|というわけですのね。|"},
      // 01102c:43, 01211c:22: a later phrase boundary was taken over a sentence's end or a comma.
      {"堕英雄(だえいゆう)と呼びます。もう救えません。", 34,
       "堕英雄(だえいゆう)と呼びます。|もう救えません。|"},
      {"いえ。皆さん、気を失っているだけのようです。", 34,
       "いえ。皆さん、|気を失っているだけのようです。|"},
  });
}

TEST_F(tool_line_break, words_that_belong_together_stay_together) {
  expect_rows({
      // Particles, auxiliaries and dependent verbs; この with its noun.
      {"ゆっくりと起動した。", 12, "ゆっくりと|起動した。|"},
      {"次は、もっと楽しませてくださいまし。", 28, "次は、もっと|楽しませてくださいまし。|"},
      {"私と同じ苦しみを味わっているのですね。", 34, "私と同じ苦しみを|味わっているのですね。|"},
      {"余が治めるのが、この国のためである。", 30, "余が治めるのが、|この国のためである。|"},
      {"イリシアが、一撃で吹っ飛ばされるなんて！", 26,
       "イリシアが、一撃で|吹っ飛ばされるなんて！|"},
      // The second verb of a compound, which the dictionary parts; する after any word.
      {"兵たちが一斉に城へ攻めかかる。", 24, "兵たちが一斉に城へ|攻めかかる。|"},
      {"ずいぶんと楽しそうな顔してるね。", 24, "ずいぶんと楽しそうな|顔してるね。|"},
      // A helper verb after て that the dictionary takes for a verb of its own.
      {"皆さんのお帰りを待っておられます。", 22, "皆さんのお帰りを|待っておられます。|"},
      // The ない and ある of a negation, かもしれない.
      {"こんなところにいるはずないじゃない。", 22, "こんなところに|いるはずないじゃない。|"},
      {"今日の相手はただの兵士ではありません。", 28, "今日の相手はただの|兵士ではありません。|"},
      {"そこまでは私にも分からないかもしれない。", 32,
       "そこまでは私にも|分からないかもしれない。|"},
      // A phrase too long for the rows parts between words, not inside one.
      {"詳しいお話を聞かせていただけますか。", 22, "詳しいお話を聞かせて|いただけますか。|"},
  });
}

TEST_F(tool_line_break, of_the_fewest_rows_a_break_after_a_sentence_then_a_comma_is_taken) {
  expect_rows({
      {"はい。でも、それは困りますね。", 24, "はい。|でも、それは困りますね。|"},
      {"その言葉を聞いて、少し安心した。", 24, "その言葉を聞いて、|少し安心した。|"},
      {"でも、それは少しだけ困りますね。", 26, "でも、|それは少しだけ困りますね。|"},
      // After the comma the rest would take two rows.
      {"でも、それは少しだけ困りますね。", 22, "でも、それは少しだけ|困りますね。|"},
      // Two rows only by a break inside a word.
      {"周囲ニ、未登録ノ個体ヲ確認シマシタ。", 18, "周囲ニ、未登録ノ個|体ヲ確認シマシタ。|"},
  });
}

TEST_F(tool_line_break, a_last_row_of_a_few_characters_is_avoided) {
  expect_rows({
      {"明日には必ずこの村に戻る。", 24, "明日には必ず|この村に戻る。|"},
      // The phrase before ある holds the rest of the line: it parts between its words.
      {"明かしておかねばならないことがある。", 34, "明かしておかねばならない|ことがある。|"},
      {"あの者は一度も戻らなかった、とも。", 30, "あの者は一度も|戻らなかった、とも。|"},
      // A short sentence of its own is no fragment, nor an afterthought after a comma.
      {"長い話はこれで終わりです。はい。", 26, "長い話はこれで終わりです。|はい。|"},
      {"今日もよく頑張ってくれましたね、トルム。", 32,
       "今日もよく頑張ってくれましたね、|トルム。|"},
  });
}

TEST_F(tool_line_break, narrow_widths_and_spaces) {
  EXPECT_EQ(joined(breakable_line("あい").rows(1)), "あ|い|");  // too wide still goes
  EXPECT_EQ(joined(breakable_line("あaいb").rows(3)), "あa|いb|");
  // The space is dropped where the row is broken, and kept where no break is.
  EXPECT_EQ(joined(breakable_line("はい。　でも").rows(6)), "はい。|でも|");
  EXPECT_EQ(joined(breakable_line("　はい").rows(10)), "　はい|");
  EXPECT_EQ(joined(breakable_line("").rows(10)), "|");
  EXPECT_EQ(breakable_line("あいう").cells(), 6);
}

}  // namespace
}  // namespace kataribe::tools
