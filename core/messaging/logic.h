// The face of the messaging accounts: what other domains take from them. The company
// directories' phone lookups are `frame::ports::PhoneLookups`
// (core/frame/ports/phone_lookups.h), offered to the user module; the official account, its
// events and the template lists are served by this domain's own routes (logic_impl.h).
#pragma once

#include "core/frame/ports/phone_lookups.h"
