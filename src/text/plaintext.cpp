#include "text/plaintext.h"

#include "text/colourcodes.h"
#include "text/playerlist.h"
#include "text/utf8.h"
#include "text/windows1251.h"

namespace drelmar {

std::string PlainText(std::string_view coded) {
  // Read as the list draws it: a tag, which leaves a gap there, is one space
  // between two words here, never at an end and never a second one.
  class Reader final : public ColourTextReader {
   public:
    void Colour(TColour) override {}
    void Character(char c) override {
      if (gap_ && !text.empty() && text.back() != ' ' && c != ' ') text += ' ';
      gap_ = false;
      text += c;
    }
    void Gap() override { gap_ = true; }
    std::string text;

   private:
    bool gap_ = false;
  } reader;
  ReadColourText(coded, reader);
  return Windows1251ToUtf8(reader.text);
}

std::u32string FoldCase(std::string_view text) {
  std::u32string folded;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = NextCharacter(text, &i);
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
        (c >= 0x410 && c <= 0x42F)) {
      c += 0x20;  // Latin, Latin-1 and the basic Cyrillic capitals, А to Я
    } else if (c >= 0x400 && c <= 0x40F) {
      c += 0x50;  // Ё, Ђ, Ѓ, Є, Ѕ, І, Ї, Ј, Љ, Њ, Ћ, Ќ, Ў, Џ
    } else if (c >= 0x460 && c <= 0x4BF && c % 2 == 0) {
      c += 1;  // the paired letters, Ґ among them
    }
    folded += c;
  }
  return folded;
}

std::vector<std::string> MatchingPlayers(std::string_view players, std::string_view wanted) {
  const std::u32string needle = FoldCase(wanted);
  std::vector<std::string> matching;
  for (std::string_view line : SplitPlayerList(players)) {
    if (FoldCase(PlainText(line)).find(needle) != std::u32string::npos) {
      matching.emplace_back(line);
    }
  }
  return matching;
}

bool IsPlayer(std::string_view name, std::string_view person) {
  return PlayerKey(name) == PersonKey(person);
}

std::u32string PlayerKey(std::string_view name) {
  return PersonKey(PlainText(name));
}

std::u32string PersonKey(std::string_view person) {
  return FoldCase(Trimmed(person));
}

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string_view TrimmedWhiteSpace(std::string_view text) {
  std::size_t first = text.size(), end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (IsWhiteSpace(NextCharacter(text, &at))) continue;
    if (first == text.size()) first = start;
    end = at;
  }
  return first < end ? text.substr(first, end - first) : std::string_view{};
}

std::vector<std::string_view> TypedLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

std::string JoinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\n") + lines[i];
  return text;
}

std::u32string SortKey(std::string_view coded) {
  std::u32string key;
  for (const char32_t c : FoldCase(PlainText(coded))) {
    // Every character takes two places, so ё can stand between е and ж;
    // Unicode has the rest of the small Cyrillic letters in alphabet order.
    constexpr char32_t kSmallIe = U'е', kSmallIo = U'ё';
    key += c == kSmallIo ? 2 * kSmallIe + 1 : 2 * c;
  }
  return key;
}

}  // namespace drelmar
