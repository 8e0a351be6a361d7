// Descriptions of audit history entries for the Activity view.
// Entry point of /history.js; filled in with the rest of the web client.

export {};
