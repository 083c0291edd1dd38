/*
 * Instantiates the record group's template code for OAuth apps in this one unit.
 */
#include "core/oauth_app/handler.h"

#include "core/kit/record_group_impl.h"

template class kit::RecordGroup<oauth_app::logic::OauthApp>;
