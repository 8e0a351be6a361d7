// The page's bridge messages that both hosts handle alike: the File and Help
// menus, company switching, the recent list and the current company path.
// Window commands and "page:ready" stay with each host.
#pragma once

#include <cstddef>

namespace kesta {

// Main loop. Handles msg (len bytes) when it is one of these messages and
// returns true; false for any other message (the host's own, or unknown).
bool host_bridge_message(const char* msg, size_t len);

// The "menu:help-report" link: a mail to the support address, subject and
// body percent-encoded.
const char* host_support_mail_uri();

// The "menu:help-about" text.
const char* host_about_text();

}  // namespace kesta
