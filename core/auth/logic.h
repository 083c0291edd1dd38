// What the other domains use of the authentication frame: the login-limit state (per-user
// and per-role maps of simultaneous logins, and the stored login results).
#pragma once

#include "core/auth/login_limit_store.h"
