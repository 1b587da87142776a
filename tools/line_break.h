// Breaking a text line across rows of a given width in terminal cells, by the rules of Japanese
// text: ICU's line breaker with strict line-breaking rules (no row starts with closing punctuation,
// small kana or the prolonged sound mark ー, no row ends with an opening bracket), the fewest rows,
// and among those the breaks after a sentence, then after a comma, then between phrases (bunsetsu,
// from MeCab's analysis), without a last row of a few characters; a name, a run of katakana or a
// bracketed reading that fits a row is never split.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kataribe::tools {

class breakable_line {
 public:
  // `names` are kept whole wherever the text holds them. Characters without a width of their own
  // are taken as U+FFFD, as printable() gives them.
  explicit breakable_line(std::string_view text, const std::vector<std::string>& names = {});
  breakable_line() : breakable_line("") {}

  // The rows of at most `width` cells (a character wider than `width` makes a row of its own).
  // Spaces where a row is broken are dropped; nothing else is.
  std::vector<std::string> rows(int width) const;

  // How many rows rows(width) gives.
  int row_count(int width) const;

  int cells() const { return total_; }
  std::string text() const;

 private:
  // The rows as [start, end) of chars_, spaces where they are broken left out.
  std::vector<std::pair<std::size_t, std::size_t>> spans(int width) const;

  std::u32string chars_;
  std::vector<int> cells_;
  std::vector<unsigned char> before_;  // how good a break before each character is (see .cpp)
  int total_ = 0;
};

}  // namespace kataribe::tools
