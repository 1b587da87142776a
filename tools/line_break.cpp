// Each place between two characters gets a grade (see `grade`): from no break, where the strict
// rules forbid one, through breaks inside a name, inside a word, between a word and one that
// belongs to it, between words and between phrases, to breaks after a comma and after the end of
// a sentence. The breaks of a line are chosen together, from its end back: the fewest rows cut
// where no place fits, then the fewest breaks inside a name, then the fewest rows, then the least
// cost, each break costing by its grade and a last row of a few characters costing more. Of breaks
// that cost the same the later wins, so that rows run full.
//
// Words and phrases (bunsetsu) come from MeCab's analysis with the IPA dictionary: a phrase starts
// at each word that stands on its own, and particles, auxiliaries, suffixes, dependent words, する
// and the helper verbs after て go with the word before them. Without the dictionary, ICU's phrase
// breaking for Japanese stands in, and the other places the strict rules allow count as inside a
// word.

#include "line_break.h"

#include <mecab.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "text.h"

namespace kataribe::tools {
namespace {

enum grade : unsigned char {
  no_break,
  kept_whole,  // inside a name, a katakana run or a reading
  in_word,     // inside a word, or anywhere the strict rules allow without the dictionary
  joined,      // between a word and one that belongs to it
  word,        // between two words of a phrase
  phrase,
  after_comma,  // after a comma, before a word the dictionary joins to the one before (、という)
  comma,        // a phrase boundary after a comma
  sentence_end,  // any break after the end of a sentence
};

// What a break of each grade costs.
constexpr int break_cost[] = {0, 12, 12, 9, 6, 3, 1, 1, 0};
static_assert(std::size(break_cost) == sentence_end + 1);

// A last row of at most widow_chars characters, punctuation, closing brackets and spaces at its
// end not counted, costs widow_cost more, unless a sentence ends before it or a comma and a phrase
// boundary (an afterthought: 、トルム。): a break a phrase earlier mostly gives the same rows, and
// costs less than one inside a phrase.
constexpr std::size_t widow_chars = 3;
constexpr int widow_cost = 4;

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

bool hiragana(char32_t c) { return c >= 0x3041 && c <= 0x309F; }

bool kana(char32_t c) { return hiragana(c) || (c >= 0x30A0 && c <= 0x30FF); }

bool kanji(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FFFF) || c == U'々' || c == U'〆';
}

bool space(char32_t c) { return c == U' ' || c == U'\u3000'; }

bool closing_bracket(char32_t c) {
  return std::u32string_view(U"」』）)】〉》］]｝}〕〙〗〛\"'”’").find(c) !=
         std::u32string_view::npos;
}

bool sentence_mark(char32_t c) {
  return std::u32string_view(U"。．.！？!?‼⁇⁈⁉").find(c) != std::u32string_view::npos;
}

bool comma_mark(char32_t c) {
  return std::u32string_view(U"、，,").find(c) != std::u32string_view::npos;
}

// What a row may end with that is no character of a word.
bool trailing_mark(char32_t c) {
  return space(c) || closing_bracket(c) || sentence_mark(c) || comma_mark(c) || c == U'…' ||
         c == U'‥' || c == U'―';
}

// The grade of a break of grade `g` before `at`, raised by the punctuation before it (closing
// brackets and spaces passed over).
grade after_punctuation(grade g, const std::u32string& chars, std::size_t at) {
  while (at > 0 && (space(chars[at - 1]) || closing_bracket(chars[at - 1]))) --at;
  if (at == 0) return g;
  if (sentence_mark(chars[at - 1])) return sentence_end;
  if (comma_mark(chars[at - 1])) return g >= phrase ? comma : after_comma;
  return g;
}

// Whether `text` is all hiragana, as helper verbs are written.
bool all_hiragana(std::string_view text) {
  std::u32string chars = decode(text);
  return !chars.empty() &&
         std::all_of(chars.begin(), chars.end(), [](char32_t c) { return hiragana(c); });
}

// A word as MeCab's IPA dictionary tags it: its text, its part of speech, first subdivision,
// conjugated form and base form (fields 1, 2, 6 and 7 of
// "品詞,細分類1,細分類2,細分類3,活用型,活用形,原形,...").
struct word_class {
  std::string_view text, pos, sub, form, base;

  word_class(std::string_view text, std::string_view features) : text(text) {
    std::string_view field[7];
    for (std::string_view& f : field) {
      std::size_t comma = features.find(',');
      f = features.substr(0, comma);
      features = comma == std::string_view::npos ? std::string_view() : features.substr(comma + 1);
    }
    pos = field[0], sub = field[1], form = field[5], base = field[6];
  }
  word_class() = default;
};

// The で of では, である: the copula's or the particle's.
bool copula_de(const word_class& w) {
  return w.text == "で" && (w.pos == "助動詞" || w.pos == "助詞");
}

// How good a break before the word `w` is (`before` and `earlier` the words before it): phrase
// where a phrase starts; word where a phrase may part at a pinch, before the second noun of a
// compound or a dependent noun (こと, ため) or verb (ねば|ならない); joined where `w` belongs to
// the word before: particles, auxiliaries, punctuation but opening brackets, suffixes, anything
// after a prefix or a pre-noun adjective (お相手, この国), and the words that make a verb or its
// negation with the word before: a verb right after a verb's stem (攻めかかる, which the dictionary
// parts), する (感心する, 手にする, 顔して), できる after a noun, a helper verb or adjective after
// て (抑えておられる, 来てほしい; any verb written in kana, as in 巻き込んでしもうた, where the
// dictionary takes しも for a verb of its own), ない (ではない), ある after で
// (穏やかではありません) and しれる after か or も (かもしれない).
grade break_before(const word_class& w, const word_class& before, const word_class& earlier) {
  if (before.pos == "接頭詞" || before.pos == "連体詞") return joined;
  if (w.pos == "助詞" || w.pos == "助動詞") return joined;
  if (w.pos == "記号") return w.sub == "括弧開" ? phrase : joined;
  bool after_te = before.sub == "接続助詞" && (before.base == "て" || before.base == "で");
  if (w.pos == "動詞") {
    bool copula_aru =
        w.base == "ある" && all_hiragana(w.text) &&
        (copula_de(before) || ((before.base == "は" || before.base == "も") && copula_de(earlier)));
    if (w.sub == "接尾" || w.base == "する" || copula_aru ||
        (after_te && (w.sub == "非自立" || all_hiragana(w.text))) ||
        (before.pos == "動詞" && before.form.starts_with("連用")) ||
        (w.base == "できる" && before.sub == "サ変接続") ||
        (w.base == "しれる" && before.pos == "助詞")) {
      return joined;
    }
    return w.sub == "非自立" ? word : phrase;
  }
  if (w.pos == "形容詞") {
    if (w.sub == "接尾" || w.base == "ない" || (after_te && w.sub == "非自立")) return joined;
    return w.sub == "非自立" ? word : phrase;
  }
  if (w.pos == "名詞") {
    if (w.sub == "接尾" || w.sub == "特殊") return joined;
    return before.pos == "名詞" || w.sub == "非自立" ? word : phrase;
  }
  return phrase;
}

// The places where a word starts inside `text`, as the indices of the characters after them, with
// how good a break there is (break_before), or nullopt without a tagger. `text` holds one UTF-8
// encoding of each of `chars`.
std::optional<std::vector<std::pair<std::size_t, grade>>> word_starts(const std::string& text,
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
  std::vector<std::pair<std::size_t, grade>> starts;
  word_class before, earlier;
  bool first = true;
  for (; node != nullptr; node = node->next) {
    if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE) continue;
    word_class w(std::string_view(node->surface, node->length), node->feature);
    if (!first) {
      starts.emplace_back(char_at[static_cast<std::size_t>(node->surface - text.data())],
                          break_before(w, before, earlier));
    }
    first = false;
    earlier = before;
    before = w;
  }
  return starts;
}

// The bracketed readings in `chars` (禍ツ門(まがつもん)): kana in brackets right after a word of
// kanji or katakana, as [start of the word, one past the closing bracket).
std::vector<std::pair<std::size_t, std::size_t>> readings(const std::u32string& chars) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  for (std::size_t open = 1; open < chars.size(); ++open) {
    char32_t c = chars[open];
    if ((c != U'(' && c != U'（') || space(chars[open - 1])) continue;
    std::size_t close = open + 1;
    while (close < chars.size() && kana(chars[close])) ++close;
    if (close == open + 1 || close == chars.size()) continue;
    if (chars[close] != (c == U'(' ? U')' : U'）')) continue;
    std::size_t word = open - 1;
    while (word > 0 && (kanji(chars[word - 1]) || katakana(chars[word - 1]))) --word;
    found.emplace_back(word, close + 1);
  }
  return found;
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
  for (std::size_t i : break_places(*breakers().strict, u, index_of)) before_[i] = in_word;
  std::optional<std::vector<std::pair<std::size_t, grade>>> words =
      word_starts(encode(chars_), chars_);
  if (!words) {
    words.emplace();
    for (std::size_t i : break_places(*breakers().phrases, u, index_of)) {
      words->emplace_back(i, phrase);
    }
  }
  for (auto [i, g] : *words) {
    if (before_[i] == in_word) before_[i] = g;
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (before_[i] >= in_word) before_[i] = after_punctuation(grade(before_[i]), chars_, i);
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
  for (auto [from, to] : readings(chars_)) keep(from, to);
}

namespace {

// How good the rows from some place to the end of the line are; less is better.
struct score {
  int cuts = 0;    // rows cut where no place fits
  int splits = 0;  // breaks inside a name, a katakana run or a reading
  int rows = 0;
  int cost = 0;
  auto operator<=>(const score&) const = default;
};

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> breakable_line::spans(int width) const {
  const std::size_t n = chars_.size();
  if (total_ <= width) return {{0, n}};  // most lines, most widths
  auto skip_spaces = [&](std::size_t at) {
    while (at < n && space(chars_[at])) ++at;
    return at;
  };
  struct choice {
    score best;
    std::size_t end = 0, next = 0;  // of the row that starts here, and where the next starts
  };
  std::size_t words_end = n;  // where the marks at the end of the line start
  while (words_end > 0 && trailing_mark(chars_[words_end - 1])) --words_end;
  std::vector<choice> from(n + 1);  // the best rows from each place on
  for (std::size_t start = n; start-- > 0;) {
    choice& c = from[start];
    bool found = false;
    auto offer = [&](score s, std::size_t end, std::size_t next) {
      if (found && c.best < s) return;  // a later break wins a tie
      c = {s, end, next};
      found = true;
    };
    int used = 0, content = 0;  // cells up to each place, and without the spaces at its end
    std::size_t full = start, content_end = start;
    for (std::size_t end = start + 1; end <= n; ++end) {
      used += cells_[end - 1];
      if (!space(chars_[end - 1])) content = used, content_end = end;
      if (content > width) break;
      full = end;
      if (content == 0) continue;
      if (end == n) {
        offer({0, 0, 1, 0}, used <= width ? n : content_end, n);
      } else if (before_[end] >= kept_whole) {
        std::size_t next = skip_spaces(end);
        score s = from[next].best;
        ++s.rows;
        s.splits += before_[end] == kept_whole;
        s.cost += break_cost[before_[end]];
        if (s.rows == 2 && before_[end] < comma && next + widow_chars >= words_end) {
          s.cost += widow_cost;
        }
        offer(s, content_end, next);
      }
    }
    if (!found) {  // no place fits: cut where the row is full, or after a too wide character
      std::size_t end = std::max(full, start + 1), next = skip_spaces(end);
      score s = from[next].best;
      ++s.rows, ++s.cuts;
      std::size_t shown = end;
      while (shown > start + 1 && space(chars_[shown - 1])) --shown;
      c = {s, shown, next};
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> rows;
  for (std::size_t start = 0; start < n; start = from[start].next) {
    rows.emplace_back(start, from[start].end);
  }
  return rows;
}

std::vector<std::string> breakable_line::rows(int width) const {
  std::vector<std::string> out;
  for (auto [start, end] : spans(width)) {
    out.push_back(encode(std::u32string_view(chars_).substr(start, end - start)));
  }
  if (out.empty()) out.emplace_back();
  return out;
}

std::string breakable_line::text() const { return encode(chars_); }

int breakable_line::row_count(int width) const {
  return std::max(static_cast<int>(spans(width).size()), 1);
}

}  // namespace kataribe::tools
