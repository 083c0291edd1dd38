/*
 * Offers the message schema and the message status schema to the graph as one backup part named
 * "message".
 */
#include "core/message/backup_part.h"

#include <memory>
#include <vector>

#include "core/frame/backup/part.h"
#include "lib/entity/kinds.h"

namespace message {

void OfferBackupPart(frame::Graph& graph) {
  backup::OfferPart(graph, std::make_shared<backup::KindPart>("message", std::vector<const entity::Schema*>{&entity::MessageSchema(), &entity::MessageStatus()}));
}

}  // namespace message
