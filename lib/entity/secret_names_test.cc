// The one rule that tells a credential by its name, for sealing, masking and refusing a
// name in a query.
#include <gtest/gtest.h>

#include "lib/entity/credential.h"

namespace entity {
namespace {

TEST(SecretNames, ListedOrEndingInASecretWordInAnyCaseForm) {
  const struct {
    const char* name;
    bool secret;
  } cases[] = {
      // Each secret word, whole and at the end of a name, in camelCase, "_" and "-" forms.
      {"password", true}, {"smtpPassword", true}, {"SMTP_PASSWORD", true}, {"db-password", true},
      {"passwd", true}, {"pwd", true}, {"Pwd", true}, {"secret", true}, {"ClientSecret", true},
      {"accessKeySecret", true}, {"appsecret", true}, {"token", true}, {"apiToken", true}, {"refresh_token", true},
      {"secretKey", true}, {"SECRET_KEY", true}, {"privateKey", true}, {"private-key", true}, {"apiKey", true},
      {"API_KEY", true}, {"credential", true}, {"dbCredential", true},
      // Listed whole.
      {"sk", true}, {"SK", true}, {"oldPwdList", true},
      // A bare key and other "...key" names, and secret words not at the end.
      {"key", false}, {"accessKeyId", false}, {"publicKey", false}, {"access_key", false}, {"monkey", false},
      {"passwordLength", false}, {"tokenExpire", false}, {"secretHint", false}, {"skip", false}, {"", false},
      {"_", false}, {"name", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSecretName(c.name), c.secret) << c.name;
}

}  // namespace
}  // namespace entity
