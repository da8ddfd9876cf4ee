// Certificates and password hashes for tests of TLS and basic auth, made
// by the real tools: openssl for a self-signed certificate of 127.0.0.1,
// libxcrypt for bcrypt.
#ifndef DRELMAR_TESTS_SUPPORT_TLS_FILES_H_
#define DRELMAR_TESTS_SUPPORT_TLS_FILES_H_

#include <crypt.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace drelmar::testing {

// Writes NAME.crt and NAME.key into `dir`: a self-signed certificate for
// IP 127.0.0.1 whose subject is CN=`name`. False when openssl (`program`)
// is missing or fails.
inline bool MakeCertificate(const std::string& program, const std::filesystem::path& dir,
                            const std::string& name) {
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) return false;
  const std::string key = (dir / (name + ".key")).string();
  const std::string cert = (dir / (name + ".crt")).string();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);  // its progress dots
    dup2(null, STDERR_FILENO);
    const std::string subject = "/CN=" + name;
    execl(program.c_str(), program.c_str(), "req", "-x509", "-newkey", "ec", "-pkeyopt",
          "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", subject.c_str(),
          "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key.c_str(), "-out", cert.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A bcrypt hash of `password` at `cost`, as htpasswd -B makes them.
inline std::string BcryptHash(const std::string& password, int cost = 10) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2y$", static_cast<unsigned long>(cost), nullptr, 0, setting,
                        sizeof(setting))) {
    return "";
  }
  crypt_data data{};
  const char* hash = crypt_rn(password.c_str(), setting, &data, sizeof(data));
  return hash ? hash : "";
}

}  // namespace drelmar::testing

#endif  // DRELMAR_TESTS_SUPPORT_TLS_FILES_H_
