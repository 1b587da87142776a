// Folding works on grapheme clusters (ICU's character break iterator), so that a base letter and
// the marks that go with it (ｶﾞ, か with a combining sound mark) fold together and a match can be
// mapped back to the very bytes the text holds.

#include "name_forms.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "text.h"

namespace kataribe::tools {
namespace {

const icu::Normalizer2& nfkc_casefold() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU: no NFKC_Casefold data");
  return *n;
}

// Hiragana as the katakana of the same sound; the two blocks run in parallel.
char32_t katakana_of(char32_t c) {
  if ((c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E) return c + 0x60;
  return c;
}

std::u32string folded(const icu::UnicodeString& text, bool kana) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString n = nfkc_casefold().normalize(text, status);
  std::u32string out;
  for (int32_t i = 0; i < n.length(); i = n.moveIndex32(i, 1)) {
    char32_t c = static_cast<char32_t>(n.char32At(i));
    out.push_back(kana ? katakana_of(c) : c);
  }
  return out;
}

// The scripts a character writes words in, as bits; the prolonged sound mark ー belongs to both
// kana, digits go with Latin letters.
enum word_bits : unsigned { hiragana_bit = 1, katakana_bit = 2, latin_bit = 4, han_bit = 8 };

unsigned word_kind(UChar32 c) {
  unsigned kind = 0;
  if (u_isdigit(c) || uscript_hasScript(c, USCRIPT_LATIN)) kind |= latin_bit;
  if (uscript_hasScript(c, USCRIPT_HIRAGANA)) kind |= hiragana_bit;
  if (uscript_hasScript(c, USCRIPT_KATAKANA)) kind |= katakana_bit;
  if (uscript_hasScript(c, USCRIPT_HAN)) kind |= han_bit;
  return u_isalnum(c) || c == 0x30FC ? kind : 0;
}

bool has_letter(const icu::UnicodeString& text) {
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    if (u_isalnum(text.char32At(i))) return true;
  }
  return false;
}

// A text cut into grapheme clusters, each with its bytes, its fold and its word kind.
struct clustered_text {
  std::vector<std::string> bytes;
  std::vector<unsigned> kinds;
  std::vector<std::size_t> starts;  // where each cluster begins in the folded texts, then the end
  std::u32string plain, kana;       // folded without and with kana folding; of the same length
};

clustered_text cluster(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU: no character break data");
  it->setText(u);
  clustered_text out;
  for (int32_t from = it->first(), to = it->next(); to != icu::BreakIterator::DONE;
       from = to, to = it->next()) {
    icu::UnicodeString piece = u.tempSubStringBetween(from, to);
    std::string bytes;
    out.bytes.push_back(piece.toUTF8String(bytes));
    out.kinds.push_back(word_kind(piece.char32At(0)));
    out.starts.push_back(out.plain.size());
    out.plain += folded(piece, false);
    out.kana += folded(piece, true);
  }
  out.starts.push_back(out.plain.size());
  return out;
}

}  // namespace

name_forms::name_forms(const std::set<std::string, std::less<>>& names) {
  for (const std::string& name : names) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(name);
    std::size_t length = code_points(name);
    if (length < 2 || !has_letter(u)) continue;
    bool kana = length > 2;
    std::u32string f = folded(u, kana);
    auto same = std::find_if(keys_.begin(), keys_.end(),
                             [&](const key& k) { return k.kana == kana && k.folded == f; });
    if (same == keys_.end()) {
      keys_.push_back({f, kana, {name}});
    } else {
      same->names.push_back(name);
    }
  }
}

std::vector<name_forms::mismatch> name_forms::find(std::string_view text) const {
  std::vector<mismatch> found;
  if (keys_.empty()) return found;
  clustered_text t = cluster(text);
  auto cluster_at = [&](std::size_t offset) -> std::ptrdiff_t {  // -1 if inside a cluster
    auto at = std::lower_bound(t.starts.begin(), t.starts.end(), offset);
    return at != t.starts.end() && *at == offset ? at - t.starts.begin() : -1;
  };
  std::size_t clusters = t.bytes.size();
  for (const key& k : keys_) {
    const std::u32string& hay = k.kana ? t.kana : t.plain;
    for (std::size_t at = hay.find(k.folded); at != std::u32string::npos;
         at = hay.find(k.folded, at + 1)) {
      std::ptrdiff_t first = cluster_at(at), end = cluster_at(at + k.folded.size());
      if (first < 0 || end < 0) continue;
      std::size_t a = first, b = end;
      if (a > 0 && (t.kinds[a - 1] & t.kinds[a]) != 0) continue;
      if (b < clusters && (t.kinds[b] & t.kinds[b - 1]) != 0) continue;
      std::string written;
      for (std::size_t i = a; i < b; ++i) written += t.bytes[i];
      if (std::find(k.names.begin(), k.names.end(), written) == k.names.end()) {
        found.push_back({written, k.names.front()});
      }
    }
  }
  return found;
}

}  // namespace kataribe::tools
