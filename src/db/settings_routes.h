// Handlers of the company routes (/api/settings, /api/company,
// /api/invoice-settings, /api/system, /api/reset, /api/setup,
// /api/new-company) and of the bookkeeping-method routes.
#pragma once

#include "api/records.h"

namespace kesta {

void settings_route(const ApiRequest& req, ApiResponse& resp);
void company_route(const ApiRequest& req, ApiResponse& resp);
void invoice_settings_route(const ApiRequest& req, ApiResponse& resp);
void system_route(const ApiRequest& req, ApiResponse& resp);
void reset_route(const ApiRequest& req, ApiResponse& resp);
void setup_route(const ApiRequest& req, ApiResponse& resp);
void new_company_route(const ApiRequest& req, ApiResponse& resp);

// /api/settings/basis and /api/settings/convert
void basis_route(const ApiRequest& req, ApiResponse& resp);
void convert_route(const ApiRequest& req, ApiResponse& resp);

// The settings body: automation switches, bookkeeping, report basis and its lock.
void append_settings_body(ApiResponse& resp);

}  // namespace kesta
