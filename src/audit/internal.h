// Helpers shared by the audit capture files; not for handlers.
#pragma once

#include <cstdint>
#include <string>

namespace kesta {

// Stored as the reference type of a condition value whose row cannot be read.
inline constexpr const char* kUnresolvedReference = "__unresolved__";

// The entity type a (entity type, field) pair points at, "" when none.
std::string audit_reference_type(const char* entity_type, int64_t entity_id, const char* field);

// True when text is a whole decimal integer above 0 (no sign, no spaces).
bool audit_positive_id(const char* text, int64_t* id);

}  // namespace kesta
