// Basic-auth passwords checked against bcrypt hashes, as Prometheus' own
// exporters check them. A bcrypt check costs tens of milliseconds, so it
// runs on a worker thread, and a check that passed is remembered: a
// Prometheus that scrapes every few seconds pays for it once, and wrong
// passwords, which are never remembered, cannot slow its scrapes down. What
// is remembered is a MAC under a key made for this run, never a password.
#ifndef DRELMAR_SERVE_PASSWORDCHECK_H_
#define DRELMAR_SERVE_PASSWORDCHECK_H_

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace drelmar {

// Reads the value of an Authorization header, "Basic " and the base64 of
// "user:password", into `user` and `password`. False, leaving both as they
// were, for another scheme, text that is no base64, or a decoded value with
// a NUL byte or without a ':': a password cut at a NUL must never pass as
// its prefix.
bool ParseBasicAuthorization(std::string_view header, std::string* user, std::string* password);

class PasswordCheck {
 public:
  // `users`: each user's bcrypt hash. With none, no password is asked.
  explicit PasswordCheck(std::map<std::string, std::string> users);

  bool asks() const { return !users_.empty(); }

  // Takes over the passes `earlier` remembers, for a web config read again:
  // a renewed certificate must not send Prometheus back through a queue
  // that wrong passwords may fill. A user whose hash changed is checked
  // afresh all the same, as the hash is part of what is remembered.
  void KeepPassesOf(const PasswordCheck& earlier);

  // Whether `user` passed with `password` before: cheap enough for the
  // HTTP thread.
  bool Remembered(std::string_view user, std::string_view password) const;

  // The whole check, for a worker thread. An unknown user costs a hash as
  // well, so the time taken does not tell which users exist.
  bool Check(std::string_view user, std::string_view password) const;

 private:
  using Mac = std::array<unsigned char, 32>;
  Mac MacOf(std::string_view user, std::string_view password) const;

  std::map<std::string, std::string> users_;
  std::string unknown_user_setting_;  // hashed against for a user not listed
  std::array<unsigned char, 32> key_{};
  mutable std::mutex mutex_;  // guards passed_
  mutable std::set<Mac> passed_;
};

}  // namespace drelmar

#endif  // DRELMAR_SERVE_PASSWORDCHECK_H_
