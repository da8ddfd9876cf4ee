#include "serve/passwordcheck.h"

#include <crypt.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <cctype>
#include <memory>
#include <stdexcept>

#include "platform/random.h"

namespace drelmar {

namespace {

// Enough for every user and client of one exporter; a flood of distinct
// passes, which only people with passwords can make, starts the memory
// afresh rather than growing it.
constexpr std::size_t kMaxRemembered = 4096;

// Equal texts, compared in a time that does not depend on where they differ.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

}  // namespace

bool ParseBasicAuthorization(std::string_view header, std::string* user, std::string* password) {
  // The scheme's name is in any case, and spaces may follow it.
  constexpr std::string_view kScheme = "basic ";
  if (header.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != kScheme[i]) return false;
  }
  std::string_view encoded = header.substr(kScheme.size());
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  if (encoded.empty()) return false;
  const gnutls_datum_t text{reinterpret_cast<unsigned char*>(const_cast<char*>(encoded.data())),
                            static_cast<unsigned>(encoded.size())};
  gnutls_datum_t decoded{};
  if (gnutls_base64_decode2(&text, &decoded) < 0) return false;
  const std::string_view both(reinterpret_cast<const char*>(decoded.data), decoded.size);
  const auto colon = both.find(':');
  const bool usable = colon != std::string_view::npos && both.find('\0') == std::string_view::npos;
  if (usable) {
    user->assign(both.substr(0, colon));
    password->assign(both.substr(colon + 1));
  }
  gnutls_memset(decoded.data, 0, decoded.size);
  gnutls_free(decoded.data);
  return usable;
}

PasswordCheck::PasswordCheck(std::map<std::string, std::string> users) : users_(std::move(users)) {
  if (!FillRandom(key_)) {
    throw std::runtime_error("cannot make a key for remembering passwords");
  }
  // The setting part ("$2y$10$" and the salt) of a listed hash: an unknown
  // user costs what a known one does.
  if (!users_.empty()) unknown_user_setting_ = users_.begin()->second.substr(0, 29);
}

void PasswordCheck::KeepPassesOf(const PasswordCheck& earlier) {
  const std::scoped_lock lock(mutex_, earlier.mutex_);
  key_ = earlier.key_;
  passed_ = earlier.passed_;
}

PasswordCheck::Mac PasswordCheck::MacOf(std::string_view user, std::string_view password) const {
  // The hash is part of what is signed, so a user given a new password in a
  // reloaded file is checked afresh.
  const auto found = users_.find(std::string(user));
  std::string message(user);
  message += '\0';
  message += found == users_.end() ? "" : found->second;
  message += '\0';
  message += password;
  Mac mac{};
  gnutls_hmac_fast(GNUTLS_MAC_SHA256, key_.data(), key_.size(), message.data(), message.size(),
                   mac.data());
  return mac;
}

bool PasswordCheck::Remembered(std::string_view user, std::string_view password) const {
  if (users_.find(std::string(user)) == users_.end()) return false;
  const Mac mac = MacOf(user, password);
  const std::lock_guard<std::mutex> lock(mutex_);
  return passed_.count(mac) != 0;
}

bool PasswordCheck::Check(std::string_view user, std::string_view password) const {
  const auto found = users_.find(std::string(user));
  const std::string& setting = found == users_.end() ? unknown_user_setting_ : found->second;
  if (setting.empty()) return false;
  auto data = std::make_unique<crypt_data>();
  const std::string phrase(password);
  const char* hashed = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(*data));
  const bool passed = found != users_.end() && hashed != nullptr && SameText(hashed, found->second);
  if (passed) {
    const Mac mac = MacOf(user, password);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (passed_.size() >= kMaxRemembered) passed_.clear();
    passed_.insert(mac);
  }
  return passed;
}

}  // namespace drelmar
