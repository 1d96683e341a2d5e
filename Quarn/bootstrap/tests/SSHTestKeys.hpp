// Keys and certificates made by ssh-keygen in a per-test directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quarn::test_support {

class SSHKeyDirectory {
 public:
  SSHKeyDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarn-ssh-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~SSHKeyDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  SSHKeyDirectory(const SSHKeyDirectory&) = delete;
  SSHKeyDirectory& operator=(const SSHKeyDirectory&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }

  /// Makes a key pair NAME and NAME.pub of the given ssh-keygen type ("ed25519", "ecdsa", "rsa").
  void makeKey(const std::string& name, const std::string& type) const {
    std::string bits = type == "rsa" ? " -b 2048" : "";
    run("ssh-keygen -q -t " + type + bits + " -N '' -C test -f '" + file(name) + "'");
  }

  /// Signs KEY.pub with CA into CERTNAME-cert.pub; `options` go to ssh-keygen as they stand.
  std::string certify(const std::string& ca, const std::string& key, const std::string& certName,
                      const std::string& options) const {
    std::filesystem::copy_file(file(key + ".pub"), file(certName + ".pub"),
                               std::filesystem::copy_options::overwrite_existing);
    run("ssh-keygen -q -s '" + file(ca) + "' " + options + " '" + file(certName + ".pub") + "'");
    return read(certName + "-cert.pub");
  }

  [[nodiscard]] std::string read(const std::string& name) const {
    std::ifstream in(file(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  /// The "SHA256:..." fingerprint that ssh-keygen reports for NAME.
  [[nodiscard]] std::string fingerprint(const std::string& name) const {
    std::string out = file("fingerprint.txt");
    run("ssh-keygen -l -E sha256 -f '" + file(name) + "' > '" + out + "'");
    std::istringstream line(read("fingerprint.txt"));
    std::string bits, fp;
    line >> bits >> fp;
    return fp;
  }

  static void run(const std::string& command) {
    int rc = std::system(command.c_str());
    if (rc != 0) throw std::runtime_error("command failed: " + command);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace quarn::test_support
