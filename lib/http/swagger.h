// The API document: an OpenAPI 2.0 document generated from the engine's route table,
// served under "<prefix>/swagger/*any" when the setting Swagger is on.
#pragma once

#include <string>

#include "lib/http/engine.h"
#include "lib/json/json.h"

namespace http {

void RegisterSwagger(Engine& engine, const std::string& prefix);

// The document for the routes below the prefix (paths relative to it, ":id" as "{id}").
json::value SwaggerDocument(const Engine& engine, const std::string& prefix);

}  // namespace http
