// Placeholders in configuration text: "${path}" or "${path:default}" stands for the value
// at the dotted path of the same tree (keys matched without regard to case), else the
// default, else nothing.
#pragma once

#include "lib/config/tree.h"

namespace config {

// Replaces every placeholder inside the text values of `tree`, in maps and lists at any
// depth. A text that is exactly one placeholder takes the found value as it is (a number
// stays a number); inside longer text a value is written as text (maps and lists as
// JSON). A placeholder inside a found value is resolved too, up to a few levels, so a
// cycle ends instead of looping. An unterminated "${" stays as written. Throws
// config::Error when the values refer to each other so often that the result would
// explode.
void ResolvePlaceholders(Tree& tree);

}  // namespace config
