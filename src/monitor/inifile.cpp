#include "monitor/inifile.h"

// Debian's SimpleIni.h keeps the bodies of its templates behind
// SI_IMPLEMENTATION (for its own shared library); upstream's header has them
// open. Defined here, in the one file that includes it, the header is whole
// in either form, and no library is linked. SI_NO_CONVERSION: the texts are
// UTF-8 bytes as they stand, on every system.
#define SI_IMPLEMENTATION
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <algorithm>
#include <new>
#include <utility>

#include "text/utf8.h"

namespace drelmar {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The escapes of one letter, as read and as written.
constexpr std::pair<char, char> kEscapes[] = {
    {'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'},  {'t', '\t'},
    {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'},
};

// The letter of the escape written for `c`, or 0 for none: ? and ' are
// only read, and written as they are.
char EscapeLetter(char c) {
  for (const auto& [letter, meant] : kEscapes) {
    if (meant == c && letter != '?' && letter != '\'') return letter;
  }
  return 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int OctalDigit(char c) {
  return c >= '0' && c <= '7' ? c - '0' : -1;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// One text of a value as it is read. Escapes stand for UTF-16 code units
// (\x41, \101, \xd83d\xde00), which become UTF-8 here: a high surrogate
// waits for the low one that may follow, and either half alone is "?", as
// Qt made of it. Spaces and tabs at the end of the text are dropped, but
// only those after the last escape or quote, and none in a text with quotes.
class TextBeingRead {
 public:
  void Bytes(std::string_view bytes) {
    Settle();
    text_ += bytes;
  }
  void Unit(char16_t unit) {
    if (high_ != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        AppendUtf8(text_, 0x10000 + ((char32_t{high_} - 0xD800) << 10) + (unit - 0xDC00));
        high_ = 0;
        return;
      }
      Settle();
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      text_ += '?';
    } else {
      AppendUtf8(text_, unit);
    }
  }
  // What is in the text so far keeps its spaces.
  void KeepSpaces() { kept_ = text_.size(); }
  void Quoted() { quoted_ = true; }
  std::string Take() {
    Settle();
    if (!quoted_) {
      while (text_.size() > kept_ && IsBlank(text_.back())) text_.pop_back();
    }
    std::string taken = std::move(text_);
    *this = {};
    return taken;
  }

 private:
  void Settle() {
    if (high_ == 0) return;
    text_ += '?';
    high_ = 0;
  }

  std::string text_;
  char16_t high_ = 0;
  std::size_t kept_ = 0;
  bool quoted_ = false;
};

// The code unit of the escape that starts at text[at], just past its
// backslash and letter `letter`, moving `at` past its digits; nothing for
// an escape that stands for nothing.
std::optional<char16_t> EscapedUnit(char letter, std::string_view text, std::size_t& at) {
  for (const auto& [written, meant] : kEscapes) {
    if (letter == written) return static_cast<char16_t>(meant);
  }
  // The digits run on as far as they go; the unit keeps the last 16 bits.
  if (letter == 'x') {
    if (at >= text.size() || HexDigit(text[at]) < 0) return std::nullopt;
    char16_t unit = 0;
    for (; at < text.size() && HexDigit(text[at]) >= 0; ++at) {
      unit = static_cast<char16_t>(unit << 4 | HexDigit(text[at]));
    }
    return unit;
  }
  if (OctalDigit(letter) >= 0) {
    auto unit = static_cast<char16_t>(OctalDigit(letter));
    for (; at < text.size() && OctalDigit(text[at]) >= 0; ++at) {
      unit = static_cast<char16_t>(unit << 3 | OctalDigit(text[at]));
    }
    return unit;
  }
  return std::nullopt;
}

}  // namespace

IniValue ReadIniValue(std::string_view text) {
  IniValue value;
  TextBeingRead item;
  bool in_quotes = false;
  bool plain_yet = false;
  std::size_t at = 0;
  auto skip_blanks = [&] {
    while (at < text.size() && IsBlank(text[at])) ++at;
  };
  skip_blanks();
  while (at < text.size()) {
    const char c = text[at];
    if (c == '\\') {
      ++at;
      // A backslash at the end stands for nothing, and keeps the spaces
      // before it.
      if (at < text.size()) {
        const char letter = text[at++];
        if (const std::optional<char16_t> unit = EscapedUnit(letter, text, at)) item.Unit(*unit);
      }
      item.KeepSpaces();
    } else if (c == '"') {
      ++at;
      item.Quoted();
      in_quotes = !in_quotes;
      if (!in_quotes) {
        skip_blanks();
        item.KeepSpaces();
      }
    } else if (c == ',' && !in_quotes) {
      value.items.push_back(item.Take());
      value.list = true;
      ++at;
      skip_blanks();
    } else if (c == ';' && !in_quotes) {
      break;  // a comment to the end of the line
    } else {
      std::size_t end = at + 1;
      while (end < text.size() && text[end] != '\\' && text[end] != '"' && text[end] != ',' &&
             text[end] != ';') {
        ++end;
      }
      std::string_view bytes = text.substr(at, end - at);
      // Qt took a U+FEFF that begins the value's first plain bytes for a
      // byte order mark, and dropped it.
      if (!plain_yet && bytes.starts_with(kByteOrderMark)) {
        bytes.remove_prefix(kByteOrderMark.size());
      }
      plain_yet = true;
      item.Bytes(bytes);
      at = end;
    }
  }
  value.items.push_back(item.Take());
  for (std::string& item_text : value.items) {
    if (item_text.starts_with("@@")) {
      item_text.erase(0, 1);
    } else if (item_text.starts_with('@')) {
      value.foreign = true;
    }
  }
  if (value.foreign) value.items.clear();
  return value;
}

std::string IniText(std::string_view text) {
  std::string written;
  written.reserve(text.size() + 2);
  // A text of its own that begins with @ must not read as a type.
  if (text.starts_with('@')) written += '@';
  bool quoted = false;
  // After an escape of digits, a digit that follows is escaped too, so
  // that the reader does not take it as one more of the escape's.
  bool digits_open = false;
  auto append_hex = [&](unsigned char byte) {
    constexpr char kDigits[] = "0123456789abcdef";
    written += "\\x";
    if (byte >= 0x10) written += kDigits[byte >> 4];
    written += kDigits[byte & 0xF];
  };
  bool plain_yet = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == ';' || c == ',' || c == '=') quoted = true;
    if (digits_open && HexDigit(c) >= 0) {
      append_hex(static_cast<unsigned char>(c));
      continue;
    }
    digits_open = false;
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\0') {
      written += "\\0";
      digits_open = true;
    } else if (const char letter = EscapeLetter(c)) {
      written += '\\';
      written += letter;
    } else if (byte < 0x20) {
      append_hex(byte);
      digits_open = true;
    } else if (!plain_yet && text.substr(at).starts_with(kByteOrderMark)) {
      // Read plain, it would be dropped (and Qt dropped it unwritten).
      written += "\\xfeff";
      digits_open = true;
      at += kByteOrderMark.size() - 1;
    } else {
      written += c;
      plain_yet = true;
    }
  }
  if (quoted || (!written.empty() && (written.front() == ' ' || written.back() == ' '))) {
    written.insert(written.begin(), '"');
    written += '"';
  }
  return written;
}

std::string IniList(const std::vector<std::string>& items) {
  std::string written;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) written += ", ";
    written += IniText(items[i]);
  }
  return written;
}

struct IniDocument::Ini {
  // Keys and groups told apart by case, one value a key, no multi-line
  // values: the file as Qt reads it on Linux.
  CSimpleIniCaseA ini{true, false, false};
};

IniDocument::IniDocument(std::string_view text) : ini_(std::make_unique<Ini>()) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  // SimpleIni keeps a comment at the very top apart, where it can be neither
  // read nor written back but by its own writer; begun with an empty line,
  // the text gives it to the entry it stands before, as every other comment.
  std::string data = "\n";
  data.reserve(text.size() + 1);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    const std::string_view line = text.substr(start, end - start);
    // SimpleIni's texts end at a NUL, which would lose the rest of the file.
    for (const char c : line) {
      if (c == '\0') {
        data += "\\0";
      } else {
        data += c;
      }
    }
    // A group's header without its "]" Qt ended at the line's end, where
    // SimpleIni would give the keys after it to a group named by the lines
    // that follow.
    if (const std::size_t first = line.find_first_not_of(" \t");
        first != std::string_view::npos && line[first] == '[' &&
        line.find(']') == std::string_view::npos) {
      data += ']';
    }
    if (end < text.size()) data += text[end];
    start = end + 1;
  }
  if (ini_->ini.LoadData(data) < 0) throw std::bad_alloc();
}

IniDocument::~IniDocument() = default;

std::optional<std::string> IniDocument::Value(const char* group, const char* key) const {
  const char* value = ini_->ini.GetValue(group, key, nullptr);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void IniDocument::SetValue(const char* group, const char* key, const std::string& text) {
  if (ini_->ini.SetValue(group, key, text.c_str()) < 0) throw std::bad_alloc();
}

std::string IniDocument::Text() const {
  using Names = CSimpleIniCaseA::TNamesDepend;
  using Order = CSimpleIniCaseA::Entry::LoadOrder;
  auto append_comment = [](std::string& text, const char* comment) {
    if (comment == nullptr) return;
    text += comment;
    text += '\n';
  };
  Names groups;
  ini_->ini.GetAllSections(groups);
  groups.sort(Order());
  // The keys before any group have no header, so they come first.
  const auto nameless = std::find_if(groups.begin(), groups.end(),
                                     [](const auto& group) { return *group.pItem == '\0'; });
  if (nameless != groups.end()) groups.splice(groups.begin(), groups, nameless);
  std::string text;
  // The comment of a nameless group with no keys ("[]"), which has no line
  // of its own to stand before: it goes to the group after it, where it is
  // read again.
  const char* carried = nullptr;
  for (const auto& group : groups) {
    Names keys;
    ini_->ini.GetAllKeys(group.pItem, keys);
    keys.sort(Order());
    if (*group.pItem == '\0' && keys.empty()) {
      carried = group.pComment;
      continue;
    }
    if (!text.empty()) text += '\n';
    append_comment(text, std::exchange(carried, nullptr));
    append_comment(text, group.pComment);
    if (*group.pItem != '\0') {
      text += '[';
      text += group.pItem;
      text += "]\n";
    }
    for (const auto& key : keys) {
      append_comment(text, key.pComment);
      text += key.pItem;
      text += '=';
      text += ini_->ini.GetValue(group.pItem, key.pItem, "");
      text += '\n';
    }
  }
  append_comment(text, carried);
  // A key of the file that began with a U+FEFF after its byte order mark
  // must not begin it now, where it would be read as the mark.
  if (text.starts_with(kByteOrderMark)) text.insert(text.begin(), '\n');
  return text;
}

}  // namespace drelmar
