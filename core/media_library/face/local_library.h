// The media library over the local disk as another domain's tests build it: the layout
// of its folders, and the client whose project databases keep its log entries.
#pragma once

#include <memory>

#include "core/media_library/face/paths.h"
#include "core/media_library/logic.h"

namespace db {
class Client;
}

namespace media_library::logic {

std::shared_ptr<MediaLibrary> NewLocalLibrary(const paths::Layout& layout, std::shared_ptr<db::Client> db);

}  // namespace media_library::logic
