// The declared company-file schema and schema comparison for tests. The
// tables and indexes below are transcribed from the file-format description,
// one row per declared column or index; keep them that way so a reader can
// check them row by row.

#include "support/company_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kesta::test {

namespace {

// Declared tables in order, each holding its column name and definition text as one row. A row
// named "(table)" holds a table-level constraint. declared_table_sql writes that row's definition
// alone, with no column name before it, so a table can hold several such rows;
// collab_applied_commits has two. Column rows keep the order in which declared_table_sql writes
// them. Every table's rows are joined into one CREATE TABLE statement, so each definition must be
// valid SQLite column or constraint text as it stands.
const std::vector<DeclaredTable> kTables = {
    {"accounts",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"name", "TEXT NOT NULL"},
         {"description", "TEXT NOT NULL DEFAULT ''"},
         {"type", "TEXT NOT NULL"},
         {"parent_id", "INTEGER REFERENCES accounts(id)"},
         {"system_role", "TEXT"},
         {"tax_pct", "INTEGER"},
         {"report_section", "TEXT"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
     }},
    {"names",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"name", "TEXT NOT NULL"},
         {"type", "TEXT NOT NULL DEFAULT 'other'"},
         {"address1", "TEXT NOT NULL DEFAULT ''"},
         {"address2", "TEXT NOT NULL DEFAULT ''"},
         {"city", "TEXT NOT NULL DEFAULT ''"},
         {"state", "TEXT NOT NULL DEFAULT ''"},
         {"zip", "TEXT NOT NULL DEFAULT ''"},
         {"phone", "TEXT NOT NULL DEFAULT ''"},
         {"email", "TEXT NOT NULL DEFAULT ''"},
         {"contact_name", "TEXT NOT NULL DEFAULT ''"},
         {"ssn", "TEXT NOT NULL DEFAULT ''"},
         {"eligible_1099", "INTEGER NOT NULL DEFAULT 0"},
         {"tax_exempt", "INTEGER NOT NULL DEFAULT 0"},
         {"default_tax_rate_id", "INTEGER REFERENCES tax_rates(id) ON DELETE RESTRICT"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
     }},
    {"import_profiles",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"name", "TEXT NOT NULL"},
         {"date_col", "TEXT NOT NULL"},
         {"amount_col", "TEXT NOT NULL"},
         {"desc_col", "TEXT NOT NULL"},
         {"date_format", "TEXT NOT NULL DEFAULT '%Y-%m-%d'"},
         {"skip_rows", "INTEGER NOT NULL DEFAULT 1"},
         {"negate_amount", "INTEGER NOT NULL DEFAULT 0"},
         {"credit_col", "TEXT NOT NULL DEFAULT ''"},
     }},
    {"imports",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
         {"profile_id", "INTEGER REFERENCES import_profiles(id)"},
         {"filename", "TEXT NOT NULL DEFAULT ''"},
         {"row_count", "INTEGER NOT NULL DEFAULT 0"},
         {"conn_id", "INTEGER REFERENCES bank_connections(id)"},
     }},
    {"transactions",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"date", "INTEGER NOT NULL"},
         {"memo", "TEXT NOT NULL DEFAULT ''"},
         {"import_hash", "TEXT UNIQUE"},
         {"imported_at", "INTEGER"},
         {"reviewed_at", "INTEGER"},
         {"reviewed_by", "TEXT NOT NULL DEFAULT ''"},
         {"transfer_id", "INTEGER REFERENCES transactions(id)"},
         {"name_id", "INTEGER REFERENCES names(id)"},
         {"name_reviewed", "INTEGER NOT NULL DEFAULT 1"},
         {"tx_type", "TEXT NOT NULL DEFAULT 'expense'"},
         {"reference", "TEXT NOT NULL DEFAULT ''"},
         {"import_id", "INTEGER REFERENCES imports(id)"},
         {"external_id", "TEXT"},
         {"deleted_at", "INTEGER"},
         {"review_status", "TEXT"},
         {"merchant_name", "TEXT NOT NULL DEFAULT ''"},
         {"plaid_category", "TEXT NOT NULL DEFAULT ''"},
         {"possible_duplicate", "INTEGER NOT NULL DEFAULT 0"},
         {"pending_amount_cents", "INTEGER"},
         {"duplicate_of", "INTEGER"},
     }},
    {"reconciliations",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"account_id", "INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE"},
         {"statement_date", "INTEGER NOT NULL"},
         {"statement_balance_cents", "INTEGER NOT NULL"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
         {"amended_at", "INTEGER"},
     }},
    {"splits",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"tx_id", "INTEGER NOT NULL REFERENCES transactions(id) ON DELETE CASCADE"},
         {"account_id", "INTEGER NOT NULL REFERENCES accounts(id)"},
         {"amount_cents", "INTEGER NOT NULL"},
         {"memo", "TEXT NOT NULL DEFAULT ''"},
         {"name_id", "INTEGER REFERENCES names(id)"},
         {"cleared", "INTEGER NOT NULL DEFAULT 0"},
         {"reconciliation_id", "INTEGER REFERENCES reconciliations(id)"},
         {"is_transfer_split", "INTEGER NOT NULL DEFAULT 0"},
         {"transfer_peer_split_id", "INTEGER REFERENCES splits(id)"},
     }},
    {"rules",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"action_type", "TEXT NOT NULL"},
         {"account_id", "INTEGER REFERENCES accounts(id)"},
         {"name_id", "INTEGER REFERENCES names(id)"},
         {"sign", "TEXT NOT NULL DEFAULT 'any'"},
         {"priority", "INTEGER NOT NULL DEFAULT 0"},
         {"enabled", "INTEGER NOT NULL DEFAULT 1"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
     }},
    {"rule_conditions",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"rule_id", "INTEGER NOT NULL REFERENCES rules(id) ON DELETE CASCADE"},
         {"field", "TEXT NOT NULL"},
         {"operator", "TEXT NOT NULL"},
         {"negate", "INTEGER NOT NULL DEFAULT 0"},
         {"value", "TEXT NOT NULL DEFAULT ''"},
         {"value2", "TEXT NOT NULL DEFAULT ''"},
     }},
    {"account_profile_pref",
     {
         {"account_id", "INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE"},
         {"file_type", "TEXT NOT NULL"},
         {"profile_id", "INTEGER REFERENCES import_profiles(id) ON DELETE SET NULL"},
         {"ofx_negate", "INTEGER NOT NULL DEFAULT 0"},
         {"ofx_desc_fields", "TEXT NOT NULL DEFAULT ''"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"(table)", "PRIMARY KEY (account_id, file_type)"},
     }},
    {"action_log",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"ts", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
         {"action", "TEXT NOT NULL"},
         {"entity", "TEXT NOT NULL DEFAULT ''"},
         {"entity_id", "INTEGER"},
         {"tx_id", "INTEGER REFERENCES transactions(id) ON DELETE SET NULL"},
         {"batch_id", "INTEGER"},
         {"old_value", "TEXT"},
         {"new_value", "TEXT"},
         {"detail", "TEXT"},
         {"undone", "INTEGER NOT NULL DEFAULT 0"},
     }},
    {"audit_operations",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"ts", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
         {"action", "TEXT NOT NULL"},
         {"actor_type", "TEXT NOT NULL DEFAULT 'local_user'"},
         {"actor_id", "TEXT NOT NULL DEFAULT ''"},
         {"actor_name", "TEXT NOT NULL DEFAULT 'Local user'"},
         {"source", "TEXT NOT NULL DEFAULT 'ui'"},
         {"external_operation_id", "TEXT NOT NULL DEFAULT ''"},
         {"summary", "TEXT NOT NULL DEFAULT ''"},
         {"undo_version", "INTEGER NOT NULL DEFAULT 0"},
         {"reverses_operation_id", "INTEGER REFERENCES audit_operations(id)"},
         {"legacy_batch_id", "INTEGER"},
     }},
    {"audit_events",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"ts", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
         {"action", "TEXT NOT NULL"},
         {"actor_type", "TEXT NOT NULL DEFAULT 'local_user'"},
         {"actor_id", "TEXT NOT NULL DEFAULT ''"},
         {"actor_name", "TEXT NOT NULL DEFAULT 'Local user'"},
         {"source", "TEXT NOT NULL DEFAULT 'ui'"},
         {"operation_id", "TEXT NOT NULL DEFAULT ''"},
         {"summary", "TEXT NOT NULL DEFAULT ''"},
         {"reverses_event_id", "INTEGER REFERENCES audit_events(id)"},
         {"legacy_log_id", "INTEGER UNIQUE REFERENCES action_log(id)"},
         {"audit_operation_id", "INTEGER REFERENCES audit_operations(id)"},
     }},
    {"audit_event_entities",
     {
         {"event_id", "INTEGER NOT NULL REFERENCES audit_events(id) ON DELETE CASCADE"},
         {"entity_type", "TEXT NOT NULL"},
         {"entity_id", "INTEGER NOT NULL"},
         {"entity_global_id", "TEXT NOT NULL DEFAULT ''"},
         {"relationship", "TEXT NOT NULL DEFAULT 'primary'"},
         {"(table)", "PRIMARY KEY(event_id,entity_type,entity_id,relationship)"},
     }},
    {"audit_changes",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"event_id", "INTEGER NOT NULL REFERENCES audit_events(id) ON DELETE CASCADE"},
         {"entity_type", "TEXT NOT NULL"},
         {"entity_id", "INTEGER NOT NULL"},
         {"entity_global_id", "TEXT NOT NULL DEFAULT ''"},
         {"field", "TEXT NOT NULL"},
         {"old_value", "TEXT"},
         {"new_value", "TEXT"},
         {"reference_type", "TEXT NOT NULL DEFAULT ''"},
         {"old_ref_global_id", "TEXT"},
         {"new_ref_global_id", "TEXT"},
         {"ordinal", "INTEGER NOT NULL DEFAULT 0"},
     }},
    {"collab_outbox",
     {
         {"audit_operation_id", "INTEGER PRIMARY KEY REFERENCES audit_operations(id) ON DELETE CASCADE"},
         {"operation_id", "TEXT NOT NULL UNIQUE"},
         {"state", "TEXT NOT NULL DEFAULT 'reserved' CHECK(state IN ('reserved','accepted','blocked'))"},
         {"accepted_revision", "INTEGER NOT NULL DEFAULT 0"},
         {"first_parent_revision", "INTEGER NOT NULL DEFAULT 0 CHECK(first_parent_revision>=0)"},
         {"staged_parent_revision", "INTEGER NOT NULL DEFAULT -1 CHECK(staged_parent_revision>=-1)"},
         {"rebase_target_revision", "INTEGER NOT NULL DEFAULT 0 CHECK(rebase_target_revision>=0)"},
         {"rebase_count", "INTEGER NOT NULL DEFAULT 0 CHECK(rebase_count>=0)"},
         {"skipped", "INTEGER NOT NULL DEFAULT 0 CHECK(skipped IN (0,1))"},
         {"last_error", "TEXT NOT NULL DEFAULT ''"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
     }},
    {"collab_replica_state",
     {
         {"singleton", "INTEGER PRIMARY KEY CHECK(singleton=1)"},
         {"workspace_id", "TEXT NOT NULL"},
         {"revision", "INTEGER NOT NULL CHECK(revision>=0)"},
         {"key_epoch", "INTEGER NOT NULL CHECK(key_epoch>=1)"},
         {"last_operation_id", "TEXT NOT NULL DEFAULT ''"},
         {"last_ciphertext_sha256", "TEXT NOT NULL DEFAULT ''"},
         {"updated_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
     }},
    {"collab_applied_commits",
     {
         {"workspace_id", "TEXT NOT NULL"},
         {"revision", "INTEGER NOT NULL CHECK(revision>0)"},
         {"operation_id", "TEXT NOT NULL"},
         {"parent_revision", "INTEGER NOT NULL CHECK(parent_revision>=0 AND revision=parent_revision+1)"},
         {"key_epoch", "INTEGER NOT NULL CHECK(key_epoch>=1)"},
         {"ciphertext_sha256", "TEXT NOT NULL"},
         {"direction", "TEXT NOT NULL CHECK(direction IN ('local','remote'))"},
         {"actor_account_id", "TEXT NOT NULL DEFAULT ''"},
         {"actor_device_id", "TEXT NOT NULL DEFAULT ''"},
         {"applied_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
         {"(table)", "PRIMARY KEY(workspace_id,revision)"},
         {"(table)", "UNIQUE(workspace_id,operation_id)"},
     }},
    {"collab_conflicts",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"workspace_id", "TEXT NOT NULL"},
         {"remote_revision", "INTEGER NOT NULL CHECK(remote_revision>0)"},
         {"remote_operation_id", "TEXT NOT NULL"},
         {"remote_change_index", "INTEGER NOT NULL CHECK(remote_change_index>=0)"},
         {"local_audit_operation_id", "INTEGER NOT NULL REFERENCES audit_operations(id) ON DELETE CASCADE"},
         {"local_change_id", "INTEGER NOT NULL REFERENCES audit_changes(id) ON DELETE CASCADE"},
         {"entity_type", "TEXT NOT NULL"},
         {"entity_global_id", "TEXT NOT NULL"},
         {"local_field", "TEXT NOT NULL"},
         {"remote_field", "TEXT NOT NULL"},
         {"local_reference_type", "TEXT NOT NULL DEFAULT ''"},
         {"remote_reference_type", "TEXT NOT NULL DEFAULT ''"},
         {"local_old_value", "TEXT"},
         {"local_new_value", "TEXT"},
         {"remote_old_value", "TEXT"},
         {"remote_new_value", "TEXT"},
         {"resolution", "TEXT NOT NULL DEFAULT '' CHECK(resolution IN ('','keep_local','keep_remote'))"},
         {"state", "TEXT NOT NULL DEFAULT 'open' CHECK(state IN ('open','resolved'))"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
         {"resolved_at", "INTEGER"},
         {"(table)", "UNIQUE(workspace_id,remote_operation_id,remote_change_index,local_change_id)"},
     }},
    {"settings",
     {
         {"key", "TEXT PRIMARY KEY"},
         {"value", "TEXT NOT NULL DEFAULT ''"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
     }},
    {"bank_connections",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"plaid_item_id", "TEXT NOT NULL UNIQUE"},
         {"institution_name", "TEXT NOT NULL DEFAULT ''"},
         {"user_id", "TEXT NOT NULL DEFAULT ''"},
         {"cursor", "TEXT NOT NULL DEFAULT ''"},
         {"error_code", "TEXT NOT NULL DEFAULT ''"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
         {"last_sync_at", "INTEGER"},
         {"sync_from", "TEXT NOT NULL DEFAULT ''"},
     }},
    {"bank_accounts",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"connection_id", "INTEGER NOT NULL REFERENCES bank_connections(id) ON DELETE CASCADE"},
         {"plaid_account_id", "TEXT NOT NULL"},
         {"kesta_account_id", "INTEGER REFERENCES accounts(id)"},
         {"name", "TEXT NOT NULL DEFAULT ''"},
         {"official_name", "TEXT NOT NULL DEFAULT ''"},
         {"mask", "TEXT NOT NULL DEFAULT ''"},
         {"type", "TEXT NOT NULL DEFAULT ''"},
         {"subtype", "TEXT NOT NULL DEFAULT ''"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
     }},
    {"cloud_backup_versions",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"version", "INTEGER NOT NULL"},
         {"r2_key", "TEXT NOT NULL DEFAULT ''"},
         {"size_bytes", "INTEGER NOT NULL DEFAULT 0"},
         {"ciphertext_sha256", "TEXT NOT NULL DEFAULT ''"},
         {"generation_token", "TEXT NOT NULL DEFAULT ''"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
     }},
    {"tax_rates",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"name", "TEXT NOT NULL"},
         {"rate_e4", "INTEGER NOT NULL DEFAULT 0"},
         {"is_default", "INTEGER NOT NULL DEFAULT 0"},
         {"archived_at", "INTEGER"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
     }},
    {"products",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"name", "TEXT NOT NULL"},
         {"sku", "TEXT NOT NULL DEFAULT ''"},
         {"description", "TEXT NOT NULL DEFAULT ''"},
         {"unit_price_e4", "INTEGER NOT NULL DEFAULT 0"},
         {"income_account_id", "INTEGER REFERENCES accounts(id)"},
         {"taxable", "INTEGER NOT NULL DEFAULT 1"},
         {"archived_at", "INTEGER"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
     }},
    {"invoices",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"number", "TEXT NOT NULL"},
         {"name_id", "INTEGER NOT NULL REFERENCES names(id)"},
         {"status", "TEXT NOT NULL DEFAULT 'draft'"},
         {"issue_date", "INTEGER NOT NULL"},
         {"due_date", "INTEGER"},
         {"terms", "TEXT NOT NULL DEFAULT ''"},
         {"memo", "TEXT NOT NULL DEFAULT ''"},
         {"post_tx_id", "INTEGER REFERENCES transactions(id)"},
         {"bill_to", "TEXT NOT NULL DEFAULT ''"},
         {"po_number", "TEXT NOT NULL DEFAULT ''"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
         {"deleted_at", "INTEGER"},
         {"estimate_id", "INTEGER REFERENCES estimates(id)"},
         {"tax_rate_id", "INTEGER REFERENCES tax_rates(id) ON DELETE RESTRICT"},
         {"tax_rate_name", "TEXT NOT NULL DEFAULT ''"},
         {"tax_rate_e4", "INTEGER NOT NULL DEFAULT 0"},
         {"tax_cents", "INTEGER NOT NULL DEFAULT 0"},
         {"last_emailed_at", "INTEGER"},
         {"last_emailed_to", "TEXT NOT NULL DEFAULT ''"},
     }},
    {"invoice_lines",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"invoice_id", "INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE"},
         {"sort_order", "INTEGER NOT NULL DEFAULT 0"},
         {"description", "TEXT NOT NULL DEFAULT ''"},
         {"quantity_e4", "INTEGER NOT NULL DEFAULT 10000"},
         {"unit_price_e4", "INTEGER NOT NULL DEFAULT 0"},
         {"amount_cents", "INTEGER NOT NULL DEFAULT 0"},
         {"account_id", "INTEGER NOT NULL REFERENCES accounts(id)"},
         {"product_id", "INTEGER REFERENCES products(id) ON DELETE RESTRICT"},
         {"taxable", "INTEGER NOT NULL DEFAULT 0"},
     }},
    {"invoice_payments",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"invoice_id", "INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE"},
         {"tx_id", "INTEGER NOT NULL REFERENCES transactions(id) ON DELETE CASCADE"},
         {"amount_cents", "INTEGER NOT NULL"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
     }},
    {"bills",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"ref", "TEXT NOT NULL DEFAULT ''"},
         {"name_id", "INTEGER NOT NULL REFERENCES names(id)"},
         {"status", "TEXT NOT NULL DEFAULT 'draft'"},
         {"bill_date", "INTEGER NOT NULL"},
         {"due_date", "INTEGER"},
         {"terms", "TEXT NOT NULL DEFAULT ''"},
         {"memo", "TEXT NOT NULL DEFAULT ''"},
         {"post_tx_id", "INTEGER REFERENCES transactions(id)"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
         {"deleted_at", "INTEGER"},
     }},
    {"bill_lines",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"bill_id", "INTEGER NOT NULL REFERENCES bills(id) ON DELETE CASCADE"},
         {"sort_order", "INTEGER NOT NULL DEFAULT 0"},
         {"description", "TEXT NOT NULL DEFAULT ''"},
         {"quantity_e4", "INTEGER NOT NULL DEFAULT 10000"},
         {"unit_price_e4", "INTEGER NOT NULL DEFAULT 0"},
         {"amount_cents", "INTEGER NOT NULL DEFAULT 0"},
         {"account_id", "INTEGER NOT NULL REFERENCES accounts(id)"},
     }},
    {"bill_payments",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"bill_id", "INTEGER NOT NULL REFERENCES bills(id) ON DELETE CASCADE"},
         {"tx_id", "INTEGER NOT NULL REFERENCES transactions(id) ON DELETE CASCADE"},
         {"amount_cents", "INTEGER NOT NULL"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
     }},
    {"deposit_items",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"deposit_tx_id", "INTEGER NOT NULL REFERENCES transactions(id) ON DELETE CASCADE"},
         {"payment_tx_id", "INTEGER NOT NULL UNIQUE REFERENCES transactions(id) ON DELETE CASCADE"},
         {"amount_cents", "INTEGER NOT NULL"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
     }},
    {"estimates",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"number", "TEXT NOT NULL"},
         {"name_id", "INTEGER NOT NULL REFERENCES names(id)"},
         {"status", "TEXT NOT NULL DEFAULT 'draft'"},
         {"issue_date", "INTEGER NOT NULL"},
         {"expiry_date", "INTEGER"},
         {"memo", "TEXT NOT NULL DEFAULT ''"},
         {"bill_to", "TEXT NOT NULL DEFAULT ''"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
         {"deleted_at", "INTEGER"},
         {"tax_rate_id", "INTEGER REFERENCES tax_rates(id) ON DELETE RESTRICT"},
         {"tax_rate_name", "TEXT NOT NULL DEFAULT ''"},
         {"tax_rate_e4", "INTEGER NOT NULL DEFAULT 0"},
         {"tax_cents", "INTEGER NOT NULL DEFAULT 0"},
         {"last_emailed_at", "INTEGER"},
         {"last_emailed_to", "TEXT NOT NULL DEFAULT ''"},
     }},
    {"estimate_lines",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"estimate_id", "INTEGER NOT NULL REFERENCES estimates(id) ON DELETE CASCADE"},
         {"sort_order", "INTEGER NOT NULL DEFAULT 0"},
         {"description", "TEXT NOT NULL DEFAULT ''"},
         {"quantity_e4", "INTEGER NOT NULL DEFAULT 10000"},
         {"unit_price_e4", "INTEGER NOT NULL DEFAULT 0"},
         {"amount_cents", "INTEGER NOT NULL DEFAULT 0"},
         {"account_id", "INTEGER NOT NULL REFERENCES accounts(id)"},
         {"product_id", "INTEGER REFERENCES products(id) ON DELETE RESTRICT"},
         {"taxable", "INTEGER NOT NULL DEFAULT 0"},
     }},
    {"customer_credits",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"kind", "TEXT NOT NULL DEFAULT 'memo'"},
         {"number", "TEXT NOT NULL DEFAULT ''"},
         {"name_id", "INTEGER NOT NULL REFERENCES names(id)"},
         {"status", "TEXT NOT NULL DEFAULT 'draft'"},
         {"issue_date", "INTEGER NOT NULL"},
         {"memo", "TEXT NOT NULL DEFAULT ''"},
         {"bill_to", "TEXT NOT NULL DEFAULT ''"},
         {"post_tx_id", "INTEGER REFERENCES transactions(id)"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
         {"deleted_at", "INTEGER"},
         {"tax_rate_id", "INTEGER REFERENCES tax_rates(id) ON DELETE RESTRICT"},
         {"tax_rate_name", "TEXT NOT NULL DEFAULT ''"},
         {"tax_rate_e4", "INTEGER NOT NULL DEFAULT 0"},
         {"tax_cents", "INTEGER NOT NULL DEFAULT 0"},
     }},
    {"credit_lines",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"credit_id", "INTEGER NOT NULL REFERENCES customer_credits(id) ON DELETE CASCADE"},
         {"sort_order", "INTEGER NOT NULL DEFAULT 0"},
         {"description", "TEXT NOT NULL DEFAULT ''"},
         {"quantity_e4", "INTEGER NOT NULL DEFAULT 10000"},
         {"unit_price_e4", "INTEGER NOT NULL DEFAULT 0"},
         {"amount_cents", "INTEGER NOT NULL DEFAULT 0"},
         {"account_id", "INTEGER NOT NULL REFERENCES accounts(id)"},
         {"product_id", "INTEGER REFERENCES products(id) ON DELETE RESTRICT"},
         {"taxable", "INTEGER NOT NULL DEFAULT 0"},
     }},
    {"credit_applications",
     {
         {"id", "INTEGER PRIMARY KEY"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
         {"credit_id", "INTEGER NOT NULL REFERENCES customer_credits(id) ON DELETE CASCADE"},
         {"tx_id", "INTEGER NOT NULL UNIQUE REFERENCES transactions(id) ON DELETE CASCADE"},
         {"amount_cents", "INTEGER NOT NULL"},
         {"created_at", "INTEGER NOT NULL DEFAULT (strftime('%s','now'))"},
     }},
    {"plaid_category_map",
     {
         {"plaid_category", "TEXT PRIMARY KEY"},
         {"account_id", "INTEGER REFERENCES accounts(id) ON DELETE SET NULL"},
         {"global_id", "TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE"},
     }},
    {"plaid_merchant_map",
     {
         {"merchant", "TEXT PRIMARY KEY"},
         {"name_id", "INTEGER REFERENCES names(id) ON DELETE CASCADE"},
     }},
};

// Declared indexes, each holding the name and its body after the name. Every definition here
// starts with either "on " or "unique on ", and declared_index_sql cuts those prefixes by fixed
// length, so a new row must use one of them exactly. Everything after the prefix, including a
// partial-index WHERE clause or COLLATE, is copied into the statement unchanged.
const std::vector<DeclaredIndex> kIndexes = {
    {"idx_splits_tx", "on splits(tx_id)"},
    {"idx_splits_account", "on splits(account_id)"},
    {"idx_splits_reconcile_account", "on splits(account_id,reconciliation_id,tx_id)"},
    {"idx_tx_date", "on transactions(date)"},
    {"idx_tx_name", "on transactions(name_id)"},
    {"idx_tx_import", "on transactions(import_id)"},
    {"idx_log_tx", "on action_log(tx_id)"},
    {"idx_log_ts", "on action_log(ts)"},
    {"idx_log_batch", "on action_log(batch_id)"},
    {"idx_audit_events_ts_id", "on audit_events(ts DESC,id DESC)"},
    {"idx_audit_operations_ts_id", "on audit_operations(ts DESC,id DESC)"},
    {"idx_audit_operations_legacy_batch", "unique on audit_operations(legacy_batch_id) WHERE legacy_batch_id IS NOT NULL"},
    {"idx_audit_entities_lookup", "on audit_event_entities(entity_type,entity_id,event_id DESC)"},
    {"idx_audit_changes_event", "on audit_changes(event_id,ordinal,id)"},
    {"idx_collab_outbox_state", "on collab_outbox(state,audit_operation_id)"},
    {"idx_collab_conflicts_open", "on collab_conflicts(workspace_id,state,remote_revision,id)"},
    {"idx_rule_cond_rule", "on rule_conditions(rule_id)"},
    {"idx_bank_accts_conn", "on bank_accounts(connection_id)"},
    {"idx_bank_accts_kesta", "on bank_accounts(kesta_account_id)"},
    {"idx_tax_rates_active_name", "unique on tax_rates(name COLLATE NOCASE) WHERE archived_at IS NULL"},
    {"idx_tax_rates_default", "unique on tax_rates(is_default) WHERE is_default = 1 AND archived_at IS NULL"},
    {"idx_products_active_name", "unique on products(name COLLATE NOCASE) WHERE archived_at IS NULL"},
    {"idx_products_active_sku", "unique on products(sku COLLATE NOCASE) WHERE archived_at IS NULL AND sku != ''"},
    {"idx_invoices_name", "on invoices(name_id)"},
    {"idx_invoices_status", "on invoices(status) WHERE deleted_at IS NULL"},
    {"idx_invoice_lines_inv", "on invoice_lines(invoice_id)"},
    {"idx_invoice_payments_inv", "on invoice_payments(invoice_id)"},
    {"idx_invoice_payments_tx", "on invoice_payments(tx_id)"},
    {"idx_bills_name", "on bills(name_id)"},
    {"idx_bills_status", "on bills(status) WHERE deleted_at IS NULL"},
    {"idx_bill_lines_bill", "on bill_lines(bill_id)"},
    {"idx_bill_payments_bill", "on bill_payments(bill_id)"},
    {"idx_bill_payments_tx", "on bill_payments(tx_id)"},
    {"idx_deposit_items_deposit", "on deposit_items(deposit_tx_id)"},
    {"idx_estimates_name", "on estimates(name_id)"},
    {"idx_estimate_lines_est", "on estimate_lines(estimate_id)"},
    {"idx_customer_credits_name", "on customer_credits(name_id)"},
    {"idx_customer_credits_tx", "on customer_credits(post_tx_id)"},
    {"idx_credit_lines_credit", "on credit_lines(credit_id)"},
    {"idx_credit_applications_credit", "on credit_applications(credit_id)"},
    {"idx_tx_external", "unique on transactions(external_id) WHERE external_id IS NOT NULL"},
    {"idx_tx_deleted", "on transactions(deleted_at) WHERE deleted_at IS NOT NULL"},
    {"idx_tx_review", "on transactions(review_status) WHERE review_status IS NOT NULL"},
    {"idx_accounts_system_role", "unique on accounts(system_role) WHERE system_role IS NOT NULL"},
    {"idx_audit_events_operation", "on audit_events(audit_operation_id,id)"},
    {"idx_settings_global_id", "unique on settings(global_id)"},
    {"idx_plaid_category_map_global_id", "unique on plaid_category_map(global_id)"},
    {"idx_account_profile_pref_global_id", "unique on account_profile_pref(global_id)"},
    {"idx_invoices_estimate", "on invoices(estimate_id) WHERE estimate_id IS NOT NULL"},
    // Lookup indexes the program adds on open.
    {"idx_invoices_post_tx", "on invoices(post_tx_id) WHERE post_tx_id IS NOT NULL"},
    {"idx_bills_post_tx", "on bills(post_tx_id) WHERE post_tx_id IS NOT NULL"},
    {"idx_invoice_lines_sums", "on invoice_lines(invoice_id,amount_cents)"},
    {"idx_estimate_lines_sums", "on estimate_lines(estimate_id,amount_cents)"},
    {"idx_credit_lines_sums", "on credit_lines(credit_id,amount_cents)"},
    {"idx_credit_applications_sums", "on credit_applications(credit_id,amount_cents)"},
    {"idx_splits_transfer_peer", "on splits(transfer_peer_split_id) WHERE transfer_peer_split_id IS NOT NULL"},
    {"idx_tx_transfer", "on transactions(transfer_id) WHERE transfer_id IS NOT NULL"},
};

// Tables that get the two global_id triggers, each paired with a WHERE condition that finds the
// just-inserted row by its primary key. These three tables are keyed by key, plaid_category and
// (account_id, file_type) rather than an integer id, so the condition is spelled out per table.
// For example, settings gives "key=NEW.key". The condition is spliced verbatim after "WHERE" in
// the insert trigger.
const std::vector<std::pair<std::string, std::string>> kTriggerTables = {
    {"settings", "key=NEW.key"},
    {"plaid_category_map", "plaid_category=NEW.plaid_category"},
    {"account_profile_pref", "account_id=NEW.account_id AND file_type=NEW.file_type"},
};

// Characters that normalize_sql never puts a space next to. Because of this, "DEFAULT (x)" and
// "DEFAULT(x)" normalize alike, and "a <> b" becomes "a<>b". Characters not listed here, such as
// '.', ';' and '*', keep one separating space when whitespace surrounded them.
bool is_punct(char c) { return c == '(' || c == ')' || c == ',' || c == '=' || c == '<' || c == '>' || c == '!'; }

// Strips only ' ' characters, which is enough because normalize_sql has already turned every other
// whitespace outside literals into at most one space. An empty or all-space string gives "".
std::string trim(const std::string& s) {
    // find_first_not_of returning npos means there is nothing but spaces, so the early return also
    // avoids computing a bogus length from npos.
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// Tests whether s begins with word, ignoring case in s only. word must therefore be passed in
// upper case, as every caller here does. The character after the match must not be a letter or
// digit. So "CHECK(x>0)" matches CHECK, but "CHECKED INTEGER" does not, because 'E' follows.
bool starts_with_word(const std::string& s, const char* word) {
    size_t n = strlen(word);
    // A string shorter than the word cannot match, and this check also keeps the loop from reading
    // past the end of s.
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; i++)
        if (toupper(static_cast<unsigned char>(s[i])) != word[i]) return false;
    // An exact match with nothing after it counts as a word. Otherwise the next character decides:
    // '(' and ' ' end the word.
    return s.size() == n || !isalnum(static_cast<unsigned char>(s[n]));
}

// Splits the body of a CREATE TABLE statement at its top-level commas.
std::vector<std::string> table_parts(const std::string& normalized) {
    std::vector<std::string> parts;
    // The body lies between the first '(' and the last ')' of the whole statement. Parentheses
    // nested inside the body, such as DEFAULT(...) or CHECK(...), are therefore kept in the parts.
    size_t open = normalized.find('(');
    size_t close = normalized.rfind(')');
    // With no usable parentheses the result is an empty vector, not a single empty part.
    // schema_shape then records the table with no columns.
    if (open == std::string::npos || close == std::string::npos || close < open) return parts;
    int depth = 0;
    bool quoted = false;
    std::string cur;
    for (size_t i = open + 1; i < close; i++) {
        char c = normalized[i];
        // The quote flag flips on every single quote, so a doubled '' (an empty literal or an
        // escaped quote) flips twice and leaves the state as it was. Commas and parentheses inside
        // literals, such as in CHECK(state IN ('reserved','accepted')), are never treated as
        // separators.
        if (c == '\'') quoted = !quoted;
        if (!quoted) {
            // Only commas at depth 0 split. For example, "a INTEGER, b TEXT DEFAULT(x,y), PRIMARY
            // KEY(a,b)" yields the three parts "a INTEGER", "b TEXT DEFAULT(x,y)" and "PRIMARY
            // KEY(a,b)".
            if (c == '(') depth++;
            if (c == ')') depth--;
            if (c == ',' && depth == 0) {
                parts.push_back(trim(cur));
                cur.clear();
                // The separating comma itself is dropped, and the part is trimmed so that the
                // leading space after ", " does not become part of the column name.
                continue;
            }
        }
        cur += c;
    }
    // The text after the last top-level comma is still pending when the loop ends and must be
    // flushed here. For an empty body "()" this pushes one empty part.
    parts.push_back(trim(cur));
    return parts;
}

}  // namespace

// Returns the static table list itself, so callers see the tables in declaration order and must
// not hold it past program end.
const std::vector<DeclaredTable>& declared_tables() { return kTables; }

// Linear lookup by exact, case-sensitive name. An unknown name records a non-fatal gtest failure
// and returns an empty table instead of aborting, so the calling test keeps running and reports
// the failure at its end.
const DeclaredTable& declared_table(const std::string& name) {
    for (const DeclaredTable& t : kTables)
        if (t.name == name) return t;
    ADD_FAILURE() << "no declared table " << name;
    // Function-local static so that the returned reference stays valid after the call. Its name is
    // empty and it has no columns.
    static DeclaredTable none;
    return none;
}

// Returns the static index list in declaration order.
const std::vector<DeclaredIndex>& declared_indexes() { return kIndexes; }

// Returns the static (table, match-condition) pairs that both trigger builders and
// declared_objects iterate over.
const std::vector<std::pair<std::string, std::string>>& global_id_trigger_tables() { return kTriggerTables; }

// Joins a table's rows into one CREATE TABLE statement with ", " between rows. The spacing differs
// from what a program would store in sqlite_master, so callers compare only after normalize_sql.
// For example, settings gives "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL
// DEFAULT '', global_id ...)".
std::string declared_table_sql(const DeclaredTable& table) {
    std::string sql = "CREATE TABLE " + table.name + "(";
    for (size_t i = 0; i < table.columns.size(); i++) {
        if (i) sql += ", ";
        const DeclaredColumn& c = table.columns[i];
        // A "(table)" row contributes its constraint text alone. For instance, "PRIMARY KEY
        // (account_id, file_type)" must not be prefixed by a column name, or it would read as a
        // column definition.
        sql += c.name == "(table)" ? c.definition : c.name + " " + c.definition;
    }
    return sql + ")";
}

std::string declared_index_sql(const DeclaredIndex& index) {
    const std::string& d = index.definition;
    // rfind(prefix, 0) == 0 is a prefix test. substr(10) removes the 10 characters of "unique on
    // ", and substr(3) removes "on ". Worked example: idx_tax_rates_default becomes "CREATE UNIQUE
    // INDEX idx_tax_rates_default ON tax_rates(is_default) WHERE is_default = 1 AND archived_at IS
    // NULL".
    if (d.rfind("unique on ", 0) == 0) return "CREATE UNIQUE INDEX " + index.name + " ON " + d.substr(10);
    return "CREATE INDEX " + index.name + " ON " + d.substr(3);
}

// Declared text of the single view, kept as SQL rather than a table row. It selects transactions
// whose deleted_at is null and whose review_status is either null or 'accepted'. declared_objects
// stores it under the name active_transactions, which must match the name in this statement.
std::string declared_view_sql() {
    return "CREATE VIEW active_transactions AS SELECT * FROM transactions "
           "WHERE deleted_at IS NULL AND (review_status IS NULL OR review_status='accepted')";
}

// Builds the AFTER INSERT trigger that fills global_id with lower(hex(randomblob(16))) when a row
// arrives with global_id null or ''. The UPDATE finds that row through the table's match
// condition. For settings the statement ends "WHERE key=NEW.key; END". The trigger name built here
// must equal the key declared_objects uses, or the schema comparison reports it as both missing
// and extra.
std::string global_id_insert_trigger_sql(const std::string& table, const std::string& match) {
    return "CREATE TRIGGER trg_" + table + "_global_id_insert AFTER INSERT ON " + table +
           " WHEN NEW.global_id IS NULL OR NEW.global_id='' BEGIN UPDATE " + table +
           " SET global_id=lower(hex(randomblob(16))) WHERE " + match + "; END";
}

// Builds the BEFORE UPDATE OF global_id trigger that aborts with "global_id is immutable" once a
// row holds a non-empty global_id and the update would clear or change it. Updates that set the
// same value pass. So do updates where the old value was null or '', which lets the insert
// trigger's own UPDATE fill it.
std::string global_id_immutable_trigger_sql(const std::string& table, const std::string& match) {
    (void)match;
    return "CREATE TRIGGER trg_" + table + "_global_id_immutable BEFORE UPDATE OF global_id ON " + table +
           " WHEN OLD.global_id IS NOT NULL AND OLD.global_id<>'' AND (NEW.global_id IS NULL OR "
           "NEW.global_id='' OR NEW.global_id<>OLD.global_id) BEGIN SELECT RAISE(ABORT,'global_id is immutable'); END";
}

// Canonicalizes SQL text so that declared and stored statements compare as plain strings. Outside
// single-quoted literals, double quotes are removed, each run of whitespace collapses to one
// space, and a space is kept only between two characters that are not in is_punct. Text inside
// literals is kept verbatim, and letter case is never changed. Worked example: `CREATE TABLE "t" (
// a  INTEGER )` becomes "CREATE TABLE t(a INTEGER)".
std::string normalize_sql(const std::string& sql) {
    std::string out;
    bool quoted = false;
    bool space = false;
    for (char c : sql) {
        // The flag flips before the checks below, so an opening quote is itself treated as quoted
        // text and a closing quote as unquoted text. Both are still appended.
        if (c == '\'') quoted = !quoted;
        // Double-quoted identifiers lose their quotes, so `"key"` and key compare equal. The
        // pending-space flag is left set, so "TABLE \"t\"" still yields "TABLE t".
        if (!quoted && c == '"') continue;
        // Whitespace is not emitted here; it is only remembered. This is why leading and trailing
        // whitespace disappear: a space is written only before a following non-space character.
        if (!quoted && isspace(static_cast<unsigned char>(c))) {
            space = true;
            continue;
        }
        // The out.empty() check drops leading whitespace. A space is kept between two words such
        // as "TEXT NOT", but not around '(' or ','. For example, "a ( b , c )" becomes "a(b,c)".
        if (space && !out.empty() && !is_punct(c) && !is_punct(out.back())) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// Builds the expected schema as a map from object name to normalized SQL, in the same shape
// schema_objects reads from a database. It covers every declared table and index, the one view,
// and two triggers per entry of kTriggerTables. Names are the keys, so a later entry with the same
// name would replace an earlier one.
std::map<std::string, std::string> declared_objects() {
    std::map<std::string, std::string> objects;
    for (const DeclaredTable& t : kTables) objects[t.name] = normalize_sql(declared_table_sql(t));
    for (const DeclaredIndex& i : kIndexes) objects[i.name] = normalize_sql(declared_index_sql(i));
    objects["active_transactions"] = normalize_sql(declared_view_sql());
    // Each listed table adds two trigger entries. Their names must match the
    // "trg_<table>_global_id_..." names the two builders put into the SQL.
    for (const auto& [table, match] : kTriggerTables) {
        objects["trg_" + table + "_global_id_insert"] = normalize_sql(global_id_insert_trigger_sql(table, match));
        objects["trg_" + table + "_global_id_immutable"] = normalize_sql(global_id_immutable_trigger_sql(table, match));
    }
    return objects;
}

// Reads every schema object's name and CREATE text from sqlite_master and normalizes the text so
// it can be compared with declared_objects. Rows with NULL sql are skipped. SQLite stores NULL
// there for indexes it creates automatically for PRIMARY KEY and UNIQUE constraints, so those are
// compared only through their table's SQL.
std::map<std::string, std::string> schema_objects(sqlite3* db) {
    std::map<std::string, std::string> objects;
    sqlite3_stmt* st = nullptr;
    // If the query cannot be prepared, the test gets a non-fatal failure carrying SQLite's message
    // and the caller gets an empty map. That empty map then shows up as "missing ..." entries in
    // any comparison.
    if (sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master WHERE sql IS NOT NULL", -1, &st, nullptr) !=
        SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
        return objects;
    }
    // The column order matters here: column 0 is name and column 1 is sql, matching the SELECT
    // list. The WHERE clause guarantees sql is not NULL, so normalize_sql always receives text.
    while (sqlite3_step(st) == SQLITE_ROW)
        objects[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] =
            normalize_sql(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    return objects;
}

// Lists user tables in sqlite_master rowid order, leaving out SQLite's own sqlite_ tables. The
// result lets a test check the order in which tables appear, which the name-keyed maps elsewhere
// cannot show.
std::vector<std::string> schema_table_order(sqlite3* db) {
    std::vector<std::string> names;
    sqlite3_stmt* st = nullptr;
    // The prepare result is not checked. On failure sqlite3_prepare_v2 leaves st null, the loop
    // guard below stops at once, and the result is an empty list.
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid",
                       -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    // sqlite3_finalize accepts a null statement as a no-op, so this line also runs correctly on
    // the failed-prepare path.
    sqlite3_finalize(st);
    return names;
}

// Splits each stored object into a comparable shape. Non-table SQL (indexes, the view, triggers)
// is kept whole in others. Each CREATE TABLE is broken into a map from column name to definition
// text, plus a collection of table-level constraint parts. Column definitions are compared by
// name, so two schemas whose columns appear in a different order still produce the same shape.
SchemaShape schema_shape(sqlite3* db) {
    SchemaShape shape;
    for (const auto& [name, sql] : schema_objects(db)) {
        // The prefix test is case-sensitive on normalized text, so only statements stored starting
        // with exactly "CREATE TABLE" are split. Everything else is kept as whole text.
        if (sql.rfind("CREATE TABLE", 0) != 0) {
            shape.others[name] = sql;
            continue;
        }
        // Both entries are created even for a table with no parts. This guarantees that every
        // table in columns also has a constraints entry, which shape_differences reads with at().
        auto& columns = shape.columns[name];
        auto& constraints = shape.constraints[name];
        for (const std::string& part : table_parts(sql)) {
            // A part starting with one of these keywords is a table-level constraint rather than a
            // column. For example, "PRIMARY KEY(workspace_id,revision)" lands in constraints and
            // is compared as one whole string.
            if (starts_with_word(part, "PRIMARY") || starts_with_word(part, "UNIQUE") ||
                starts_with_word(part, "CHECK") || starts_with_word(part, "FOREIGN") ||
                starts_with_word(part, "CONSTRAINT")) {
                constraints.insert(part);
                continue;
            }
            // Everything up to the first space is the column name and the rest is its definition.
            // "key TEXT PRIMARY KEY" gives columns["key"] = "TEXT PRIMARY KEY". A bare name with
            // no space gives an empty definition.
            size_t sp = part.find(' ');
            columns[part.substr(0, sp)] = sp == std::string::npos ? "" : part.substr(sp + 1);
        }
    }
    return shape;
}

// Lists every way got differs from want as short messages; an empty result means the shapes match.
// The messages are "missing T", "missing T.c", "extra T", "extra T.c", "column T.c: got | want",
// "constraints T" and "changed N: got | want". In the two-sided messages the actual text comes
// before the bar and the expected text after it.
std::vector<std::string> shape_differences(const SchemaShape& got, const SchemaShape& want) {
    std::vector<std::string> diffs;
    for (const auto& [table, cols] : want.columns) {
        auto it = got.columns.find(table);
        // A table absent from got is reported once, and its columns are skipped. Its absence
        // already implies all of them are missing.
        if (it == got.columns.end()) {
            diffs.push_back("missing " + table);
            continue;
        }
        for (const auto& [col, def] : cols) {
            auto c = it->second.find(col);
            if (c == it->second.end())
                diffs.push_back("missing " + table + "." + col);
            else if (c->second != def)
                diffs.push_back("column " + table + "." + col + ": " + c->second + " | " + def);
        }
        // The reverse pass finds columns present in the database but not declared, such as "extra
        // accounts.foo" when got has a column foo.
        for (const auto& [col, def] : it->second)
            if (!cols.count(col)) diffs.push_back("extra " + table + "." + col);
        // Constraints are compared per table as a whole, so the message names only the table, not
        // the differing constraint. at() requires both shapes to hold an entry for this table;
        // schema_shape creates one for every table it records.
        if (got.constraints.at(table) != want.constraints.at(table)) diffs.push_back("constraints " + table);
    }
    // Tables in the database that the declaration lacks are reported by name only.
    for (const auto& [table, cols] : got.columns)
        if (!want.columns.count(table)) diffs.push_back("extra " + table);
    // Indexes, views and triggers are matched by name and must have identical normalized SQL. A
    // different WHERE clause on a partial index, for example, is reported as "changed".
    for (const auto& [name, sql] : want.others) {
        auto it = got.others.find(name);
        if (it == got.others.end())
            diffs.push_back("missing " + name);
        else if (it->second != sql)
            diffs.push_back("changed " + name + ": " + it->second + " | " + sql);
    }
    for (const auto& [name, sql] : got.others)
        if (!want.others.count(name)) diffs.push_back("extra " + name);
    // Sorting merges all message kinds into one alphabetical list. This makes the output order
    // fixed and groups messages by their leading word, so a failure shows "column ...", "extra
    // ..." and "missing ..." entries together.
    std::sort(diffs.begin(), diffs.end());
    return diffs;
}

}  // namespace kesta::test
