// Chooses how the page reaches the books: the local API, or Kesta Cloud for a shared company.
// Entry point of /backend.js; filled in with the rest of the web client.

export {};
