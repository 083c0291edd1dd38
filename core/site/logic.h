// Sites as other parts of the service use them (the backup): the six operations of the
// portal sites of a project.
#pragma once

#include "core/kit/record_logic.h"

namespace site::logic {

using Page = kit::RecordPage;

// The six operations of the logic kit, with what sites make of them: Update changes the
// columns the document gives a value (an unknown id changes nothing); Replace writes the
// whole site, keeping its creation time (an unknown id is ErrNotFound); Get answers {} for an
// id no site has; Query turns the relation keys of the filter ("dashboardId", "themeId",
// "theme.<field>", ...) at its four places into conditions and projections of the related
// records; Delete removes the site with its dashboards, their model links and favourites
// (an unknown id is ErrNotFound).
// Codes: errors::codes::kBlankName and errors::codes::kNameTaken (a creation's name, a name a
// change gives), errors::codes::kNotFound (Replace and Delete of an unknown id),
// errors::codes::kWriteFailed (a delete that failed; nothing changes); Query's related reads
// frame::codes::kSitesUnread (the dashboards) and codes::kThemesUnread.
class Sites : public kit::RecordLogic {
 public:
  using RecordLogic::RecordLogic;
};

}  // namespace site::logic
