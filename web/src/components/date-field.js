// Date input fields: a date input edited as YYYY-MM-DD, read and written as
// the books' YYYYMMDD integers. Returns { el, get(), set(ymd) }; get() is
// null when the field is empty or holds no real date.

import { dateToInput, inputToDate } from "../lib/dates.js";

export function dateField(input, { min = 19000101, max = 29991231 } = {}) {
  input.type = "date";
  input.min = dateToInput(min);
  input.max = dateToInput(max);
  return {
    el: input,
    get() {
      const v = inputToDate(input.value);
      return v !== null && v >= min && v <= max ? v : null;
    },
    set(ymd) {
      input.value = dateToInput(ymd);
    },
  };
}
