// Money and date presentation and entry, and safe markup: formatting,
// parsing, and the input fields that use them (cents-first money fields,
// date fields). Served as /fields.js and shared by both pages as
// window.KestaShared.fields; import it as "./fields.js" anywhere.

export {
  formatMoney, centsToText, formatE4, parseMoney, parseE4, parseFixed, cleanMoneyText,
  centsFirstKey, centsFirstText, CENTS_FIRST_MAX_DIGITS,
} from "./lib/money.js";
export { formatDate, dateToInput, inputToDate, today } from "./lib/dates.js";
export { escapeHtml, el, setChildren } from "./lib/html.js";
export { moneyField, autoDecimalOn } from "./components/money-field.js";
export { dateField } from "./components/date-field.js";
