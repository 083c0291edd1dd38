// The characters a model id may hold, which also name its tables: one rule for the model
// store's checks and for every reader of table names from outside (a backup's manifest).
#pragma once

#include <string_view>

namespace entity {

// True when the text is made only of letters, digits, Han characters and "@", "!", "$",
// "(", ")", ":", "-", "_". The length and the names the service keeps are the callers'.
bool ModelIdCharacters(std::string_view id);

}  // namespace entity
