#include "serve/webconfig.h"

#include <crypt.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/files.h"

namespace drelmar {

namespace {

[[noreturn]] void Refuse(const std::string& why) {
  throw std::runtime_error(why);
}

// A web config, key or certificate file is a few kilobytes; a larger one is
// a mistake.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

// The text of the file at `path`, read without waiting on it: a named pipe
// or a device there must not hold up the start or a reload, which run where
// SIGTERM waits.
std::string ReadSmallFile(const std::string& path, const std::string& name) {
  try {
    const std::vector<std::uint8_t> bytes = ReadRegularFile(path, kMaxFileBytes);
    return {bytes.begin(), bytes.end()};
  } catch (const EInOutError& e) {
    Refuse("cannot read " + name + ": " + e.what());
  }
}

// What a node that should have been something else is, for a refusal.
const char* KindOf(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence:
      return "a list";
    case YAML::NodeType::Scalar:
      return "a text";
    case YAML::NodeType::Map:
      return "a map";
    default:
      return "empty";
  }
}

// What the file says at `node`, a map whose keys must all be `known`;
// `where` is empty for the top level.
void OnlyFields(const YAML::Node& node, const std::string& where,
                std::initializer_list<const char*> known) {
  if (!node.IsMap()) {
    Refuse((where.empty() ? std::string("the top level") : where) + " is " + KindOf(node) +
           ", not a map of fields");
  }
  for (const auto& field : node) {
    const std::string name = field.first.as<std::string>();
    bool supported = false;
    for (const char* k : known) supported = supported || name == k;
    if (!supported) {
      Refuse("the field " + (where.empty() ? "" : where + ".") + name +
             " is not supported by drelmar-query (supported: tls_server_config.cert_file, "
             "tls_server_config.key_file, basic_auth_users)");
    }
  }
}

std::string Text(const YAML::Node& node, const std::string& where) {
  if (!node.IsScalar()) Refuse(where + " is not a text");
  return node.as<std::string>();
}

// Whether `hash` is a bcrypt hash libxcrypt can check.
bool IsBcryptHash(const std::string& hash) {
  const bool prefix =
      hash.rfind("$2a$", 0) == 0 || hash.rfind("$2b$", 0) == 0 || hash.rfind("$2y$", 0) == 0;
  return prefix && hash.size() == 60 && crypt_checksalt(hash.c_str()) == CRYPT_SALT_OK;
}

}  // namespace

TlsCertificate::TlsCertificate(const std::string& cert_pem, const std::string& key_pem) {
  if (gnutls_certificate_allocate_credentials(&credentials_) != GNUTLS_E_SUCCESS) {
    Refuse("cannot set up TLS");
  }
  const gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(cert_pem.data())),
                            static_cast<unsigned>(cert_pem.size())};
  const gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(key_pem.data())),
                           static_cast<unsigned>(key_pem.size())};
  const int added = gnutls_certificate_set_x509_key_mem2(credentials_, &cert, &key,
                                                         GNUTLS_X509_FMT_PEM, nullptr, 0);
  if (added < 0) {
    gnutls_certificate_free_credentials(credentials_);
    // GnuTLS ends its reasons with a full stop; ours go inside a sentence.
    std::string reason = gnutls_strerror(added);
    if (reason.ends_with('.')) reason.pop_back();
    Refuse("cannot use the certificate and key: " + reason);
  }
}

TlsCertificate::~TlsCertificate() {
  gnutls_certificate_free_credentials(credentials_);
}

WebConfig LoadWebConfig(const std::string& path) {
  const std::string text = ReadSmallFile(path, "it");
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    Refuse("no YAML: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
  WebConfig config;
  if (root.IsNull()) return config;  // an empty file: plain HTTP, no passwords
  try {
    OnlyFields(root, "", {"tls_server_config", "basic_auth_users"});
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (const YAML::Node tls = root["tls_server_config"]; tls && !tls.IsNull()) {
      OnlyFields(tls, "tls_server_config", {"cert_file", "key_file"});
      const YAML::Node cert = tls["cert_file"];
      const YAML::Node key = tls["key_file"];
      if (!cert || !key) {
        Refuse(std::string("tls_server_config needs both cert_file and key_file"));
      }
      const std::filesystem::path cert_path = folder / Text(cert, "tls_server_config.cert_file");
      const std::filesystem::path key_path = folder / Text(key, "tls_server_config.key_file");
      config.cert_pem = ReadSmallFile(cert_path.string(), "the certificate " + cert_path.string());
      config.key_pem = ReadSmallFile(key_path.string(), "the key " + key_path.string());
      config.certificate = std::make_shared<const TlsCertificate>(config.cert_pem, config.key_pem);
    }
    if (const YAML::Node users = root["basic_auth_users"]; users && !users.IsNull()) {
      if (!users.IsMap()) Refuse("basic_auth_users is not a map of users to bcrypt hashes");
      for (const auto& user : users) {
        const std::string name = user.first.as<std::string>();
        if (name.empty() || name.find(':') != std::string::npos) {
          Refuse("basic_auth_users: '" + name + "' cannot be a user name (empty, or with ':')");
        }
        const std::string hash = Text(user.second, "basic_auth_users." + name);
        if (!IsBcryptHash(hash)) {
          Refuse("basic_auth_users." + name + " is no bcrypt hash ($2y$, $2b$ or $2a$)");
        }
        // Which of two entries would count is a guess; refused, as
        // Prometheus' own check refuses it.
        if (!config.users.emplace(name, hash).second) {
          Refuse("basic_auth_users lists " + name + " twice");
        }
      }
    }
  } catch (const YAML::Exception& e) {
    Refuse("line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
  return config;
}

}  // namespace drelmar
