// The import screen's statement reader, as tables: it must read every row as
// the import does (tests/import/csv_test.cpp holds the same shapes for the
// server), and decide the file's type, binary content, separator and first
// column guesses before anything is sent.
//
//   node --test tests/web/import.test.mjs
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  readStatement, parseImportDate, parseImportAmount, txDateValid, fileTypeOf, looksBinary, guessSeparator,
  toCommaSeparated, guessColumns, columnNames, dateSamples, cutUtf8,
} from "../../web/src/views/import-csv.js";

const profile = (over = {}) => ({
  date_col: "date", amount_col: "amount", desc_col: "description", credit_col: "", date_format: "%Y-%m-%d",
  skip_rows: 1, negate_amount: false, ...over,
});
const rowsOf = (r) => r.rows.filter((x) => !x.error).map((x) => [x.date, Number(x.cents), x.description]);

test("statements read as the import reads them", () => {
  const cases = [
    // name, text, profile, rows [date, cents, description], errors
    ["header in any case, CRLF", "Date,Amount,Description\r\n2026-01-05,-12.50,Coffee\r\n2026-01-06,100,Pay\r\n",
      profile(), [[20260105, -1250, "Coffee"], [20260106, 10000, "Pay"]], 0],
    ["byte-order mark and LF", "\uFEFFdate,amount,description\n2026-01-05,1.005,x\n", profile(), [[20260105, 101, "x"]], 0],
    ["quoted fields keep commas, quotes and line breaks",
      'date,amount,description\n2026-01-05,"(1,234.50)","Acme, ""the"" shop\nand more"\n', profile(),
      [[20260105, -123450, 'Acme, "the" shop\nand more']], 0],
    ["dollar sign and minus; spaces", "date,amount,description\n2026-01-05,$-5,a\n2026-01-06, 7 ,b\n", profile(),
      [[20260105, -500, "a"], [20260106, 700, "b"]], 0],
    ["debit and credit columns",
      "Date,Debit,Credit,Memo\n2026-01-05,12.50,,out\n2026-01-06,,12.50,in\n2026-01-07,,,none\n2026-01-08,-3,,refund\n",
      profile({ date_col: "Date", amount_col: "Debit", desc_col: "Memo", credit_col: "Credit" }),
      [[20260105, -1250, "out"], [20260106, 1250, "in"], [20260108, 300, "refund"]], 1],
    ["no header: the first line is data", "2026-01-05,Coffee,-3\n2026-01-06,Tea,-2\n",
      profile({ date_col: "Column 1", amount_col: "Column 3", desc_col: "Column 2", skip_rows: 0 }),
      [[20260105, -300, "Coffee"], [20260106, -200, "Tea"]], 0],
    ["skip rows after the header", "date,amount,description\nignored\nignored too\n2026-01-05,1,a\n",
      profile({ skip_rows: 3 }), [[20260105, 100, "a"]], 0],
    ["two-digit years are this century", "date,amount,description\n12/31/99,1,a\n", profile({ date_format: "%m/%d/%y" }),
      [[20991231, 100, "a"]], 0],
    ["negated amounts", "date,amount,description\n2026-01-05,-1,a\n", profile({ negate_amount: true }), [[20260105, 100, "a"]], 0],
    ["bad rows are counted, good ones go on",
      "date,amount,description\n2026-13-45,1,a\nnot a date,1,b\n2026-01-05,abc,c\n2026-01-05\n2026-01-06,2,d\n",
      profile(), [[20260106, 200, "d"]], 4],
    ["a quote that never closes", 'date,amount,description\n2026-01-05,1,ok\n2026-01-06,2,"open\n2026-01-07,3,x\n',
      profile(), [[20260105, 100, "ok"]], 1],
    ["blank lines are not rows; the last header match counts", "x,date,amount,description,date\n\n\n1,no,2,a,2026-02-01\n",
      profile(), [[20260201, 200, "a"]], 0],
  ];
  for (const [name, text, p, rows, errors] of cases) {
    const r = readStatement(text, p, { sample: 100 });
    assert.deepEqual(rowsOf(r), rows, name);
    assert.equal(r.errors, errors, `${name}: ${r.firstError}`);
    assert.equal(r.good + r.errors, r.total, name);
  }
});

test("messages of rows that cannot be read are the import's", () => {
  const cases = [
    ["date,amount,description\n2026-01-05\nx,1,a\n2026-01-05,zz,a\n", profile(), "too few columns in row 1", 3],
    ["date,amount,description\nx,1,a\n", profile(), "bad date: x", 1],
    ["date,amount,description\n2026-02-30,1,a\n", profile(), "bad date: 2026-02-30", 1],
    ["date,amount,description\n2026-01-05,zz,a\n", profile(), "bad amount: zz", 1],
    ["Date,Debit,Credit,Memo\n2026-01-05,,,x\n", profile({ date_col: "Date", amount_col: "Debit", desc_col: "Memo", credit_col: "Credit" }),
      "bad amount in row 1", 1],
    ["Day,Value,Text\n2026-01-05,1,a\n", profile(), "column not found (date=date,amount=amount,desc=description)", 0],
    ["", profile(), "the file is empty", 0],
    ["\r\n\n", profile(), "the file is empty", 0],
    ['date,amount,description\n2026-01-05,1,"open', profile(), "row 1 has a quoted field that is never closed", 1],
  ];
  for (const [text, p, message, total] of cases) {
    const r = readStatement(text, p);
    assert.equal(r.firstError, message, JSON.stringify(text));
    assert.equal(r.total, total, JSON.stringify(text));
  }
});

test("date formats and amounts read as the import reads them", () => {
  const dates = [
    ["2026-01-05", "%Y-%m-%d", 20260105], ["1900-01-05", "%Y-%m-%d", null], ["01/05/2026", "%m/%d/%Y", 20260105],
    ["05/01/2026", "%d/%m/%Y", 20260105], ["12/31/99", "%m/%d/%y", 20991231], ["01-05-2026", "%m-%d-%Y", 20260105],
    ["20260105", "%Y%m%d", 20260105], ["19000101", "%Y%m%d", null], ["2026-01-05", "%d.%m.%Y", null],
    // As the C library reads numbers: leading blanks, short numbers and trailing text are fine.
    [" 2026-1-5 10:00", "%Y-%m-%d", 20260105], ["1/5/2026", "%m/%d/%Y", 20260105], ["2026/01/05", "%Y-%m-%d", null],
    ["+20260105", "%Y%m%d", null],
  ];
  for (const [text, format, date] of dates) assert.equal(parseImportDate(text, format), date, `${text} ${format}`);
  assert.equal(txDateValid(20240229), true);
  assert.equal(txDateValid(20230229), false);

  const amounts = [
    ["(1,234.50)", -123450n], ["$-5", -500n], ["12.345", 1235n], ["12.344", 1234n], ["-0.005", -1n], [".5", 50n],
    ["+7", 700n], ["1e5", null], ["", null], ["1000000000000000", 100000000000000000n], ["1000000000000000.01", null],
    ["abc", null], ["1.2.3", null], ["€5", null],
  ];
  for (const [text, cents] of amounts) assert.equal(parseImportAmount(text), cents, text);
});

test("what the page decides before sending a file", () => {
  assert.equal(fileTypeOf("OFXHEADER:100\nDATA:OFXSGML"), "ofx");
  assert.equal(fileTypeOf("<ofx><bankmsgsrsv1>"), "ofx");
  assert.equal(fileTypeOf("!Type:Bank\nD01/05/2026"), "qif");
  assert.equal(fileTypeOf("Date,Amount,Description\n"), "csv");

  assert.equal(looksBinary("PK\x03\x04\x01\x02"), true);
  assert.equal(looksBinary("a,b\tc\r\n\fd"), false);

  assert.equal(guessSeparator("Date;Amount;Text\n2026-01-05;1,50;x\n"), ";");
  assert.equal(guessSeparator("Date\tAmount\tText\n"), "\t");
  assert.equal(guessSeparator('"a;b;c",x,y\n'), ",");
  assert.equal(guessSeparator("single\n"), ",");

  // Rewritten with commas, a file reads as the original read with its separator.
  const semicolons = 'Date;Amount;Description\n2026-01-05;-4,50;"Caf\u00e9 ""Bleu""; Paris"\n2026-01-06;2;  x, y\n2026-01-07;3;"open';
  const commas = toCommaSeparated(semicolons, ";");
  assert.equal(commas, 'Date,Amount,Description\n2026-01-05,"-4,50","Caf\u00e9 ""Bleu""; Paris"\n2026-01-06,2,"x, y"\n2026-01-07,3,"open');
  const r = readStatement(commas, profile());
  assert.deepEqual(rowsOf(r), [[20260105, -45000, 'Caf\u00e9 "Bleu"; Paris'], [20260106, 200, "x, y"]]);
  assert.equal(r.firstError, "row 3 has a quoted field that is never closed");

  assert.deepEqual(columnNames("a,b,c\n1,2,3\n", 0), ["Column 1", "Column 2", "Column 3"]);
  assert.deepEqual(columnNames("\uFEFFa,b\n", 1), ["a", "b"]);
  assert.deepEqual(guessColumns(["Posting Date", "Description", "Amount", "Type"], null, true),
    { date_col: "Posting Date", desc_col: "Description", amount_col: "Amount", credit_col: "" });
  assert.deepEqual(guessColumns(["Date", "Payee", "Withdrawal", "Deposit"], null, true),
    { date_col: "Date", desc_col: "Payee", amount_col: "Withdrawal", credit_col: "Deposit" });
  assert.deepEqual(guessColumns(["Column 1", "Column 2", "Column 3"], ["01/05/2026", "-4.50", "COFFEE SHOP 12"], false),
    { date_col: "Column 1", desc_col: "Column 3", amount_col: "Column 2", credit_col: "" });

  // The telling date first: 13/01 settles day-first where 05/01 does not.
  assert.deepEqual(dateSamples("d,a\n05/01/2024,1\n13/01/2024,2\n", 0, 1), ["13/01/2024", "05/01/2024"]);
  assert.deepEqual(dateSamples("d,a\n2024-01-05,1\n", 0, 1), ["2024-01-05"]);
  assert.equal(cutUtf8("caf\u00e9", 4), "caf");
});
