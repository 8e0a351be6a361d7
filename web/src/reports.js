// Report screens and their charts.
// Entry point of /reports.js; filled in with the rest of the web client.

export {};
