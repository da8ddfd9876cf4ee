// The settings file's text: an INI file of groups, keys and values, each
// value in the syntax the monitor has always written (Qt's INI format),
// read and written here from bytes the caller reads and writes itself. A value is a text or a list
// of texts:
//
//   friends=Иван, Petya                   two texts, ", " between them
//   friends="Smith, John"                 one text: quotes keep , ; = and spaces
//   arguments=-connect, %a, "a \"b\""     \" \\ \t \n … and \x1f escapes
//   program=/opt/Drelmar Game/drelmar     spaces inside need no quotes
//   refresh=30 ; a comment                ; outside quotes ends the value
//   friends=@@Ivan                        the text "@Ivan": @ is doubled
//
// A text that begins with one @ is one of Qt's own types (@Variant(…),
// @ByteArray(…), @Invalid()…), which the monitor never wrote and does not
// read. The groups and keys are SimpleIni's, which keeps what
// the monitor does not know, comments included, in its place.
#ifndef DRELMAR_MONITOR_INIFILE_H_
#define DRELMAR_MONITOR_INIFILE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drelmar {

// A value as its text reads.
struct IniValue {
  // The texts, UTF-8: one for a plain value, two or more for a list. The
  // bytes of the file are kept as they are; escapes give UTF-8, and an
  // escaped half of a surrogate pair without its other half gives "?".
  std::vector<std::string> items;
  // Written as a list (with a comma outside quotes): read as one text it
  // is empty.
  bool list = false;
  // An item begins with one @: a type the monitor does not read. The items
  // are then none, and nothing of the value is parsed beyond its texts.
  bool foreign = false;
};

// What `text` (a value as written after its key's "=", without the spaces
// around it) holds, as Qt read it. Never fails: what does not parse reads
// as the syntax reads it (an unknown escape stands for nothing, a quote
// left open runs to the end of the line). A U+FEFF that begins the value's first plain
// bytes is dropped, as Qt dropped it; bytes that are no UTF-8 (such as the
// rest of a letter whose first byte a backslash took) stay as they are,
// where Qt read U+FFFD. Linear in the length of `text`, with no recursion,
// however deeply a foreign value nests.
IniValue ReadIniValue(std::string_view text);

// `text` (UTF-8) written as one value that ReadIniValue reads back as
// exactly `text`, byte for byte as Qt writes it, but for two characters Qt
// did not keep: a NUL is the escape \0 in place of Qt's @String(…), which
// the monitor does not read, and a U+FEFF before the first plain character
// is the escape \xfeff, where Qt dropped it.
std::string IniText(std::string_view text);

// `items` written as one value: none as an empty text, one as IniText of
// it, more as their IniTexts joined by ", ". An empty list and a list of
// one empty text both read back as one empty text.
std::string IniList(const std::vector<std::string>& items);

// The groups ("sections"), keys and value texts of one file, in the order
// the file has them.
class IniDocument {
 public:
  // The document `text` holds. Lines it cannot make sense of (no "=", an
  // empty key) are left out. A key given twice counts with its last value
  // at the place of its first; a group given twice is one. Keys before any
  // group are in the group "". A group's header without its "]" ends at the
  // end of its line. A byte order mark at the start is dropped, and a NUL
  // byte is read as the escape \0, which stands for it in a value.
  explicit IniDocument(std::string_view text);
  ~IniDocument();
  IniDocument(const IniDocument&) = delete;
  IniDocument& operator=(const IniDocument&) = delete;

  // The value text of `key` in `group`, spaces around it left out; nothing
  // when there is no such key. Groups and keys are told apart by case.
  std::optional<std::string> Value(const char* group, const char* key) const;
  // Sets the value text of `key` in `group` (no line break in it): a key
  // that exists keeps its place, a new one goes last in its group, and a
  // new group last in the file.
  void SetValue(const char* group, const char* key, const std::string& text);

  // The file's text: each group's header and its "key=value" lines, one
  // empty line between groups, every line ended by "\n", each comment line
  // the file had before a group or a key before it again.
  std::string Text() const;

 private:
  struct Ini;
  std::unique_ptr<Ini> ini_;
};

}  // namespace drelmar

#endif  // DRELMAR_MONITOR_INIFILE_H_
