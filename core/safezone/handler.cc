#include "core/safezone/handler.h"

#include "core/router/record_group_impl.h"

template class router::RecordGroup<safezone::logic::SafeZone>;
