#include "core/oauth_app/handler.h"

#include "core/router/record_group_impl.h"

template class router::RecordGroup<oauth_app::logic::OauthApp>;
