// The six operations of one collection over its description and store, on the logic kit.
#pragma once

#include <memory>

#include "core/collection/logic.h"
#include "core/collection/store.h"

namespace collection::logic {

// The description's checks run on every write; only a delete of the shared variant reads the
// record first (an unknown id is errors::codes::kNotFound).
class Collection : public Records {
 public:
  Collection(const Description& description, std::shared_ptr<store::Collection> store);

  const Description& description() const { return d_; }

 private:
  const Description& d_;
};

}  // namespace collection::logic
