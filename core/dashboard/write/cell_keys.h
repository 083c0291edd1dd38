// New cell keys for a copied dashboard's page texts (cell_keys.cc).
#pragma once

#include <string>

namespace dashboard::logic {

// The text with new keys for the cells of its "cells" document: a key of the form
// prefix "_" rest becomes prefix "_" and four new hexadecimal digits, different from
// every key of that document, old or new; "root" and keys without "_" stay. Every
// occurrence of a changed key in the text is replaced in one pass (the longest key first
// where two start at one place). A text that is no JSON document throws; one without a
// "cells" document comes back as it is. Where every new key is as long as the one it
// replaces (keys made in that form), the text given is changed where it lies.
std::string WithNewCellKeys(std::string text);

}  // namespace dashboard::logic
