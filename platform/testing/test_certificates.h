// Certificates made at test time for loopback TLS fakes: a CA of the test's own and the
// leaf certificates it signs for 127.0.0.1, as PEM texts. Nothing here is meant for a
// running service.
#pragma once

#include <string>

namespace platform::fakes {

struct TlsIdentity {
  std::string cert_pem;  // the leaf, for "127.0.0.1" and "localhost"
  std::string key_pem;
};

class TestCa {
 public:
  // A fresh P-256 CA named `name`, valid for a day.
  explicit TestCa(const std::string& name = "core test ca");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& cert_pem() const { return cert_pem_; }
  // A server identity for loopback signed by this CA.
  TlsIdentity IssueLoopback() const;
  // Writes the CA certificate to `path` (a bundle a client may trust).
  void WriteBundle(const std::string& path) const;

 private:
  struct Keys;
  Keys* keys_;
  std::string cert_pem_;
};

}  // namespace platform::fakes
