// Pieces both hosts build on GLib: completing deferred requests on the main
// loop, the icon, and the shutdown wait for deferred requests.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include "main/intake.h"

namespace kesta {

// The intake's completion ops for a host whose main loop is the default GLib
// context: post hands the finished request to complete(d) on that loop.
void gtk_intake_install(void (*complete)(IntakeDeferred* d), void (*drop)(void* host_ctx));

// The reply's body as GBytes: constant asset bytes without a copy, or the
// JSON body moved out of the reply (overwritten with zeros when freed if secret).
GBytes* gtk_reply_bytes(IntakeReply& reply);

// The application icon from the embedded "/icon.ico", scaled to size; null on failure.
GdkPixbuf* gtk_app_icon(int size);

// Waits while locked deferred requests run: 20 ms rounds, at most 250 of them.
void gtk_wait_in_flight();

// Runs fn(arg) on the default main loop later: always from an idle callback,
// also when called on the loop itself (a company route posts the page's
// reload while its own answer is still on the way). Any thread.
bool gtk_post_later(void (*fn)(void*), void* arg);

}  // namespace kesta
