// The online import through its route: an administrator's only, and no address of this
// machine or of a private network is fetched, on the first request or a redirect, unless
// the settings allow its host; a refused address gets no request at all.
#include <gtest/gtest.h>

#include <atomic>

#include "core/app/access_test_support.h"
#include "core/dashboard/package/fetch_settings.h"
#include "lib/http_client/test_server.h"

namespace app::access_test {
namespace {

class OnlineImport : public ServiceFixture {
 protected:
  void SetUp() override {
    g_.settings->dashboard->online_import.allowed_hosts = {"LocalHost"};
    ServiceFixture::SetUp();
  }
  http_test::Reply Import(const std::string& token, const std::string& url) {
    return Fetch("POST", "/core/dashboard/onlineImport", token, R"({"url":")" + url + R"("})");
  }
};

TEST_F(OnlineImport, OnlyAnAdministratorFetchesAndOnlyPublicOrAllowedHosts) {
  std::atomic<int> requests{0};
  std::string port;
  http_client_test::LoopbackServer server([&](const auto& request, http_client_test::Exchange& x) {
    ++requests;
    if (std::string(request.target()) == "/to-loopback") {
      return x.Answer(302, "", "Location: http://127.0.0.1:" + port + "/pkg.zip\r\n");
    }
    x.Answer(200, "not a package");
  });
  port = std::to_string(server.port());
  const std::string root = g_.Token(kProject, "root");

  EXPECT_EQ(Import(g_.Token(kProject, "alice"), "http://localhost:" + port + "/pkg.zip").status, 401);
  EXPECT_EQ(requests.load(), 0) << "an ordinary user fetches nothing";

  for (const std::string& url : {"http://127.0.0.1:" + port + "/pkg.zip", "http://[::1]:" + port + "/pkg.zip",
                                 std::string("http://10.1.2.3/pkg.zip"), std::string("http://169.254.169.254/latest"),
                                 std::string("http://192.168.0.10/pkg.zip"), "http://127.0.0.2:" + port + "/pkg.zip"}) {
    const auto r = Import(root, url);
    EXPECT_EQ(r.status, 400) << url << ": " << r.body;
    EXPECT_NE(r.body.find("120050005"), std::string::npos) << url << ": " << r.body;
  }
  EXPECT_EQ(requests.load(), 0) << "a refused address gets no request";

  // The allowed host is fetched; its redirect to a loopback address that is not allowed
  // by its own name is refused after the one request.
  const auto allowed = Import(root, "http://localhost:" + port + "/pkg.zip");
  EXPECT_EQ(requests.load(), 1) << allowed.body;
  EXPECT_EQ(allowed.body.find("120050005"), std::string::npos) << "fetched, then found no package: " << allowed.body;
  const auto redirected = Import(root, "http://localhost:" + port + "/to-loopback");
  EXPECT_NE(redirected.body.find("120050005"), std::string::npos) << redirected.body;
  EXPECT_EQ(requests.load(), 2);
  server.Release();
}

}  // namespace
}  // namespace app::access_test
