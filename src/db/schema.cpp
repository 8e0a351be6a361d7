// The base schema script of a company file. The column texts are a file
// format (backups copy files whole, the cloud export reads them table by
// table): change nothing here without a migration step.
//
// Left out on purpose, because the migration steps add them to new and old
// files alike: the bank-feed and duplicate columns of transactions,
// bank_connections.sync_from, plaid_category_map, plaid_merchant_map, the
// active_transactions view, the indexes the steps create and the global-id
// triggers.

#include "db/schema.h"

namespace kesta {

// db_open and db_revalidate run this script inside the migration transaction, before db_migrate.
// Because every statement uses IF NOT EXISTS, an existing table keeps its columns, and only
// missing tables and indexes are created. Each global_id defaults to 16 random bytes written as 32
// lowercase hex characters, and each created_at defaults to the current Unix seconds. A table may
// name a table defined further down, as names does with tax_rates and imports with
// bank_connections, because references are resolved when used. The REFERENCES clauses are enforced
// only while the connection has foreign_keys on.
const char* const kBaseSchemaSql = R"SQL(
CREATE TABLE IF NOT EXISTS accounts(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  type TEXT NOT NULL,
  parent_id INTEGER REFERENCES accounts(id),
  system_role TEXT,
  tax_pct INTEGER,
  report_section TEXT,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE TABLE IF NOT EXISTS names(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  name TEXT NOT NULL,
  type TEXT NOT NULL DEFAULT 'other',
  address1 TEXT NOT NULL DEFAULT '',
  address2 TEXT NOT NULL DEFAULT '',
  city TEXT NOT NULL DEFAULT '',
  state TEXT NOT NULL DEFAULT '',
  zip TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  contact_name TEXT NOT NULL DEFAULT '',
  ssn TEXT NOT NULL DEFAULT '',
  eligible_1099 INTEGER NOT NULL DEFAULT 0,
  tax_exempt INTEGER NOT NULL DEFAULT 0,
  default_tax_rate_id INTEGER REFERENCES tax_rates(id) ON DELETE RESTRICT,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE TABLE IF NOT EXISTS import_profiles(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  name TEXT NOT NULL,
  date_col TEXT NOT NULL,
  amount_col TEXT NOT NULL,
  desc_col TEXT NOT NULL,
  date_format TEXT NOT NULL DEFAULT '%Y-%m-%d',
  skip_rows INTEGER NOT NULL DEFAULT 1,
  negate_amount INTEGER NOT NULL DEFAULT 0,
  credit_col TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS imports(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  profile_id INTEGER REFERENCES import_profiles(id),
  filename TEXT NOT NULL DEFAULT '',
  row_count INTEGER NOT NULL DEFAULT 0,
  conn_id INTEGER REFERENCES bank_connections(id)
);
CREATE TABLE IF NOT EXISTS transactions(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  date INTEGER NOT NULL,
  memo TEXT NOT NULL DEFAULT '',
  import_hash TEXT UNIQUE,
  imported_at INTEGER,
  reviewed_at INTEGER,
  reviewed_by TEXT NOT NULL DEFAULT '',
  transfer_id INTEGER REFERENCES transactions(id),
  name_id INTEGER REFERENCES names(id),
  name_reviewed INTEGER NOT NULL DEFAULT 1,
  tx_type TEXT NOT NULL DEFAULT 'expense',
  reference TEXT NOT NULL DEFAULT '',
  import_id INTEGER REFERENCES imports(id)
);
CREATE TABLE IF NOT EXISTS reconciliations(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  statement_date INTEGER NOT NULL,
  statement_balance_cents INTEGER NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  amended_at INTEGER
);
CREATE TABLE IF NOT EXISTS splits(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  tx_id INTEGER NOT NULL REFERENCES transactions(id) ON DELETE CASCADE,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  amount_cents INTEGER NOT NULL,
  memo TEXT NOT NULL DEFAULT '',
  name_id INTEGER REFERENCES names(id),
  cleared INTEGER NOT NULL DEFAULT 0,
  reconciliation_id INTEGER REFERENCES reconciliations(id),
  is_transfer_split INTEGER NOT NULL DEFAULT 0,
  transfer_peer_split_id INTEGER REFERENCES splits(id)
);
CREATE TABLE IF NOT EXISTS rules(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  action_type TEXT NOT NULL,
  account_id INTEGER REFERENCES accounts(id),
  name_id INTEGER REFERENCES names(id),
  sign TEXT NOT NULL DEFAULT 'any',
  priority INTEGER NOT NULL DEFAULT 0,
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE TABLE IF NOT EXISTS rule_conditions(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  rule_id INTEGER NOT NULL REFERENCES rules(id) ON DELETE CASCADE,
  field TEXT NOT NULL,
  operator TEXT NOT NULL,
  negate INTEGER NOT NULL DEFAULT 0,
  value TEXT NOT NULL DEFAULT '',
  value2 TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS account_profile_pref(
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  file_type TEXT NOT NULL,
  profile_id INTEGER REFERENCES import_profiles(id) ON DELETE SET NULL,
  ofx_negate INTEGER NOT NULL DEFAULT 0,
  ofx_desc_fields TEXT NOT NULL DEFAULT '',
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  PRIMARY KEY (account_id, file_type)
);
CREATE TABLE IF NOT EXISTS action_log(
  id INTEGER PRIMARY KEY,
  ts INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  action TEXT NOT NULL,
  entity TEXT NOT NULL DEFAULT '',
  entity_id INTEGER,
  tx_id INTEGER REFERENCES transactions(id) ON DELETE SET NULL,
  batch_id INTEGER,
  old_value TEXT,
  new_value TEXT,
  detail TEXT,
  undone INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS audit_operations(
  id INTEGER PRIMARY KEY,
  ts INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  action TEXT NOT NULL,
  actor_type TEXT NOT NULL DEFAULT 'local_user',
  actor_id TEXT NOT NULL DEFAULT '',
  actor_name TEXT NOT NULL DEFAULT 'Local user',
  source TEXT NOT NULL DEFAULT 'ui',
  external_operation_id TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '',
  undo_version INTEGER NOT NULL DEFAULT 0,
  reverses_operation_id INTEGER REFERENCES audit_operations(id),
  legacy_batch_id INTEGER
);
CREATE TABLE IF NOT EXISTS audit_events(
  id INTEGER PRIMARY KEY,
  ts INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  action TEXT NOT NULL,
  actor_type TEXT NOT NULL DEFAULT 'local_user',
  actor_id TEXT NOT NULL DEFAULT '',
  actor_name TEXT NOT NULL DEFAULT 'Local user',
  source TEXT NOT NULL DEFAULT 'ui',
  operation_id TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '',
  reverses_event_id INTEGER REFERENCES audit_events(id),
  legacy_log_id INTEGER UNIQUE REFERENCES action_log(id),
  audit_operation_id INTEGER REFERENCES audit_operations(id)
);
CREATE TABLE IF NOT EXISTS audit_event_entities(
  event_id INTEGER NOT NULL REFERENCES audit_events(id) ON DELETE CASCADE,
  entity_type TEXT NOT NULL,
  entity_id INTEGER NOT NULL,
  entity_global_id TEXT NOT NULL DEFAULT '',
  relationship TEXT NOT NULL DEFAULT 'primary',
  PRIMARY KEY(event_id,entity_type,entity_id,relationship)
);
CREATE TABLE IF NOT EXISTS audit_changes(
  id INTEGER PRIMARY KEY,
  event_id INTEGER NOT NULL REFERENCES audit_events(id) ON DELETE CASCADE,
  entity_type TEXT NOT NULL,
  entity_id INTEGER NOT NULL,
  entity_global_id TEXT NOT NULL DEFAULT '',
  field TEXT NOT NULL,
  old_value TEXT,
  new_value TEXT,
  reference_type TEXT NOT NULL DEFAULT '',
  old_ref_global_id TEXT,
  new_ref_global_id TEXT,
  ordinal INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS collab_outbox(
  audit_operation_id INTEGER PRIMARY KEY REFERENCES audit_operations(id) ON DELETE CASCADE,
  operation_id TEXT NOT NULL UNIQUE,
  state TEXT NOT NULL DEFAULT 'reserved' CHECK(state IN ('reserved','accepted','blocked')),
  accepted_revision INTEGER NOT NULL DEFAULT 0,
  first_parent_revision INTEGER NOT NULL DEFAULT 0 CHECK(first_parent_revision>=0),
  staged_parent_revision INTEGER NOT NULL DEFAULT -1 CHECK(staged_parent_revision>=-1),
  rebase_target_revision INTEGER NOT NULL DEFAULT 0 CHECK(rebase_target_revision>=0),
  rebase_count INTEGER NOT NULL DEFAULT 0 CHECK(rebase_count>=0),
  skipped INTEGER NOT NULL DEFAULT 0 CHECK(skipped IN (0,1)),
  last_error TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE TABLE IF NOT EXISTS collab_replica_state(
  singleton INTEGER PRIMARY KEY CHECK(singleton=1),
  workspace_id TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK(revision>=0),
  key_epoch INTEGER NOT NULL CHECK(key_epoch>=1),
  last_operation_id TEXT NOT NULL DEFAULT '',
  last_ciphertext_sha256 TEXT NOT NULL DEFAULT '',
  updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE TABLE IF NOT EXISTS collab_applied_commits(
  workspace_id TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK(revision>0),
  operation_id TEXT NOT NULL,
  parent_revision INTEGER NOT NULL CHECK(parent_revision>=0 AND revision=parent_revision+1),
  key_epoch INTEGER NOT NULL CHECK(key_epoch>=1),
  ciphertext_sha256 TEXT NOT NULL,
  direction TEXT NOT NULL CHECK(direction IN ('local','remote')),
  actor_account_id TEXT NOT NULL DEFAULT '',
  actor_device_id TEXT NOT NULL DEFAULT '',
  applied_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  PRIMARY KEY(workspace_id,revision),
  UNIQUE(workspace_id,operation_id)
);
CREATE TABLE IF NOT EXISTS collab_conflicts(
  id INTEGER PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  remote_revision INTEGER NOT NULL CHECK(remote_revision>0),
  remote_operation_id TEXT NOT NULL,
  remote_change_index INTEGER NOT NULL CHECK(remote_change_index>=0),
  local_audit_operation_id INTEGER NOT NULL REFERENCES audit_operations(id) ON DELETE CASCADE,
  local_change_id INTEGER NOT NULL REFERENCES audit_changes(id) ON DELETE CASCADE,
  entity_type TEXT NOT NULL,
  entity_global_id TEXT NOT NULL,
  local_field TEXT NOT NULL,
  remote_field TEXT NOT NULL,
  local_reference_type TEXT NOT NULL DEFAULT '',
  remote_reference_type TEXT NOT NULL DEFAULT '',
  local_old_value TEXT,
  local_new_value TEXT,
  remote_old_value TEXT,
  remote_new_value TEXT,
  resolution TEXT NOT NULL DEFAULT '' CHECK(resolution IN ('','keep_local','keep_remote')),
  state TEXT NOT NULL DEFAULT 'open' CHECK(state IN ('open','resolved')),
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  resolved_at INTEGER,
  UNIQUE(workspace_id,remote_operation_id,remote_change_index,local_change_id)
);
CREATE TABLE IF NOT EXISTS settings(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL DEFAULT '',
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE
);
CREATE TABLE IF NOT EXISTS bank_connections(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  plaid_item_id TEXT NOT NULL UNIQUE,
  institution_name TEXT NOT NULL DEFAULT '',
  user_id TEXT NOT NULL DEFAULT '',
  cursor TEXT NOT NULL DEFAULT '',
  error_code TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  last_sync_at INTEGER
);
CREATE TABLE IF NOT EXISTS bank_accounts(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  connection_id INTEGER NOT NULL REFERENCES bank_connections(id) ON DELETE CASCADE,
  plaid_account_id TEXT NOT NULL,
  kesta_account_id INTEGER REFERENCES accounts(id),
  name TEXT NOT NULL DEFAULT '',
  official_name TEXT NOT NULL DEFAULT '',
  mask TEXT NOT NULL DEFAULT '',
  type TEXT NOT NULL DEFAULT '',
  subtype TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE TABLE IF NOT EXISTS cloud_backup_versions(
  id INTEGER PRIMARY KEY,
  version INTEGER NOT NULL,
  r2_key TEXT NOT NULL DEFAULT '',
  size_bytes INTEGER NOT NULL DEFAULT 0,
  ciphertext_sha256 TEXT NOT NULL DEFAULT '',
  generation_token TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE TABLE IF NOT EXISTS tax_rates(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  name TEXT NOT NULL,
  rate_e4 INTEGER NOT NULL DEFAULT 0,
  is_default INTEGER NOT NULL DEFAULT 0,
  archived_at INTEGER,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE TABLE IF NOT EXISTS products(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  name TEXT NOT NULL,
  sku TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  unit_price_e4 INTEGER NOT NULL DEFAULT 0,
  income_account_id INTEGER REFERENCES accounts(id),
  taxable INTEGER NOT NULL DEFAULT 1,
  archived_at INTEGER,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE TABLE IF NOT EXISTS invoices(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  number TEXT NOT NULL,
  name_id INTEGER NOT NULL REFERENCES names(id),
  status TEXT NOT NULL DEFAULT 'draft',
  issue_date INTEGER NOT NULL,
  due_date INTEGER,
  terms TEXT NOT NULL DEFAULT '',
  memo TEXT NOT NULL DEFAULT '',
  post_tx_id INTEGER REFERENCES transactions(id),
  bill_to TEXT NOT NULL DEFAULT '',
  po_number TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  deleted_at INTEGER,
  estimate_id INTEGER REFERENCES estimates(id),
  tax_rate_id INTEGER REFERENCES tax_rates(id) ON DELETE RESTRICT,
  tax_rate_name TEXT NOT NULL DEFAULT '',
  tax_rate_e4 INTEGER NOT NULL DEFAULT 0,
  tax_cents INTEGER NOT NULL DEFAULT 0,
  last_emailed_at INTEGER,
  last_emailed_to TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS invoice_lines(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
  sort_order INTEGER NOT NULL DEFAULT 0,
  description TEXT NOT NULL DEFAULT '',
  quantity_e4 INTEGER NOT NULL DEFAULT 10000,
  unit_price_e4 INTEGER NOT NULL DEFAULT 0,
  amount_cents INTEGER NOT NULL DEFAULT 0,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  product_id INTEGER REFERENCES products(id) ON DELETE RESTRICT,
  taxable INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS invoice_payments(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  invoice_id INTEGER NOT NULL REFERENCES invoices(id) ON DELETE CASCADE,
  tx_id INTEGER NOT NULL REFERENCES transactions(id) ON DELETE CASCADE,
  amount_cents INTEGER NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE TABLE IF NOT EXISTS bills(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  ref TEXT NOT NULL DEFAULT '',
  name_id INTEGER NOT NULL REFERENCES names(id),
  status TEXT NOT NULL DEFAULT 'draft',
  bill_date INTEGER NOT NULL,
  due_date INTEGER,
  terms TEXT NOT NULL DEFAULT '',
  memo TEXT NOT NULL DEFAULT '',
  post_tx_id INTEGER REFERENCES transactions(id),
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  deleted_at INTEGER
);
CREATE TABLE IF NOT EXISTS bill_lines(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  bill_id INTEGER NOT NULL REFERENCES bills(id) ON DELETE CASCADE,
  sort_order INTEGER NOT NULL DEFAULT 0,
  description TEXT NOT NULL DEFAULT '',
  quantity_e4 INTEGER NOT NULL DEFAULT 10000,
  unit_price_e4 INTEGER NOT NULL DEFAULT 0,
  amount_cents INTEGER NOT NULL DEFAULT 0,
  account_id INTEGER NOT NULL REFERENCES accounts(id)
);
CREATE TABLE IF NOT EXISTS bill_payments(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  bill_id INTEGER NOT NULL REFERENCES bills(id) ON DELETE CASCADE,
  tx_id INTEGER NOT NULL REFERENCES transactions(id) ON DELETE CASCADE,
  amount_cents INTEGER NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE TABLE IF NOT EXISTS deposit_items(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  deposit_tx_id INTEGER NOT NULL REFERENCES transactions(id) ON DELETE CASCADE,
  payment_tx_id INTEGER NOT NULL UNIQUE REFERENCES transactions(id) ON DELETE CASCADE,
  amount_cents INTEGER NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE TABLE IF NOT EXISTS estimates(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  number TEXT NOT NULL,
  name_id INTEGER NOT NULL REFERENCES names(id),
  status TEXT NOT NULL DEFAULT 'draft',
  issue_date INTEGER NOT NULL,
  expiry_date INTEGER,
  memo TEXT NOT NULL DEFAULT '',
  bill_to TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  deleted_at INTEGER,
  tax_rate_id INTEGER REFERENCES tax_rates(id) ON DELETE RESTRICT,
  tax_rate_name TEXT NOT NULL DEFAULT '',
  tax_rate_e4 INTEGER NOT NULL DEFAULT 0,
  tax_cents INTEGER NOT NULL DEFAULT 0,
  last_emailed_at INTEGER,
  last_emailed_to TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS estimate_lines(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  estimate_id INTEGER NOT NULL REFERENCES estimates(id) ON DELETE CASCADE,
  sort_order INTEGER NOT NULL DEFAULT 0,
  description TEXT NOT NULL DEFAULT '',
  quantity_e4 INTEGER NOT NULL DEFAULT 10000,
  unit_price_e4 INTEGER NOT NULL DEFAULT 0,
  amount_cents INTEGER NOT NULL DEFAULT 0,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  product_id INTEGER REFERENCES products(id) ON DELETE RESTRICT,
  taxable INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS customer_credits(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  kind TEXT NOT NULL DEFAULT 'memo',
  number TEXT NOT NULL DEFAULT '',
  name_id INTEGER NOT NULL REFERENCES names(id),
  status TEXT NOT NULL DEFAULT 'draft',
  issue_date INTEGER NOT NULL,
  memo TEXT NOT NULL DEFAULT '',
  bill_to TEXT NOT NULL DEFAULT '',
  post_tx_id INTEGER REFERENCES transactions(id),
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  deleted_at INTEGER,
  tax_rate_id INTEGER REFERENCES tax_rates(id) ON DELETE RESTRICT,
  tax_rate_name TEXT NOT NULL DEFAULT '',
  tax_rate_e4 INTEGER NOT NULL DEFAULT 0,
  tax_cents INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS credit_lines(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  credit_id INTEGER NOT NULL REFERENCES customer_credits(id) ON DELETE CASCADE,
  sort_order INTEGER NOT NULL DEFAULT 0,
  description TEXT NOT NULL DEFAULT '',
  quantity_e4 INTEGER NOT NULL DEFAULT 10000,
  unit_price_e4 INTEGER NOT NULL DEFAULT 0,
  amount_cents INTEGER NOT NULL DEFAULT 0,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  product_id INTEGER REFERENCES products(id) ON DELETE RESTRICT,
  taxable INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS credit_applications(
  id INTEGER PRIMARY KEY,
  global_id TEXT NOT NULL DEFAULT (lower(hex(randomblob(16)))) UNIQUE,
  credit_id INTEGER NOT NULL REFERENCES customer_credits(id) ON DELETE CASCADE,
  tx_id INTEGER NOT NULL UNIQUE REFERENCES transactions(id) ON DELETE CASCADE,
  amount_cents INTEGER NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
CREATE INDEX IF NOT EXISTS idx_splits_tx ON splits(tx_id);
CREATE INDEX IF NOT EXISTS idx_splits_account ON splits(account_id);
CREATE INDEX IF NOT EXISTS idx_splits_reconcile_account ON splits(account_id,reconciliation_id,tx_id);
CREATE INDEX IF NOT EXISTS idx_tx_date ON transactions(date);
CREATE INDEX IF NOT EXISTS idx_tx_name ON transactions(name_id);
CREATE INDEX IF NOT EXISTS idx_tx_import ON transactions(import_id);
CREATE INDEX IF NOT EXISTS idx_log_tx ON action_log(tx_id);
CREATE INDEX IF NOT EXISTS idx_log_ts ON action_log(ts);
CREATE INDEX IF NOT EXISTS idx_log_batch ON action_log(batch_id);
CREATE INDEX IF NOT EXISTS idx_audit_events_ts_id ON audit_events(ts DESC,id DESC);
CREATE INDEX IF NOT EXISTS idx_audit_operations_ts_id ON audit_operations(ts DESC,id DESC);
CREATE UNIQUE INDEX IF NOT EXISTS idx_audit_operations_legacy_batch ON audit_operations(legacy_batch_id) WHERE legacy_batch_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_audit_entities_lookup ON audit_event_entities(entity_type,entity_id,event_id DESC);
CREATE INDEX IF NOT EXISTS idx_audit_changes_event ON audit_changes(event_id,ordinal,id);
CREATE INDEX IF NOT EXISTS idx_collab_outbox_state ON collab_outbox(state,audit_operation_id);
CREATE INDEX IF NOT EXISTS idx_collab_conflicts_open ON collab_conflicts(workspace_id,state,remote_revision,id);
CREATE INDEX IF NOT EXISTS idx_rule_cond_rule ON rule_conditions(rule_id);
CREATE INDEX IF NOT EXISTS idx_bank_accts_conn ON bank_accounts(connection_id);
CREATE INDEX IF NOT EXISTS idx_bank_accts_kesta ON bank_accounts(kesta_account_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_tax_rates_active_name ON tax_rates(name COLLATE NOCASE) WHERE archived_at IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_tax_rates_default ON tax_rates(is_default) WHERE is_default = 1 AND archived_at IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_products_active_name ON products(name COLLATE NOCASE) WHERE archived_at IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_products_active_sku ON products(sku COLLATE NOCASE) WHERE archived_at IS NULL AND sku != '';
CREATE INDEX IF NOT EXISTS idx_invoices_name ON invoices(name_id);
CREATE INDEX IF NOT EXISTS idx_invoices_status ON invoices(status) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_invoice_lines_inv ON invoice_lines(invoice_id);
CREATE INDEX IF NOT EXISTS idx_invoice_payments_inv ON invoice_payments(invoice_id);
CREATE INDEX IF NOT EXISTS idx_invoice_payments_tx ON invoice_payments(tx_id);
CREATE INDEX IF NOT EXISTS idx_bills_name ON bills(name_id);
CREATE INDEX IF NOT EXISTS idx_bills_status ON bills(status) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_bill_lines_bill ON bill_lines(bill_id);
CREATE INDEX IF NOT EXISTS idx_bill_payments_bill ON bill_payments(bill_id);
CREATE INDEX IF NOT EXISTS idx_bill_payments_tx ON bill_payments(tx_id);
CREATE INDEX IF NOT EXISTS idx_deposit_items_deposit ON deposit_items(deposit_tx_id);
CREATE INDEX IF NOT EXISTS idx_estimates_name ON estimates(name_id);
CREATE INDEX IF NOT EXISTS idx_estimate_lines_est ON estimate_lines(estimate_id);
CREATE INDEX IF NOT EXISTS idx_customer_credits_name ON customer_credits(name_id);
CREATE INDEX IF NOT EXISTS idx_customer_credits_tx ON customer_credits(post_tx_id);
CREATE INDEX IF NOT EXISTS idx_credit_lines_credit ON credit_lines(credit_id);
CREATE INDEX IF NOT EXISTS idx_credit_applications_credit ON credit_applications(credit_id);
)SQL";

}  // namespace kesta
