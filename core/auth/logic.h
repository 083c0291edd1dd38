// What the other domains use of the authentication frame: the login-limit state (per-user
// and per-role maps of simultaneous logins, and the stored login results), and the check of
// the routes' caller kinds (for the tests that serve a domain's providers).
#pragma once

#include "core/auth/access_check.h"
#include "core/auth/login_limit_store.h"
