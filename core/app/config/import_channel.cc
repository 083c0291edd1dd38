/*
 * Holds the process's one bounded queue of JSON objects, built on first use.
 */
#include "core/app/config/import_channel.h"

namespace app::config {

BoundedQueue<boost::json::object>& ImportTableRecordChannel() {
  static BoundedQueue<boost::json::object> channel(kImportTableRecordCapacity);
  return channel;
}

}  // namespace app::config
