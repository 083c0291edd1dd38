/*
 * Explicitly instantiates the shared record group for the safe-zone logic.
 */
#include "core/safezone/handler.h"

#include "core/kit/record_group_impl.h"

template class kit::RecordGroup<safezone::logic::SafeZone>;
