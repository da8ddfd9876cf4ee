// Any bytes read as the settings file give settings that, written into the
// same bytes, read back as themselves; a second save changes nothing. No
// input, however deep its @Variant( nesting, takes more than its length.
#include <cstdint>
#include <string>
#include <string_view>

#include "monitor/monitorsettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const drelmar::MonitorSettings settings = drelmar::SettingsFromText(text);
  const std::string saved = drelmar::TextWithSettings(text, settings);
  if (drelmar::SettingsFromText(saved) != settings) __builtin_trap();
  if (drelmar::TextWithSettings(saved, settings) != saved) __builtin_trap();
  return 0;
}
