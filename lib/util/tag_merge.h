// Merging the data points (tags) of a model, its records and its child models into one
// point list without duplicates, and gathering latest values and tag subscriptions of the
// realtime push.
//
// Tags are JSON documents with a text "id"; elements of another shape are skipped. The
// point list receives copies of the tags; "timeout" is written on the caller's tag
// documents as well, since callers read them again after the merge.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"

namespace util::tags {

// Appends the tags whose id is neither overridden by the record (node_point_ids) nor
// already in the point list.
void NonRepTagAppend(json::array& point_list, json::array& tags_list, const std::vector<std::string>& node_point_ids);
// As NonRepTagAppend; every tag not overridden gets "timeout" first, duplicates included.
void NonRepTagAppendWithTimeout(json::array& point_list, json::array& tags_list,
                                const std::vector<std::string>& node_point_ids, int64_t timeout);
// Merges a tag into the point of the same id (entries that are neither null nor "" win),
// appends a tag of a new id.
void NonRepTagAppendNode(json::array& point_list, json::array& tags_list);
// As NonRepTagAppendNode; an appended tag gets "timeout" first, a merged one writes none.
void NonRepTagAppendWithTimeoutNode(json::array& point_list, json::array& tags_list, int64_t timeout);

// Appends the data points of child models, child by child in order: the device and
// computed points of each, stamped with the running device timeout, unless their id is in
// `skip` or already listed; then its fields with "metricStore" true merged as points
// {"id", "name": the field's title}. The running timeout starts at 600; a child whose
// "device" "settings" and "network" are documents sets it to the network "timeout", else
// to three times the settings' "interval" (both cut to whole numbers), and any other child
// keeps the one left by the children before it.
json::array HandleChildTagMerge(const std::vector<json::object>& children, json::array points,
                                const std::vector<std::string>& skip);

// Gathers a latest-value document {"tableId", "tableDataId", "id", "time", "fields"} into
// the one of its record: the fields join those of the document with the same table and
// record, or the document is appended. Ids that are not texts, or a visited document
// whose "fields" is not a document, stop the merge without change.
void MergeDataMapList(const json::object& data, json::array& data_map_list);

// The tag ids a websocket subscriber wants of one record, or all of them.
struct DataQueryMapWebsocketMap {
  std::map<std::string, bool, std::less<>> tags;
  bool all_tag = false;
};
using TagSubscriptions = std::map<std::string, DataQueryMapWebsocketMap, std::less<>>;

// Records tag value of the record table_id|data_id; an empty table id or a null record id
// does nothing.
void MergeDataQueryTagMap(std::string_view table_id, const json::value& data_id, std::string_view value,
                          TagSubscriptions& data_map);

}  // namespace util::tags
