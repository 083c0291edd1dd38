/*
 * Compiles the record group's member code for the refused-call records.
 */
#include "core/api_permission/handler.h"

#include "core/kit/record_group_impl.h"

template class kit::RecordGroup<api_permission::logic::APIPermission>;
