// Speaker names written in a text in another form: other widths (ヤミネコ7 for ヤミネコ７, ｱﾘｽ
// for アリス), other letter case, hiragana for katakana. Texts and names are compared folded with
// ICU's NFKC_Casefold and hiragana taken as katakana.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kataribe::tools {

class name_forms {
 public:
  // Names without a letter or digit (the hidden name) and names of one character are left out.
  explicit name_forms(const std::set<std::string, std::less<>>& names);

  struct mismatch {
    std::string written;  // as the text writes it
    std::string name;     // the speaker name
  };

  // Each place where `text` writes a name in another form than the name itself. A place counts
  // only where the folded text holds the whole folded name and neither side of it continues the
  // word (a letter of the same script stands next to it); for names of two characters only other
  // widths and case count, not hiragana, since two kana are as often an ordinary word.
  std::vector<mismatch> find(std::string_view text) const;

 private:
  struct key {
    std::u32string folded;
    bool kana = false;               // folded with hiragana as katakana
    std::vector<std::string> names;  // the names with this folded form
  };
  std::vector<key> keys_;
};

}  // namespace kataribe::tools
