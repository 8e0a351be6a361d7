// Rules that depend on one account, removed with it.

#include <string>
#include <vector>

#include "audit/audit.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "rules/rules.h"

namespace kesta {

// Deletes every rule tied to the account, either through its account_id column or through an
// 'account' condition whose text value equals the id, and returns how many were deleted. It
// returns 0 both when none match and when the query cannot be prepared. Each deleted rule gets its
// own "rule.delete" event under operation_id.
int rules_delete_for_account(int64_t operation_id, int64_t account_id) {
    std::vector<int64_t> rules;
    {
        Stmt st(db_conn(),
                "SELECT id FROM rules WHERE account_id=?1 OR id IN (SELECT rule_id FROM rule_conditions "
                "WHERE field='account' AND value=CAST(?1 AS TEXT)) ORDER BY id");
        if (!st) return 0;
        st.bind(1, account_id);
        while (st.row()) rules.push_back(st.col_int(0));
    }
    // The ids are collected first, and the selecting statement is closed before any row is
    // deleted.
    for (int64_t rule : rules) {
        int64_t event = add_event(operation_id, "rule.delete", "rule", rule);
        std::vector<int64_t> conditions;
        {
            Stmt st(db_conn(), "SELECT id FROM rule_conditions WHERE rule_id=? ORDER BY id");
            st.bind(1, rule);
            while (st.row()) conditions.push_back(st.col_int(0));
        }
        // Recorded while the rows exist: a condition's value is resolved against its row.
        int ordinal = record_row_state(event, "rule", rule, true);
        // The returned ordinal is passed on, so each condition's entry follows the rule's entry on
        // the same event.
        for (int64_t c : conditions) ordinal = record_row_state(event, "rule_condition", c, true, ordinal);
        Stmt del_conditions(db_conn(), "DELETE FROM rule_conditions WHERE rule_id=?");
        del_conditions.bind(1, rule);
        del_conditions.step();
        Stmt del(db_conn(), "DELETE FROM rules WHERE id=?");
        del.bind(1, rule);
        del.step();
    }
    return static_cast<int>(rules.size());
}

}  // namespace kesta
