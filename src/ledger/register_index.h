// An account register kept in memory: every active transaction with a split
// on the accounts, in date and id order, with the accounts' balance after
// each. It answers the plain account register and every running balance in
// time proportional to the page, whatever the size of the books.
//
// It follows the file's row changes (through the change watch) and patches
// the transactions that changed; it is rebuilt when another connection wrote
// to the file, the accounts changed, or too much changed at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kesta {

struct RegisterEntry {
    int64_t date, id;
    int64_t amount;   // the transaction's splits on the accounts, summed
    int64_t balance;  // the accounts' balance after this transaction
    bool uncategorized;
    // What the register's quick filters test, as the filters define it:
    bool cleared;     // some split of the transaction (on any account) is cleared
    bool unreviewed;  // its payee is not reviewed (name_reviewed=0)
    bool suggested;   // it carries an unaccepted suggestion
};

struct RegisterIndex {
    std::vector<RegisterEntry> rows;  // date, then id order
    // Position of the first entry at or after (date, id).
    size_t lower_bound(int64_t date, int64_t id) const;
};

// The index of these accounts over the given split source ("splits"), up to
// date with the file; null when it cannot be built.
const RegisterIndex* register_index_for(const std::vector<int64_t>& accounts, const char* split_source);

}  // namespace kesta
