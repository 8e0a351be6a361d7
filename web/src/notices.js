// In-app notices that arrive with the update check.
// Entry point of /notices.js; filled in with the rest of the web client.

export {};
