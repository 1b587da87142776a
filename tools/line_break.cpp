// Each place between two characters gets a grade: 0 no break (the strict rules forbid it), 1 a
// break inside a name or a katakana run, 2 a break the strict rules allow, 3 one that is also a
// phrase boundary. A row ends at the last place of grade 3 that fits unless the text would then
// take more rows than from the last place of grade 2; places of grade 1 serve only where no other
// fits, and a row that holds no place at all is cut where it is full.
//
// Phrases (bunsetsu) come from MeCab's analysis with the IPA dictionary: a phrase starts at each
// word that stands on its own, and particles, auxiliaries, suffixes and dependent words go with the
// word before them. Without the dictionary, ICU's phrase breaking for Japanese stands in.

#include "line_break.h"

#include <mecab.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "text.h"

namespace kataribe::tools {
namespace {

enum grade : unsigned char { no_break, kept_whole, allowed, phrase };

struct tagger_deleter {
  void operator()(mecab_t* m) const { mecab_destroy(m); }
};

struct line_breakers {
  std::unique_ptr<icu::BreakIterator> strict, phrases;
  std::unique_ptr<mecab_t, tagger_deleter> tagger;  // null without the dictionary
};

// Made once: making a line breaker loads ICU's rules and dictionaries, and the tagger MeCab's.
const line_breakers& breakers() {
  static const line_breakers made = [] {
    UErrorCode status = U_ZERO_ERROR;
    line_breakers b;
    b.strict.reset(icu::BreakIterator::createLineInstance(icu::Locale("ja@lb=strict"), status));
    b.phrases.reset(icu::BreakIterator::createLineInstance(icu::Locale("ja@lw=phrase"), status));
    if (U_FAILURE(status)) throw std::runtime_error("ICU: no line break data for Japanese");
    b.tagger.reset(mecab_new2("-r /dev/null -d " KATARIBE_MECAB_DICTIONARY));
    return b;
  }();
  return made;
}

// The places inside `u` where `it` allows a break, as the indices of the characters after them.
std::vector<std::size_t> break_places(icu::BreakIterator& it, const icu::UnicodeString& u,
                                      const std::vector<std::size_t>& index_of) {
  std::vector<std::size_t> places;
  it.setText(u);
  for (int32_t at = it.next(); at != icu::BreakIterator::DONE && at < u.length(); at = it.next()) {
    places.push_back(index_of[at]);
  }
  return places;
}

bool katakana(char32_t c) {
  return (c >= 0x30A1 && c <= 0x30FE) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0xFF66 && c <= 0xFF9F);
}

bool space(char32_t c) { return c == U' ' || c == U'\u3000'; }

// A word as MeCab's IPA dictionary tags it: its part of speech, first subdivision and base form
// (fields 1, 2 and 7 of "品詞,細分類1,細分類2,細分類3,活用型,活用形,原形,...").
struct word_class {
  std::string_view pos, sub, base;

  explicit word_class(std::string_view features) {
    std::string_view field[7];
    for (std::string_view& f : field) {
      std::size_t comma = features.find(',');
      f = features.substr(0, comma);
      features = comma == std::string_view::npos ? std::string_view() : features.substr(comma + 1);
    }
    pos = field[0], sub = field[1], base = field[6];
  }
  word_class() = default;
};

// Whether `w` goes with the word before it rather than starting a phrase: particles, auxiliaries,
// punctuation but opening brackets, dependent words and suffixes, the second noun of a compound,
// する and できる after the noun they make a verb of, and anything after a prefix or a pre-noun
// adjective (この, その), which belong to the word they lead.
bool joins_previous(const word_class& w, const word_class& before) {
  if (before.pos == "接頭詞" || before.pos == "連体詞") return true;
  if (w.pos == "助詞" || w.pos == "助動詞") return true;
  if (w.pos == "記号") return w.sub != "括弧開";
  if (w.pos == "動詞" && (w.base == "する" || w.base == "できる") &&
      (before.sub == "サ変接続" || (before.pos == "動詞" && w.base == "する"))) {
    return true;  // 感心する, 自慢できる, and 飛ばさ|れる as the dictionary splits it
  }
  if (w.pos == "動詞" || w.pos == "形容詞") return w.sub == "非自立" || w.sub == "接尾";
  if (w.pos == "名詞") {
    return before.pos == "名詞" || w.sub == "非自立" || w.sub == "接尾" || w.sub == "特殊";
  }
  return false;
}

// The places where a phrase starts inside `text`, as the indices of the characters after them, or
// nullopt without a tagger. `text` holds one UTF-8 encoding of each of `chars`.
std::optional<std::vector<std::size_t>> phrase_starts(const std::string& text,
                                                      const std::u32string& chars) {
  mecab_t* tagger = breakers().tagger.get();
  if (tagger == nullptr) return std::nullopt;
  const mecab_node_t* node = mecab_sparse_tonode2(tagger, text.data(), text.size());
  if (node == nullptr) return std::nullopt;
  std::vector<std::size_t> char_at(text.size() + 1, chars.size());  // the character at each byte
  for (std::size_t i = 0, byte = 0; i < chars.size(); ++i) {
    char_at[byte] = i;
    char32_t c = chars[i];
    byte += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  std::vector<std::size_t> starts;
  word_class before;
  bool first = true;
  for (; node != nullptr; node = node->next) {
    if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE) continue;
    word_class w(node->feature);
    if (!first && !joins_previous(w, before)) {
      starts.push_back(char_at[static_cast<std::size_t>(node->surface - text.data())]);
    }
    first = false;
    before = w;
  }
  return starts;
}

}  // namespace

breakable_line::breakable_line(std::string_view text, const std::vector<std::string>& names)
    : chars_(decode(printable(text))) {
  std::size_t n = chars_.size();
  for (char32_t c : chars_) cells_.push_back(char_cells(c));
  for (int c : cells_) total_ += c;
  before_.assign(n + 1, no_break);
  if (n == 0) return;

  icu::UnicodeString u;
  std::vector<std::size_t> index_of;  // the character at each UTF-16 offset
  for (std::size_t i = 0; i < n; ++i) {
    index_of.resize(u.length() + 1, i);
    u.append(static_cast<UChar32>(chars_[i]));
  }
  index_of.resize(u.length() + 1, n);
  for (std::size_t i : break_places(*breakers().strict, u, index_of)) before_[i] = allowed;
  std::optional<std::vector<std::size_t>> phrases = phrase_starts(encode(chars_), chars_);
  if (!phrases) phrases = break_places(*breakers().phrases, u, index_of);
  for (std::size_t i : *phrases) {
    if (before_[i] == allowed) before_[i] = phrase;
  }
  auto keep = [&](std::size_t from, std::size_t to) {  // no break inside [from, to)
    for (std::size_t i = from + 1; i < to; ++i) {
      if (before_[i] != no_break) before_[i] = kept_whole;
    }
  };
  for (const std::string& name : names) {
    std::u32string word = decode(printable(name));
    if (word.empty()) continue;
    for (std::size_t at = chars_.find(word); at != std::u32string::npos;
         at = chars_.find(word, at + 1)) {
      keep(at, at + word.size());
    }
  }
  for (std::size_t i = 0; i < n;) {
    std::size_t end = i;
    while (end < n && katakana(chars_[end])) ++end;
    keep(i, end);
    i = end > i ? end : i + 1;
  }
}

std::size_t breakable_line::pick_break(std::size_t from, std::size_t end, int width,
                                       bool phrases) const {
  std::size_t best[4] = {};  // the last place of each grade or better
  for (std::size_t b = from + 1; b <= end; ++b) {
    for (int g = 1; g <= before_[b]; ++g) best[g] = b;
  }
  if (best[allowed] == 0) return best[kept_whole] != 0 ? best[kept_whole] : end;
  if (phrases && best[phrase] != 0 && best[phrase] != best[allowed] &&
      rows_from(best[phrase], width, false) <= rows_from(best[allowed], width, false)) {
    return best[phrase];
  }
  return best[allowed];
}

std::pair<std::size_t, std::size_t> breakable_line::row_at(std::size_t from, int width,
                                                           bool phrases) const {
  std::size_t n = chars_.size(), end = from;
  for (int used = 0; end < n && used + cells_[end] <= width; ++end) used += cells_[end];
  if (end == n) return {n, n};
  if (end == from) return {from + 1, from + 1};  // too wide for any row
  std::size_t next = end;
  while (next < n && space(chars_[next])) ++next;  // spaces may hang past the row's end
  if (next == end || (next < n && before_[next] < allowed)) {
    end = next = pick_break(from, end, width, phrases);
    while (next < n && space(chars_[next])) ++next;
  }
  while (end > from && space(chars_[end - 1])) --end;
  return {end, next};
}

// Taking the last place that fits each time gives the fewest rows.
int breakable_line::rows_from(std::size_t from, int width, bool phrases) const {
  int count = 0;
  for (; from < chars_.size(); ++count) from = row_at(from, width, phrases).second;
  return count;
}

std::vector<std::string> breakable_line::rows(int width) const {
  std::vector<std::string> out;
  for (std::size_t from = 0; from < chars_.size();) {
    auto [end, next] = row_at(from, width, true);
    out.push_back(encode(std::u32string_view(chars_).substr(from, end - from)));
    from = next;
  }
  if (out.empty()) out.emplace_back();
  return out;
}

std::string breakable_line::text() const { return encode(chars_); }

int breakable_line::row_count(int width) const { return std::max(rows_from(0, width, true), 1); }

}  // namespace kataribe::tools
