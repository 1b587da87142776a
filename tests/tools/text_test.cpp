#include "text.h"

#include <gtest/gtest.h>

#include <clocale>

namespace kataribe::tools {
namespace {

TEST(tool_text, characters_are_code_points) {
  EXPECT_EQ(code_points("王国騎士団長　ガルヴァ"), 11u);  // U+3000 counts as one
  EXPECT_EQ(code_points("縁(えにし)"), 6u);
}

TEST(tool_text, each_byte_of_a_bad_sequence_is_one_replacement) {
  struct {
    const char* in;
    std::u32string out;
  } cases[] = {
      {"\xff"
       "a",
       U"\uFFFDa"},  // a stray byte
      {"\xe3\x81"
       "a",
       U"\uFFFD\uFFFDa"},                                  // a truncated sequence
      {"\xc0\x80", U"\uFFFD\uFFFD"},                       // an overlong NUL
      {"\xe0\x80\xaf", U"\uFFFD\uFFFD\uFFFD"},             // an overlong '/'
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},             // a surrogate
      {"\xf4\x90\x80\x80", std::u32string(4, U'\uFFFD')},  // past U+10FFFF
      {"\xf0\x9f\x8e\xb5", U"\U0001F3B5"},                 // a four-byte character is fine
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.in), c.out) << c.in;
    EXPECT_EQ(code_points(c.in), c.out.size()) << c.in;
  }
}

TEST(tool_text, player_mark_is_exactly_eight_circles) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"○○○○○○○○さん", "アオイさん"},
      {"行こう、\n○○○○○○○○", "行こう、\nアオイ"},
      {"○月○日", "○月○日"},        // a single circle is text
      {"○○○○○○○○○", "○○○○○○○○○"},  // nine is no mark
  };
  for (const auto& c : cases) EXPECT_EQ(replace_player_mark(c.in, "アオイ"), c.out) << c.in;
  EXPECT_EQ(circle_runs("○月○○○○○○○○と○○"), (std::vector<std::size_t>{1, 8, 2}));
  EXPECT_TRUE(has_player_mark("はい、○○○○○○○○。"));
  EXPECT_FALSE(has_player_mark("○○○○○○○○○"));
}

TEST(tool_text, full_width_characters_take_two_cells) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  EXPECT_EQ(cell_width("あいう"), 6);
  EXPECT_EQ(cell_width("縁(えにし)"), 10);
  EXPECT_EQ(cell_width("　"), 2);
  EXPECT_EQ(fit_cells("あいうえお", 10), "あいうえお");
  EXPECT_EQ(fit_cells("あいうえお", 9), "あいうえ…");
  EXPECT_EQ(fit_cells("あいうえお", 8), "あいう…");
  EXPECT_EQ(fit_cells("a\tb", 2), "a…");  // measured as drawn
}

TEST(tool_text, characters_without_a_width_are_drawn_as_replacements) {
  // A tab or another control character would take other cells than counted (or move the cursor).
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  EXPECT_EQ(printable("a\tb\x01"), "a\uFFFDb\uFFFD");
  EXPECT_EQ(printable("\xff"), "\uFFFD");
  EXPECT_EQ(printable("ガルヴァ　♪"), "ガルヴァ　♪");
  EXPECT_EQ(cell_width(printable("a\tb")), 3);
}

TEST(tool_text, json_strings_escape_quotes_breaks_and_controls) {
  EXPECT_EQ(json_string("行く\n\"よ\"\\\t\x01\x1f"), "\"行く\\n\\\"よ\\\"\\\\\\t\\u0001\\u001f\"");
  EXPECT_EQ(json_string("\x7f\u0085\u009b["), "\"\\u007f\\u0085\\u009b[\"");  // DEL and C1 too
  // Bytes that are no UTF-8 would make the line invalid JSON.
  EXPECT_EQ(json_string("a\xff\xc0\x80"), "\"a\uFFFD\uFFFD\uFFFD\"");
}

}  // namespace
}  // namespace kataribe::tools
