// GLib glue shared by the window and browser mode.

#include "main/gtk_util_gtk.h"

#include <cstdlib>
#include <utility>

#include "main/assets.h"
#include "main/host_state.h"

namespace kesta {

namespace {

// Stays null until gtk_intake_install runs; while it is null, post refuses every hand-off, so the
// intake is never given a completion path that nothing would run.
void (*g_complete)(IntakeDeferred*) = nullptr;

// Runs once on the default main context (G_SOURCE_REMOVE) and passes the finished request to the
// installed completion.
gboolean complete_on_loop(gpointer data) {
    g_complete(static_cast<IntakeDeferred*>(data));
    return G_SOURCE_REMOVE;
}

bool post(IntakeDeferred* d) {
    if (!g_complete) return false;
    // With a null context this targets the default one; GLib runs the function at once when the
    // calling thread already owns that context, and otherwise queues it.
    g_main_context_invoke(nullptr, complete_on_loop, d);
    return true;
}

// The intake keeps a pointer to this table (intake_set_host), so it has static storage; drop is
// filled in by gtk_intake_install.
IntakeHostOps g_ops = {post, nullptr};

// A GBytes free function gets only one pointer, so the body is boxed with the length and secret
// flag that intake_release_body needs.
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
    // std::exchange takes the body out of the reply, and zeroing len and cap leaves the reply
    // empty; from here the GBytes owns the body and frees it through free_owned when its last
    // reference goes.
    OwnedBody* b = new OwnedBody{std::exchange(reply.resp.body, nullptr), reply.resp.len, reply.secret};
    reply.resp.len = reply.resp.cap = 0;
    // No body was allocated, so nothing is freed: empty static bytes stand in.
    if (!b->body) {
        delete b;
        return g_bytes_new_static("", 0);
    }
    return g_bytes_new_with_free_func(b->body, b->len, free_owned, b);
}

// The image of the embedded icon drawn at exactly size pixels: a 32-bit DIB
// entry (rows bottom to top, BGRA), as our icon file holds them.
static GdkPixbuf* icon_entry(const unsigned char* ico, uint64_t n, int size) {
    // Little-endian reads that give 0 past the end of the data, so a truncated file yields a zero
    // count or offset instead of a read out of bounds; bytes 0x20 0x00 read as 32.
    auto u16 = [&](uint64_t at) { return at + 2 <= n ? unsigned(ico[at] | ico[at + 1] << 8) : 0u; };
    auto u32 = [&](uint64_t at) { return at + 4 <= n ? u16(at) | uint32_t(u16(at + 2)) << 16 : 0u; };
    // The entry count sits at offset 4; directory entries are 16 bytes each from offset 6, with
    // width at byte 0, height at byte 1, data length at 8 and data offset at 12.
    unsigned count = u16(4);
    for (unsigned i = 0; i < count; i++) {
        uint64_t e = 6 + 16ull * i;
        // Width and height are single bytes compared with size, so a size of 256 or more never
        // matches any entry.
        if (e + 16 > n || ico[e] != size || ico[e + 1] != size) continue;
        uint64_t off = u32(e + 12), len = u32(e + 8);
        // The first entry of the right size decides: it must hold a 40-byte header with 32 bits
        // per pixel at offset 14, or the result is null without trying further entries.
        if (off + len > n || u32(off) != 40 || u16(off + 14) != 32) return nullptr;
        uint64_t pixels = off + 40;
        // For size 32, 32 × 32 × 4 = 4096 pixel bytes must lie within the data after the header.
        if (pixels + uint64_t(size) * size * 4 > n) return nullptr;
        GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
        guchar* dst = gdk_pixbuf_get_pixels(pb);
        int stride = gdk_pixbuf_get_rowstride(pb);
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                // Output row y reads stored row size-1-y, because the rows are stored bottom to
                // top; the writes below reorder BGRA into RGBA.
                const unsigned char* p = ico + pixels + (uint64_t(size - 1 - y) * size + x) * 4;
                guchar* d = dst + y * stride + x * 4;
                d[0] = p[2];
                d[1] = p[1];
                d[2] = p[0];
                d[3] = p[3];
            }
        return pb;
    }
    return nullptr;
}

GdkPixbuf* gtk_app_icon(int size) {
    uint64_t n = 0;
    const unsigned char* ico = asset_lookup("/icon.ico", &n, nullptr);
    return ico ? icon_entry(ico, n, size) : nullptr;
}

bool gtk_post_later(void (*fn)(void*), void* arg) {
    struct Posted {
        void (*fn)(void*);
        void* arg;
    };
    // The box is freed by the idle callback after fn runs.
    Posted* p = new Posted{fn, arg};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            Posted* p = static_cast<Posted*>(data);
            p->fn(p->arg);
            delete p;
            return G_SOURCE_REMOVE;
        },
        p, nullptr);
    return true;
}

void gtk_wait_in_flight() {
    // At most 250 × 20 ms = 5 s, and it returns as soon as the counter reaches 0; after a timeout,
    // requests may still be in flight.
    for (int round = 0; round < 250 && host_in_flight().load() > 0; round++) g_usleep(20 * 1000);
}

}  // namespace kesta
