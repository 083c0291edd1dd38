/*
 * Offers the graph one backup part named "oauthApp", whose schema list holds the OAuth app kind
 * alone.
 */
#include "core/oauth_app/backup_part.h"

#include <memory>
#include <vector>

#include "core/frame/backup/part.h"
#include "lib/entity/kinds.h"

namespace oauth_app {

void OfferBackupPart(frame::Graph& graph) {
  backup::OfferPart(graph, std::make_shared<backup::KindPart>("oauthApp", std::vector<const entity::Schema*>{&entity::OauthAppSchema()}));
}

}  // namespace oauth_app
