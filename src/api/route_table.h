// The route table of a document family: each route is a method and a path
// shape, either fixed ("/api/invoices/apply") or "{id}" followed by what
// comes after the family's id segment ("{id}/send"). A path that matches a
// shape under another method answers 405 "method not allowed", any other
// 404 "not found".
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/records.h"

namespace kesta {

struct FamilyRoute {
    const char* method;
    const char* shape;
    void (*plain)(const ApiRequest&, ApiResponse&);               // fixed shapes
    void (*with_id)(int64_t, const ApiRequest&, ApiResponse&);    // "{id}" shapes
};

void route_family(const FamilyRoute* routes, size_t n, const char* prefix, const ApiRequest& req,
                  ApiResponse& resp);

template <size_t N>
void route_family(const FamilyRoute (&routes)[N], const char* prefix, const ApiRequest& req, ApiResponse& resp) {
    route_family(routes, N, prefix, req, resp);
}

}  // namespace kesta
