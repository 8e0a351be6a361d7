// GLib glue shared by the window and browser mode.

#include "main/gtk_util_gtk.h"

#include <cstdlib>
#include <utility>

#include "main/assets.h"
#include "main/host_state.h"

namespace kesta {

namespace {

void (*g_complete)(IntakeDeferred*) = nullptr;

gboolean complete_on_loop(gpointer data) {
    g_complete(static_cast<IntakeDeferred*>(data));
    return G_SOURCE_REMOVE;
}

bool post(IntakeDeferred* d) {
    if (!g_complete) return false;
    g_main_context_invoke(nullptr, complete_on_loop, d);
    return true;
}

IntakeHostOps g_ops = {post, nullptr};

struct OwnedBody {
    char* body;
    uint64_t len;
    bool secret;
};

void free_owned(gpointer data) {
    OwnedBody* b = static_cast<OwnedBody*>(data);
    intake_release_body(b->body, b->len, b->secret);
    delete b;
}

}  // namespace

void gtk_intake_install(void (*complete)(IntakeDeferred* d), void (*drop)(void* host_ctx)) {
    g_complete = complete;
    g_ops.drop = drop;
    intake_set_host(&g_ops);
}

GBytes* gtk_reply_bytes(IntakeReply& reply) {
    if (reply.asset) return g_bytes_new_static(reply.asset, reply.asset_size);
    OwnedBody* b = new OwnedBody{std::exchange(reply.resp.body, nullptr), reply.resp.len, reply.secret};
    reply.resp.len = reply.resp.cap = 0;
    if (!b->body) {
        delete b;
        return g_bytes_new_static("", 0);
    }
    return g_bytes_new_with_free_func(b->body, b->len, free_owned, b);
}

GdkPixbuf* gtk_app_icon(int size) {
    uint64_t n = 0;
    const unsigned char* ico = asset_lookup("/icon.ico", &n, nullptr);
    if (!ico) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("ico", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* scaled = nullptr;
    if (gdk_pixbuf_loader_write(loader, ico, n, nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader);
        if (full) scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_HYPER);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return scaled;
}

void gtk_wait_in_flight() {
    for (int round = 0; round < 250 && host_in_flight().load() > 0; round++) g_usleep(20 * 1000);
}

}  // namespace kesta
