// The six operations of OAuth client applications on the logic kit: the name check of the
// writes, two drawn credentials on a creation (where the document has none) and on every
// replace, a change of an id no application has refused.
#pragma once

#include <memory>

#include "core/oauth_app/logic.h"
#include "core/oauth_app/store.h"

namespace oauth_app::logic {

// Get answers {} for an id no application has, and is the one answer that carries the
// client secret.
class OauthApp : public Records {
 public:
  explicit OauthApp(std::shared_ptr<const store::OauthApp> store);
};

}  // namespace oauth_app::logic
