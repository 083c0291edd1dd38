#include "core/api_permission/handler.h"

#include "core/router/record_group_impl.h"

template class router::RecordGroup<api_permission::logic::APIPermission>;
