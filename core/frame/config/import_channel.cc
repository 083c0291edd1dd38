/*
 * Holds the single process-wide queue, built on the first call and closed before any caller can
 * receive it.
 */
#include "core/frame/config/import_channel.h"

namespace frame::config {

BoundedQueue<boost::json::object>& ImportTableRecordChannel() {
  static BoundedQueue<boost::json::object> channel(kImportTableRecordCapacity);
  static const bool closed_until_read = (channel.Close(), true);  // its receiver opens it
  (void)closed_until_read;
  return channel;
}

}  // namespace frame::config
