// Open, revalidate and copy the company file. A failed open leaves no file
// open and the file on disk as it was: migrations run in one transaction
// that is rolled back as a whole, after a copy of the old file was kept.

#include "db/open.h"

#include <strings.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "db/connection.h"
#include "db/migrate.h"
#include "db/schema.h"
#include "db/system_accounts.h"
#include "platform/file_move.h"

namespace kesta {

namespace {

// Shown both when the engine reports the file is not a database at all and when it holds tables
// but none of the four marker tables that recognize() counts.
constexpr const char* kNotBooks = "This file does not appear to be a Kesta books file.";
// A printf format that takes the file's user_version first and kSchemaVersion second.
constexpr const char* kNewerFile =
    "This company file was created with a newer version of Kesta (file schema v%d, this app supports v%d)."
    "\n\nPlease update Kesta to open this file.";
// Set when foreign_keys=ON does not read back as 1.
constexpr const char* kSafetyChecks = "Could not enable company-file safety checks.";
// The buffer in pre_migration_backup is 64 bytes larger than this, so snprintf never cuts the name
// silently; a full name of 999 characters or more is refused.
constexpr size_t kBackupNameMax = 999;  // a pre-migration backup name must stay below this
// The temporary name buffer holds this many characters plus the terminator, so dest may be at most
// 1019 characters before ".tmp" is appended.
constexpr size_t kCopyTempMax = 1023;   // "%s.tmp" of a copy destination must fit this
// db_pre_update_backup refuses a stem of this length or longer before it appends
// ".pre-update.bak".
constexpr size_t kUpdateStemMax = 1064;

// A fresh empty company as built by the first in-memory open, copied into
// later ones instead of running the schema and migrations again.
sqlite3* g_memory_template = nullptr;

// An exact byte comparison, so only the literal ":memory:" takes the in-memory paths; any other
// name is treated as a file on disk.
bool is_memory(const char* path) { return strcmp(path, ":memory:") == 0; }

// Sets the message the host shows and writes the same line to standard error.
void set_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts the message at kDbErrorMax bytes. The message is passed on through "%s" so that a
// '%' inside the formatted text is not read as a directive a second time.
void set_error(const char* fmt, ...) {
    char message[kDbErrorMax + 1];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    db_set_last_error("%s", message);
    fprintf(stderr, "%s\n", message);
}

// ---- word_match -------------------------------------------------------------

bool is_word_byte(unsigned char c) {
    // ASCII only: every byte of 0x80 or above, including each byte of a multi-byte UTF-8
    // character, counts as a word boundary.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Adding 32 maps 'A' (65) to 'a' (97); every byte outside A–Z passes through unchanged.
unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// The function is registered for any argument count, so a wrong count is answered here with 0
// rather than an SQL error. A NULL in either argument also gives 0.
void word_match_sql(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc != 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    // The text is fetched before its byte count, so the count describes the UTF-8 form that was
    // just produced.
    const unsigned char* text = sqlite3_value_text(argv[0]);
    int text_len = sqlite3_value_bytes(argv[0]);
    const unsigned char* word = sqlite3_value_text(argv[1]);
    int word_len = sqlite3_value_bytes(argv[1]);
    // A null pointer here, for example when the conversion runs out of memory, counts as no match.
    if (!text || !word) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    // The explicit lengths mean the whole value is compared, including any bytes after an embedded
    // NUL.
    bool match = db_word_match(std::string_view(reinterpret_cast<const char*>(text), text_len),
                               std::string_view(reinterpret_cast<const char*>(word), word_len));
    sqlite3_result_int(ctx, match ? 1 : 0);
}

// ---- small helpers ------------------------------------------------------------

// The first column of the first row as text into buf; false when the query fails.
bool query_text(sqlite3* db, const char* sql, char* buf, size_t size, int* rc_out = nullptr) {
    // A null statement lets the single finalize below serve every path, because finalizing a null
    // statement does nothing.
    sqlite3_stmt* st = nullptr;
    // Callers see an empty string whenever the query fails or yields no row.
    buf[0] = '\0';
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            // The result is cut to size; a NULL column is stored as "".
            snprintf(buf, size, "%s", t ? reinterpret_cast<const char*>(t) : "");
            rc = SQLITE_OK;
        } else if (rc == SQLITE_DONE) {
            // A query that yields no row still succeeds, leaving buf empty.
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(st);
    // rc_out receives the engine code from prepare or step, so callers can tell which error
    // occurred.
    if (rc_out) *rc_out = rc;
    return rc == SQLITE_OK;
}

// The result of the first read of a file, which decides whether to refuse it, build it new, or
// migrate it.
struct Recognized {
    int rc = SQLITE_OK;  // of the query; SQLITE_NOTADB for a file that is not a database
    // The number of all tables; 0 means an empty or newly created file.
    int64_t tables = 0;
    // How many of the four marker tables exist. A non-zero table count with 0 here marks another
    // program's database.
    int64_t core_tables = 0;
};

// Each IN test yields 0 or 1, so the SUM counts marker tables. COALESCE turns the NULL that SUM
// returns over no rows into 0. For a file with accounts, splits and ten other tables, this yields
// tables 12 and core_tables 2.
Recognized recognize(sqlite3* db) {
    Recognized r;
    sqlite3_stmt* st = nullptr;
    r.rc = sqlite3_prepare_v2(db,
                              "SELECT COUNT(*), COALESCE(SUM(name IN ('accounts','splits','import_profiles',"
                              "'category_rules')),0) FROM sqlite_master WHERE type='table'",
                              -1, &st, nullptr);
    if (r.rc == SQLITE_OK) {
        r.rc = sqlite3_step(st);
        if (r.rc == SQLITE_ROW) {
            r.tables = sqlite3_column_int64(st, 0);
            r.core_tables = sqlite3_column_int64(st, 1);
            // A row becomes SQLITE_OK; any other step result stays in rc for the caller.
            r.rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(st);
    return r;
}

// ---- verification ---------------------------------------------------------------

enum Check { kIntegrity = 1, kForeignKeys = 2, kProbe = 4 };  // run in this order

// Indexes the file format does not name but the program's lookups need: the
// register finds the document behind a posting by its transaction, a list of
// invoices, estimates or credits sums their lines (and credits their uses)
// from an index alone, and deleting a split or a transaction checks the rows
// that name it as their transfer peer (without an index, a scan of every
// split or transaction per deleted row). Made with a
// new or migrated file's objects, else on open; files without them still open,
// and a read-only file simply goes without.
void ensure_lookup_indexes(sqlite3* db) {
    // The return value is ignored. sqlite3_exec stops at the first failing statement, so on a
    // read-only file or a file missing one of these tables the remaining indexes are skipped and
    // the open goes on. IF NOT EXISTS makes each repeated open a no-op.
    sqlite3_exec(db,
                 "CREATE INDEX IF NOT EXISTS idx_invoices_post_tx ON invoices(post_tx_id) WHERE post_tx_id IS NOT NULL;"
                 "CREATE INDEX IF NOT EXISTS idx_bills_post_tx ON bills(post_tx_id) WHERE post_tx_id IS NOT NULL;"
                 "CREATE INDEX IF NOT EXISTS idx_invoice_lines_sums ON invoice_lines(invoice_id,amount_cents);"
                 "CREATE INDEX IF NOT EXISTS idx_estimate_lines_sums ON estimate_lines(estimate_id,amount_cents);"
                 "CREATE INDEX IF NOT EXISTS idx_credit_lines_sums ON credit_lines(credit_id,amount_cents);"
                 "CREATE INDEX IF NOT EXISTS idx_credit_applications_sums ON credit_applications(credit_id,amount_cents);"
                 "CREATE INDEX IF NOT EXISTS idx_splits_transfer_peer ON splits(transfer_peer_split_id) WHERE "
                 "transfer_peer_split_id IS NOT NULL;"
                 "CREATE INDEX IF NOT EXISTS idx_tx_transfer ON transactions(transfer_id) WHERE transfer_id IS NOT NULL",
                 nullptr, nullptr, nullptr);
}

// Columns the program reads without checking first; a file that lacks one of
// them is refused rather than failing later in the middle of a request.
constexpr const char* kSchemaProbe =
    "SELECT ao.undo_version, ae.audit_operation_id, ac.entity_type, aee.relationship,"
    " t.review_status, t.pending_amount_cents, s.tx_id, s.account_id, s.amount_cents,"
    " a.system_role, a.tax_pct, n.name, n.tax_exempt, n.default_tax_rate_id, st.key, im.filename,"
    " r.action_type, i.status, i.tax_rate_id, i.tax_cents, e.tax_rate_id, e.tax_cents,"
    " cc.tax_rate_id, cc.tax_cents, il.product_id, il.taxable, el.product_id, el.taxable,"
    " cl.product_id, cl.taxable, b.status, p.name, tr.rate_e4,"
    " cf.remote_operation_id, cf.local_change_id, cf.resolution, cf.state, co.skipped"
    " FROM audit_operations ao CROSS JOIN audit_events ae CROSS JOIN audit_changes ac"
    " CROSS JOIN audit_event_entities aee CROSS JOIN transactions t CROSS JOIN splits s"
    " CROSS JOIN accounts a CROSS JOIN names n CROSS JOIN settings st CROSS JOIN imports im"
    " CROSS JOIN rules r CROSS JOIN invoices i CROSS JOIN estimates e CROSS JOIN customer_credits cc"
    " CROSS JOIN invoice_lines il CROSS JOIN estimate_lines el CROSS JOIN credit_lines cl"
    " CROSS JOIN bills b CROSS JOIN products p CROSS JOIN tax_rates tr CROSS JOIN collab_conflicts cf"
    " CROSS JOIN collab_outbox co LIMIT 0";

// Every check reports through this prefix, which names kSchemaVersion.
void verify_failed(const char* message) {
    set_error("Company-file migration to schema v%d failed: %s", kSchemaVersion, message);
}

// A sound database makes integrity_check return one row reading "ok"; otherwise it returns one row
// per problem found.
int check_integrity(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        verify_failed(sqlite3_errmsg(db));
        return -1;
    }
    int rows = 0;
    bool ok = false;
    // Only the first row is compared, but every row is counted, so a report of several rows fails
    // even when the first one reads "ok".
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        if (rows++ == 0) ok = t && strcmp(reinterpret_cast<const char*>(t), "ok") == 0;
    }
    sqlite3_finalize(st);
    // The loop ended on something other than SQLITE_DONE, so the engine's own message is reported
    // instead of the check's.
    if (rc != SQLITE_DONE) {
        verify_failed(sqlite3_errmsg(db));
        return -1;
    }
    if (!ok || rows != 1) {
        verify_failed("database integrity check failed");
        return -1;
    }
    return 0;
}

// foreign_key_check returns one row per violation, holding the table, the rowid and the parent
// table; only the first row is reported.
int check_foreign_keys(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA foreign_key_check", -1, &st, nullptr) != SQLITE_OK) {
        verify_failed(sqlite3_errmsg(db));
        return -1;
    }
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        const unsigned char* table = sqlite3_column_text(st, 0);
        // For a table without rowids this column is NULL, which reads as 0.
        long long rowid = sqlite3_column_int64(st, 1);
        const unsigned char* parent = sqlite3_column_text(st, 2);
        char message[kDbErrorMax + 1];
        snprintf(message, sizeof message, "foreign-key validation failed (%s row %lld references %s)",
                 table ? reinterpret_cast<const char*>(table) : "unknown table", rowid,
                 parent ? reinterpret_cast<const char*>(parent) : "an unknown parent");
        // The message is built before finalizing because table and parent point into the
        // statement's memory.
        sqlite3_finalize(st);
        verify_failed(message);
        return -1;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
        verify_failed(sqlite3_errmsg(db));
        return -1;
    }
    return 0;
}

// The probe is only prepared and never stepped. Preparing resolves every table and column name, so
// a missing one fails with the engine's "no such" message, and LIMIT 0 keeps the cross join from
// ever being run.
int check_schema_probe(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, kSchemaProbe, -1, &st, nullptr);
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) {
        verify_failed(sqlite3_errmsg(db));
        return -1;
    }
    return 0;
}

// The checks run in the enum's order and stop at the first failure, which leaves that check's
// message as the last error.
int verify(sqlite3* db, int checks) {
    if ((checks & kIntegrity) && check_integrity(db) != 0) return -1;
    if ((checks & kForeignKeys) && check_foreign_keys(db) != 0) return -1;
    if ((checks & kProbe) && check_schema_probe(db) != 0) return -1;
    return 0;
}

// ---- the steps of an open ---------------------------------------------------------

int fail_open() {
    // db_close releases the connection that db_attach made current, so a failed open leaves
    // nothing open.
    db_close();
    return -1;
}

int rollback_and_fail(sqlite3* db) {
    // The result of ROLLBACK is ignored; closing the connection afterwards also discards any
    // transaction still open.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return fail_open();
}

// Copies the file aside before its first migration to this version. A backup
// of that name that is already there is kept: it holds the older original.
int pre_migration_backup(const char* path, int version) {
    // For path "books.db" and version 3 the name is "books.db.pre-migration-v3.bak". The copy is
    // taken before WAL is switched on and before the migration transaction begins, so it holds the
    // unmigrated content.
    char name[kBackupNameMax + 64];
    int n = snprintf(name, sizeof name, "%s.pre-migration-v%d.bak", path, version);
    if (n < 0 || static_cast<size_t>(n) >= kBackupNameMax) {
        set_error("Could not create the pre-migration backup: path too long.");
        return -1;
    }
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symlink still counts as existing and is
    // not written through.
    bool exists = std::filesystem::symlink_status(name, ec).type() != std::filesystem::file_type::not_found;
    if (ec && ec != std::errc::no_such_file_or_directory) exists = true;  // cannot tell: do not write over it
    if (exists) return 0;
    // replace is false, so an existing file at the destination is left in place rather than
    // replaced.
    if (db_copy_to_file(name, false) != 0) {
        set_error("Could not complete the pre-migration backup.");
        return -1;
    }
    return 0;
}

// Switching the journal mode returns the resulting mode as a row. When the engine cannot switch,
// it reports the old mode without an error, so the reply itself is compared. strcasecmp accepts
// the mode name in any case.
int enable_wal(sqlite3* db) {
    char mode[32];
    // Failure of this read is ignored: mode is left "" and the switch below is attempted anyway.
    query_text(db, "PRAGMA journal_mode", mode, sizeof mode);
    if (strcasecmp(mode, "wal") == 0) return 0;
    int rc = SQLITE_OK;
    if (!query_text(db, "PRAGMA journal_mode=WAL", mode, sizeof mode, &rc)) {
        set_error("Could not enable safe database journaling: %s", sqlite3_errmsg(db));
        return -1;
    }
    if (strcasecmp(mode, "wal") != 0) {
        set_error("Could not enable safe database journaling: the journal stayed in %s mode", mode);
        return -1;
    }
    return 0;
}

// Setting foreign_keys has no effect inside a transaction, so the value is read back and must be
// exactly "1".
int enable_foreign_keys(sqlite3* db) {
    char on[8];
    if (sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr) != SQLITE_OK ||
        !query_text(db, "PRAGMA foreign_keys", on, sizeof on) || strcmp(on, "1") != 0) {
        set_error("%s", kSafetyChecks);
        return -1;
    }
    return 0;
}

// The freshly migrated in-memory company is copied into a second in-memory connection. If that
// copy fails, the connection is closed and later in-memory opens build the schema from scratch.
void keep_memory_template(sqlite3* db) {
    sqlite3* copy = nullptr;
    if (sqlite3_open(":memory:", &copy) == SQLITE_OK && db_copy_from_connection(db, copy) == 0) {
        g_memory_template = copy;
        return;
    }
    sqlite3_close(copy);
}

}  // namespace

// Every start position from 0 to last is tried, comparing both sides byte by byte after folding. A
// full match counts only when the bytes on each side are boundaries or the ends of the text. For
// "tax" in "Sales-Tax 5%", the match at position 6 has '-' before it and ' ' after it, so the
// result is true. In "taxes" the match at 0 is followed by 'e', so the result is false.
bool db_word_match(std::string_view text, std::string_view word) {
    if (word.empty() || word.size() > text.size()) return false;
    const size_t last = text.size() - word.size();
    for (size_t at = 0; at <= last; at++) {
        size_t i = 0;
        while (i < word.size() && fold(static_cast<unsigned char>(text[at + i])) ==
                                      fold(static_cast<unsigned char>(word[i])))
            i++;
        if (i < word.size()) continue;
        bool starts = at == 0 || !is_word_byte(static_cast<unsigned char>(text[at - 1]));
        bool ends = at + word.size() == text.size() || !is_word_byte(static_cast<unsigned char>(text[at + word.size()]));
        if (starts && ends) return true;
    }
    return false;
}

int db_open(const char* path) {
    // Any file already open is closed first, so a failure below never leaves the previous file in
    // use.
    db_close();
    db_clear_last_error();
    if (!path) path = "";
    // This return comes before any set_error, so db_last_error stays empty, as it was just
    // cleared.
    if (strlen(path) > kCompanyPathMax) {
        // Opening a cut path would open (or create) some other file.
        fprintf(stderr, "db_open: %s\n", "path too long");
        return -1;
    }

    sqlite3* conn = nullptr;
    // CREATE makes a missing file, which then has no tables and is built as a new company.
    int rc = sqlite3_open_v2(path, &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still return a handle that must be closed; a null handle means
        // allocation failed.
        fprintf(stderr, "db_open: %s\n", conn ? sqlite3_errmsg(conn) : "out of memory");
        sqlite3_close(conn);
        return -1;
    }
    // From here on, conn is the current connection, which fail_open closes and which
    // db_copy_to_file and ensure_system_accounts use.
    db_attach(conn, path);
    // The function is registered before any SQL runs, because the schema or migration steps may
    // call word_match; the return value is ignored.
    sqlite3_create_function(conn, "word_match", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, word_match_sql,
                            nullptr, nullptr);

    const bool memory = is_memory(path);
    // The template's pages replace the empty in-memory database, which skips recognition, schema
    // and migration. If the copy fails, the open falls through and builds the schema normally.
    if (memory && g_memory_template && db_copy_from_connection(g_memory_template, conn) == 0) {
        // foreign_keys is a setting of the connection, not part of the copied pages, so it is
        // turned on again for each open.
        if (enable_foreign_keys(conn) != 0) return fail_open();
        ensure_system_accounts();
        return 0;
    }

    Recognized found = recognize(conn);
    if (found.rc == SQLITE_NOTADB) {
        set_error("%s", kNotBooks);
        return fail_open();
    }
    if (found.rc != SQLITE_OK) {
        fprintf(stderr, "db_open: %s\n", sqlite3_errmsg(conn));
        return fail_open();
    }
    // A database that belongs to another program is refused before anything is written to it.
    if (found.tables > 0 && found.core_tables == 0) {
        set_error("%s", kNotBooks);
        return fail_open();
    }
    const bool new_file = found.tables == 0;

    // A fresh file and an unreadable version both read as 0 here.
    const int version = db_user_version(conn);
    // A newer file is refused before any backup, journal change or write.
    if (version > kSchemaVersion) {
        set_error(kNewerFile, version, kSchemaVersion);
        return fail_open();
    }

    // The backup is taken only for existing books on disk whose version differs from the current
    // one; a new file has nothing to keep.
    if (!memory && found.core_tables > 0 && version != kSchemaVersion && pre_migration_backup(path, version) != 0)
        return fail_open();

    // The journal mode cannot change inside a transaction, so WAL comes before BEGIN. An in-memory
    // database cannot use WAL, so it is skipped there.
    if (!memory && enable_wal(conn) != 0) return fail_open();

    if (new_file || version != kSchemaVersion) {
        // foreign_keys cannot change inside a transaction, so it goes off
        // first: steps rebuild tables that others reference.
        sqlite3_exec(conn, "PRAGMA foreign_keys=OFF", nullptr, nullptr, nullptr);
        // IMMEDIATE takes the write lock at once, so no other connection can write between the
        // steps. A failure here returns before anything has been changed.
        if (sqlite3_exec(conn, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            set_error("Could not begin company-file migration: %s", sqlite3_errmsg(conn));
            return fail_open();
        }
        // Every statement in the script uses IF NOT EXISTS, so on an older file it only adds the
        // tables and indexes that are missing.
        if (sqlite3_exec(conn, kBaseSchemaSql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            const char* message = sqlite3_errmsg(conn);
            // The engine's message can be empty, so a generic text takes its place.
            if (!message || !*message) message = "database schema error";
            fprintf(stderr, "db schema: %s\n", message);
            set_error("Could not prepare this company file: %s", message);
            return rollback_and_fail(conn);
        }
        // db_migrate sets its own error message. The rollback also discards the base schema that
        // was just applied.
        if (db_migrate(conn) != 0) return rollback_and_fail(conn);
        ensure_lookup_indexes(conn);
        // The full verification runs inside the transaction, so any failing check undoes the whole
        // migration and leaves the file as it was on disk.
        if (verify(conn, kIntegrity | kForeignKeys | kProbe) != 0) return rollback_and_fail(conn);
        if (sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            set_error("Could not commit company-file migration: %s", sqlite3_errmsg(conn));
            return rollback_and_fail(conn);
        }
        // The template is kept only after COMMIT, so it holds the committed schema. It is taken
        // before ensure_system_accounts runs, which every template open calls again.
        if (memory && !g_memory_template) keep_memory_template(conn);
    } else if (check_schema_probe(conn) != 0 || check_foreign_keys(conn) != 0) {
        return fail_open();
    } else {
        // Outside any transaction; on a read-only file the failure is ignored.
        ensure_lookup_indexes(conn);
    }

    // Every successful path ends here, with foreign_keys on, after any transaction has ended.
    if (enable_foreign_keys(conn) != 0) return fail_open();
    ensure_system_accounts();
    return 0;
}

int db_revalidate() {
    sqlite3* db = db_conn();
    if (!db) {
        // With no open connection there is nothing to revalidate, and the not-a-books-file message
        // is reported.
        set_error("%s", kNotBooks);
        return -1;
    }
    // A file on disk goes through the full db_open path again. Its path is copied into a string
    // first, so the reopen does not depend on db_path() after db_close.
    if (!is_memory(db_path())) {
        std::string path = db_path();
        db_close();
        return db_open(path.c_str());
    }

    // An in-memory company cannot be reopened, because opening ":memory:" again would give an
    // empty database. Instead, its replaced content is checked and migrated in place.
    db_clear_last_error();
    Recognized found = recognize(db);
    // Any failure to read the restored content, including SQLITE_NOTADB, is reported as not a
    // books file; the connection stays open.
    if (found.rc != SQLITE_OK || (found.tables > 0 && found.core_tables == 0)) {
        set_error("%s", kNotBooks);
        return -1;
    }
    const int version = db_user_version(db);
    if (version > kSchemaVersion) {
        set_error("This backup was created with a newer version of Kesta.");
        return -1;
    }
    // A restored file with no tables falls to the migration branch even at the current version,
    // which builds its base schema.
    if (found.tables > 0 && version == kSchemaVersion) {
        if (check_schema_probe(db) != 0 || check_foreign_keys(db) != 0) return -1;
    } else {
        // foreign_keys must be off before BEGIN, because the setting cannot change inside a
        // transaction.
        sqlite3_exec(db, "PRAGMA foreign_keys=OFF", nullptr, nullptr, nullptr);
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            set_error("Could not begin restore migration.");
            return -1;
        }
        bool ok = true;
        if (sqlite3_exec(db, kBaseSchemaSql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            set_error("Could not prepare restored file: %s", sqlite3_errmsg(db));
            ok = false;
        }
        // Short-circuiting skips the migration once the base schema has failed. This verification
        // leaves out the schema probe.
        ok = ok && db_migrate(db) == 0 && verify(db, kIntegrity | kForeignKeys) == 0;
        if (ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            set_error("Could not commit company-file migration: %s", sqlite3_errmsg(db));
            ok = false;
        }
        if (!ok) {
            // Any failure rolls back the schema, the steps and the version writes together.
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return -1;
        }
    }
    // foreign_keys is turned on for both branches.
    if (enable_foreign_keys(db) != 0) return -1;
    ensure_system_accounts();
    return 0;
}

int db_copy_to_file(const char* dest, bool replace) {
    sqlite3* source = db_conn();
    if (!source || !dest || !*dest) return -1;
    char tmp[kCopyTempMax + 1];
    // For dest "books.bak", the copy is written to "books.bak.tmp" first and then moved into
    // place.
    int n = snprintf(tmp, sizeof tmp, "%s.tmp", dest);
    if (n < 0 || static_cast<size_t>(n) >= sizeof tmp) return -1;
    std::error_code ec;
    // A leftover temporary file from an earlier failed copy is removed; the error is ignored.
    std::filesystem::remove(tmp, ec);

    sqlite3* out = nullptr;
    int rc = sqlite3_open_v2(tmp, &out, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The backup API copies every page into the temporary database.
    if (rc == SQLITE_OK) rc = db_copy_from_connection(source, out) == 0 ? SQLITE_OK : SQLITE_ERROR;
    // A failing close counts as a failed copy. If the open produced no handle, closing a null
    // handle does nothing.
    if (sqlite3_close(out) != SQLITE_OK && rc == SQLITE_OK) rc = SQLITE_ERROR;
    // Only a complete, closed copy is moved, so dest never holds a partly written database.
    // replace decides whether an existing dest is overwritten.
    if (rc == SQLITE_OK && platform_move_file(tmp, dest, replace) == 0) return 0;
    // On any failure the temporary file is removed, and dest is left as it was.
    std::filesystem::remove(tmp, ec);
    return -1;
}

// Copying a connection onto itself is refused.
int db_copy_from_connection(sqlite3* source, sqlite3* target) {
    if (!source || !target || source == target) return -1;
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (!backup) return -1;
    // A step of -1 copies every page at once. The page copy also carries the file header, and with
    // it user_version.
    int rc = sqlite3_backup_step(backup, -1);
    int finish = sqlite3_backup_finish(backup);
    // Both results must succeed: the step must reach SQLITE_DONE and finish must return SQLITE_OK.
    return rc == SQLITE_DONE && finish == SQLITE_OK ? 0 : -1;
}

int db_pre_update_backup() {
    const char* path = db_path();
    // With no connection, an empty path or ":memory:", there is nothing to copy, and the call
    // reports success.
    if (!db_conn() || !*path || is_memory(path)) return 0;
    std::string stem(path);
    size_t slash = stem.find_last_of('/');
    size_t dot = stem.find_last_of('.');
    // Only the extension of the last path component is dropped: "/data/books.db" gives
    // "/data/books", while "/data.v2/books" stays as it is because its last dot comes before the
    // last slash. Only '/' is treated as a separator.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem.resize(dot);
    if (stem.size() >= kUpdateStemMax) return -1;
    // replace is true, so each update backup overwrites the previous one.
    return db_copy_to_file((stem + ".pre-update.bak").c_str(), true);
}

}  // namespace kesta
