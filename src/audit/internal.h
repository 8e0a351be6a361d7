// Helpers shared by the audit capture files; not for handlers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace kesta {

// Stored as the reference type of a condition value whose row cannot be read.
inline constexpr const char* kUnresolvedReference = "__unresolved__";

// The entity type a (entity type, field) pair points at, "" when none.
std::string audit_reference_type(const char* entity_type, int64_t entity_id, const char* field);

// True when text is a whole decimal integer above 0 (no sign, no spaces).
bool audit_positive_id(const char* text, int64_t* id);

// Global ids of referenced rows already looked up, for a recorder that writes
// many changes naming the same few rows (a posting's splits, an invoice's lines).
using GidCache = std::map<std::pair<std::string, int64_t>, std::string>;

// add_event and record_change for an entity whose global id the caller holds
// ("" when it has none): no look-up, and no stamping afterwards.
int64_t add_event_with_gid(int64_t operation_id, const char* action, const char* entity_type, int64_t entity_id,
                           const std::string& gid);
void record_change_with_gid(int64_t event_id, const char* entity_type, int64_t entity_id, const std::string& gid,
                            const char* field, const char* old_value, const char* new_value, int ordinal,
                            GidCache* references);

}  // namespace kesta
