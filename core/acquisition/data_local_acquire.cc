/*
 * Takes over the collaborators handed in by moving them into the object.
 */
#include "core/acquisition/data_local_acquire.h"

#include <utility>

namespace acquisition::logic {

DataLocalAcquire::DataLocalAcquire(Collaborators collaborators) : x_(std::move(collaborators)) {}

}  // namespace acquisition::logic
