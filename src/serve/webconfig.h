// The exporter's TLS and passwords, read from the web-config file of
// Prometheus' own exporters, so an admin writes one format for all of them
// and `promtool check web-config` checks it. Of that format, TLS with a
// certificate and key and basic-auth users with bcrypt hashes are
// supported; any other field refuses the file, since ignoring it would drop
// a check the admin asked for without a word.
#ifndef DRELMAR_SERVE_WEBCONFIG_H_
#define DRELMAR_SERVE_WEBCONFIG_H_

#include <gnutls/gnutls.h>

#include <map>
#include <memory>
#include <string>

namespace drelmar {

// A certificate chain and its key, ready for TLS handshakes. A connection
// holds on to the one it started with, so a reload never pulls it away
// from under a handshake.
class TlsCertificate {
 public:
  // Throws std::runtime_error saying why the PEM texts cannot be used.
  TlsCertificate(const std::string& cert_pem, const std::string& key_pem);
  ~TlsCertificate();
  TlsCertificate(const TlsCertificate&) = delete;
  TlsCertificate& operator=(const TlsCertificate&) = delete;

  gnutls_certificate_credentials_t credentials() const { return credentials_; }

 private:
  gnutls_certificate_credentials_t credentials_ = nullptr;
};

struct WebConfig {
  // Both empty without TLS. The PEM texts of tls_server_config's cert_file
  // and key_file; a relative path is taken from the config file's folder.
  std::string cert_pem;
  std::string key_pem;
  std::shared_ptr<const TlsCertificate> certificate;  // made from the two
  // basic_auth_users: each user's bcrypt hash. Empty: no passwords.
  std::map<std::string, std::string> users;

  bool tls() const { return certificate != nullptr; }
};

// Reads the web config at `path` and the files it names. Throws
// std::runtime_error with one line saying what is wrong with it (the path
// is the caller's to add): a file that cannot
// be read, text that is no YAML of this form, an unsupported field, a hash
// that is no bcrypt hash, a certificate or key that cannot be used.
WebConfig LoadWebConfig(const std::string& path);

}  // namespace drelmar

#endif  // DRELMAR_SERVE_WEBCONFIG_H_
