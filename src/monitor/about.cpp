#include "monitor/about.h"

#include <cstdint>
#include <string_view>

#include "text/windows1251.h"
#include "utils/utils.h"

namespace drelmar {

namespace {

// The credit line in Windows-1251, each byte plus kCreditOffset.
constexpr std::uint8_t kCreditOffset = 0x2D;
constexpr char kStoredCredit[] =
    "\xFE\x11\x12\x18\x0D\x1A\x1B\x4D\x17\x1B\x19\x0D\x1A\x11\x1B\x16\x4D\x71\x9F\x92\x99\x9A\x8E"
    "\x9F\x4D\x7A\x9C\x9B\x96\xA1\x9C\x9F";

}  // namespace

std::string CreditLine() {
  return Windows1251ToUtf8(
      UnscrambleText(std::string_view(kStoredCredit, sizeof(kStoredCredit) - 1), kCreditOffset));
}

}  // namespace drelmar
