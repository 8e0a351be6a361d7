// Money and date input fields.
// Entry point of /fields.js; filled in with the rest of the web client.

export {};
