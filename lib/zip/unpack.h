// Unpacking a checked package into a folder on disk, so that a failure leaves the folder as
// it was: everything is inflated into a private staging folder beside the target (on the
// same file system) and verified whole, then moved into place. No path a move writes
// passes through a symbolic link; files get mode 0640 and folders 0750 (or the modes the
// caller asks for), whatever the package says.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "lib/zip/reader.h"

namespace zipio {

// Unpacks the package's files and folders into `target` (made, with its missing parents,
// when it is not there). The file entry `held`, when the package has one by that name, is
// answered instead of written. Throws Refused for a package fault and std::system_error
// for a failing file system call; a throw before the moves writes nothing into the target.
// The modes of what an unpack makes.
struct Modes {
  mode_t folder = 0750;
  mode_t file = 0640;
};

std::optional<std::string> UnpackInto(Package& package, const std::string& target, std::string_view held = {},
                                      Modes modes = {});

}  // namespace zipio
