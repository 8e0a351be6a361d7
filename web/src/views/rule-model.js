// What the Rules screen knows about rules, without the page: the condition
// fields and operators a rule may use, rules and conditions in words, the
// order in which rules run, which rules are payees' default categories, and
// what a new rule takes from an existing transaction.

import { formatMoney } from "../fields.js";

export const FIELDS = [
  ["description", "Description"],
  ["payee", "Payee"],
  ["account", "Account"],
  ["amount", "Amount"],
];

export const MAX_CONDITIONS = 12;

// The operator choices of each field: [operator, negate, words]. A negated
// amount comparison is another comparison ("not less than" is "at least"),
// so only "exactly" and "between" are offered negated; any stored
// combination is still described.
export const OPERATORS = {
  description: [["contains", 0, "contains"], ["contains", 1, "does not contain"], ["equals", 0, "is"], ["equals", 1, "is not"]],
  payee: [["equals", 0, "is"], ["equals", 1, "is not"]],
  account: [["equals", 0, "is"], ["equals", 1, "is not"]],
  amount: [
    ["lt", 0, "is less than"], ["lte", 0, "is at most"], ["gt", 0, "is more than"], ["gte", 0, "is at least"],
    ["equals", 0, "is exactly"], ["equals", 1, "is not exactly"], ["between", 0, "is between"], ["between", 1, "is not between"],
  ],
};

const AMOUNT_WORDS = { lt: "is less than", lte: "is at most", gt: "is more than", gte: "is at least", equals: "is exactly", between: "is between" };

export const SIGNS = [
  ["any", "Money in or out"],
  ["negative", "Money out only"],
  ["positive", "Money in only"],
];

const SIGN_WORDS = { any: "In or out", negative: "Money out", positive: "Money in" };
export const signWords = (sign) => SIGN_WORDS[sign] || SIGN_WORDS.any;

export function operatorWords(field, operator, negate) {
  const found = (OPERATORS[field] || []).find(([o, n]) => o === operator && n === (negate ? 1 : 0));
  if (found) return found[2];
  const plain = field === "amount" ? AMOUNT_WORDS[operator] : null;
  if (plain) return negate ? plain.replace(/^is /, "is not ") : plain;
  return (negate ? "not " : "") + operator;
}

// Amount values are whole cents in decimal text; anything else counts as 0,
// as it does when rules run.
export function centsOf(text) {
  const t = String(text ?? "").trim();
  return /^-?\d+$/.test(t) ? Number(t) : 0;
}

const quote = (t) => `“${t}”`;

// One condition in words. names: { payee(id), account(id) } give names, or
// null for one that no longer exists.
export function describeCondition(c, names) {
  const label = (FIELDS.find(([f]) => f === c.field) || [null, c.field])[1];
  const ops = operatorWords(c.field, c.operator, c.negate);
  let value;
  if (c.field === "description") value = quote(c.value);
  else if (c.field === "payee") value = names.payee(c.value) ?? `a deleted payee (${c.value})`;
  else if (c.field === "account") value = names.account(c.value) ?? `a deleted account (${c.value})`;
  else if (c.field === "amount") {
    value = formatMoney(centsOf(c.value));
    if (c.operator === "between") value += " and " + formatMoney(centsOf(c.value2));
  } else value = quote(c.value);
  return `${label} ${ops} ${value}`;
}

export function describeConditions(rule, names) {
  return (rule.conditions || []).map((c) => describeCondition(c, names)).join(" and ");
}

// What the rule does, in words.
export function describeAction(rule) {
  if (rule.action_type === "payee") return `Payee: ${rule.name || `a deleted payee (${rule.name_id})`}`;
  return `Category: ${rule.account_name || `a deleted account (${rule.account_id})`}`;
}

// Position of each enabled rule in the order rules are tried: more
// conditions first, then higher priority, then the older rule. id → 1, 2, …
export function runOrder(rules) {
  const enabled = rules.filter((r) => r.enabled !== 0);
  enabled.sort((a, b) => (b.conditions || []).length - (a.conditions || []).length ||
                         b.priority - a.priority || a.id - b.id);
  return new Map(enabled.map((r, i) => [r.id, i + 1]));
}

// The payee default categories among the rules: for each payee and sign
// (money out, money in), the oldest category rule of that sign whose one
// condition is "payee is" that payee. id → { payee (id), sign }.
export function payeeDefaults(rules) {
  const seen = new Map();
  for (const r of [...rules].sort((a, b) => a.id - b.id)) {
    if (r.action_type !== "category" || (r.sign !== "negative" && r.sign !== "positive")) continue;
    const c = r.conditions || [];
    if (c.length !== 1 || c[0].field !== "payee" || c[0].operator !== "equals" || c[0].negate) continue;
    const key = `${c[0].value}:${r.sign}`;
    if (!seen.has(key)) seen.set(key, { id: r.id, payee: centsOf(c[0].value), sign: r.sign });
  }
  return new Map([...seen.values()].map((d) => [d.id, d]));
}

// The words of a description worth matching on: the longest run of words
// free of digits (store numbers, dates and references end a run), at most
// about 60 characters, the earlier run on a tie. Always a piece of the
// description itself, so that "contains" finds it there.
export function descriptionWords(memo) {
  const text = String(memo ?? "");
  let best = "", start = -1, end = -1;
  const close = () => {
    if (start >= 0 && end - start > best.length) best = text.slice(start, end);
    start = end = -1;
  };
  for (const m of text.matchAll(/\S+/g)) {
    const word = m[0];
    if (/\d/.test(word) || !/\p{L}/u.test(word)) {
      close();
      continue;
    }
    if (start >= 0 && m.index + word.length - start > 60) close();
    if (start < 0) start = m.index;
    end = m.index + word.length;
  }
  close();
  return best;
}

// What a new rule takes from a transaction (GET /api/transactions/{id}):
// the description's words, its payee, the account and amount of its first
// split (what conditions test), its category (none while uncategorized) and
// its side (money in or out). accounts: GET /api/accounts.
export function prefillFromTransaction(tx, accounts) {
  const byId = new Map(accounts.map((a) => [a.id, a]));
  const splits = tx.splits || [];
  const first = splits[0] || null;
  const categorizable = splits.find((s) => !s.is_transfer_split &&
    !["asset", "liability"].includes(byId.get(s.account_id)?.type));
  const cat = categorizable ? byId.get(categorizable.account_id) : null;
  return {
    words: descriptionWords(tx.memo),
    payee: tx.name_id || 0,
    account: first ? first.account_id : 0,
    amount: first ? Math.abs(first.amount_cents) : null,
    category: cat && !/^uncat_/.test(cat.system_role || "") ? cat.id : 0,
    sign: first && first.amount_cents > 0 ? "positive" : "negative",
  };
}
