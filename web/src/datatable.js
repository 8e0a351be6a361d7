// Sortable, resizable tables of the company application.
// Entry point of /datatable.js; filled in with the rest of the web client.

export {};
