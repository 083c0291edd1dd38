// Stand-ins for the collaborators left unset (the start order sets departments, roles and
// system variables from their logic, catalogs from their store, per-asset records from the
// record query and record data from the record reads of the store tier): each read fails
// with 501 naming what is missing, so a cache or caller gets a clear error instead of an
// empty answer.
#pragma once

#include "core/acquisition/logic.h"

namespace acquisition::logic {

// Gives every collaborator still null its stand-in; those set stay as they are.
void FillUnavailable(Collaborators& collaborators);

}  // namespace acquisition::logic
