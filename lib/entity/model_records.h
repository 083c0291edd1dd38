// Typed views of model definitions and of a model's records: the device connection and
// data points, computed points, alarm rules and the small references they use. Value
// records only; they are read from and written to JSON by their member lists.
#pragma once

#include "lib/entity/record.h"

namespace entity {

const ValueRecord& TableFunctionSchema();
const ValueRecord& TableFunctionSchemaStruct();
const ValueRecord& TableDeviceComputedStruct();
const ValueRecord& TableRecordDeviceComputedStruct();
const ValueRecord& TableFunctionDataSchema();
const ValueRecord& TableFunctionDataSchemaStruct();
const ValueRecord& TableFunctionDataSchemaStructDept();
const ValueRecord& TableDataSettings();
const ValueRecord& TableDataSettingsStruct();

const ValueRecord& Computed();
const ValueRecord& Device();
const ValueRecord& DeviceSettings();  // the "settings" of a Device
const ValueRecord& Network();
const ValueRecord& OnlineSetting();
const ValueRecord& ExtraTag();
const ValueRecord& Tag();
const ValueRecord& Rules();
const ValueRecord& GeneralTagTimeoutWarn();
const ValueRecord& ShowSetting();
const ValueRecord& ShowInTableSetting();

const ValueRecord& WarningRule();
const ValueRecord& Rule();
const ValueRecord& ExtraTagForRule();
const ValueRecord& BlockSetting();
const ValueRecord& ExecutionSetting();

const ValueRecord& RuleDetailOutput();
const ValueRecord& ApplyRange();
const ValueRecord& RuleTag();
const ValueRecord& GeneralDataOutput();
const ValueRecord& DataIDTableName();
// The online state of a record: "id", "tableId", "connectTime" and "timeoutTime" (Unix
// milliseconds; past it the record counts as offline).
const ValueRecord& OnlineStatus();
const ValueRecord& FilterTableAndData();
const ValueRecord& TagIdName();
const ValueRecord& GeneralIDName();
const ValueRecord& GeneralIDNameValue();

}  // namespace entity
