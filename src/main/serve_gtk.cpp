// Browser mode: the same intake served over HTTP on 127.0.0.1 only, for
// machines without a display and for tests. Every request needs the session
// token (a cookie set by the printed start URL, or "Authorization: Bearer");
// the Host header must name the loopback address and port and a cross-origin
// Origin is refused, so neither another site nor a rebinding name can drive it.
// Bridge messages arrive on a reserved path outside /api/; the host's scripts
// reach the page through an event stream.
//
// Dialogs answer as a browser user expects; the page's side is
// web/src/lib/host_files.js:
//  - Saving a file or a copy of the company becomes a download. The host
//    writes it into a private scratch folder and sends the page
//    kestaDownload("/__kesta/download/ID", NAME); the page fetches that URL,
//    which answers once, as an attachment, and the file is deleted.
//  - A new company file cannot be placed on the browser's side: it goes into
//    the app-data folder under a unique name, as if that place was chosen.
//  - Opening a company sends kestaChooseCompany([{"name":..},..]) with the
//    company files of the app-data folder. The page answers POST
//    /__kesta/open with a file name from that folder (nothing else is taken),
//    or POST /__kesta/upload?name=NAME with a file's bytes, which the host
//    keeps in the app-data folder under a unique name and opens (an upload
//    that does not open is removed again). Cancel sends nothing.
//  - Message boxes are alert()s; a company switch reloads the page with
//    location.replace().

#include <dirent.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/json_read.h"
#include "api/records.h"
#include "main/app_data.h"
#include "main/bridge.h"
#include "main/company.h"
#include "main/company_files.h"
#include "main/gtk_util_gtk.h"
#include "main/host.h"
#include "main/host_ui.h"
#include "main/intake.h"
#include "main/jobs.h"
#include "main/switch.h"
#include "platform/platform.h"

namespace kesta {

namespace {

constexpr const char* kBridgePath = "/__kesta/bridge";
constexpr const char* kEventsPath = "/__kesta/events";
constexpr const char* kDownloadPath = "/__kesta/download/";
constexpr const char* kOpenPath = "/__kesta/open";
constexpr const char* kUploadPath = "/__kesta/upload";
constexpr size_t kDownloadsKept = 16;
constexpr const char* kCookie = "kesta_session";
constexpr size_t kTokenBytes = 32;  // 256 bits
constexpr size_t kBridgeMessageMax = 1 << 20;

struct Serve {
    SoupServer* server = nullptr;
    GMainLoop* loop = nullptr;
    std::string token;
    int port = 0;
    std::vector<SoupServerMessage*> streams;  // open event streams
    HostStart start;
    bool closing = false;
    std::string scratch;  // private folder of files waiting to be downloaded
    unsigned scratch_seq = 0;
    struct Download {
        std::string id, path, name;
    };
    std::vector<Download> downloads;  // oldest first
    bool switch_left_running = false;
    std::string page = "/";  // where the start URL leads: the page last loaded
};

Serve g;

bool same_secret(const char* a, size_t alen, const std::string& b) {
    if (alen != b.size() || b.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < alen; i++) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void answer_text(SoupServerMessage* msg, guint status, const char* type, const char* body) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body, strlen(body));
}

void answer_json_error(SoupServerMessage* msg, guint status, const char* message) {
    ApiResponse resp;
    api_set_error(resp, status, message);
    answer_text(msg, status, "application/json", api_response_text(resp));
}

// --- checks ------------------------------------------------------------------

bool host_header_ok(SoupMessageHeaders* h) {
    const char* host = soup_message_headers_get_one(h, "Host");
    if (!host) return false;
    std::string port = ":" + std::to_string(g.port);
    return host == "127.0.0.1" + port || host == "localhost" + port;
}

// No Origin (a navigation or a script) or our own origin.
bool origin_ok(SoupMessageHeaders* h) {
    const char* origin = soup_message_headers_get_one(h, "Origin");
    if (!origin) return true;
    std::string port = ":" + std::to_string(g.port);
    return origin == "http://127.0.0.1" + port || origin == "http://localhost" + port;
}

bool token_ok(SoupMessageHeaders* h) {
    const char* auth = soup_message_headers_get_one(h, "Authorization");
    if (auth && strncmp(auth, "Bearer ", 7) == 0) return same_secret(auth + 7, strlen(auth + 7), g.token);
    const char* cookies = soup_message_headers_get_list(h, "Cookie");
    if (!cookies) return false;
    // "a=1; kesta_session=...; b=2"
    std::string want = std::string(kCookie) + "=";
    for (const char* p = cookies; p && *p;) {
        while (*p == ' ' || *p == ';' || *p == ',') p++;
        const char* end = p + strcspn(p, ";,");
        if (size_t(end - p) > want.size() && strncmp(p, want.c_str(), want.size()) == 0 &&
            same_secret(p + want.size(), size_t(end - p) - want.size(), g.token))
            return true;
        p = end;
    }
    return false;
}

// --- host scripts to the page -------------------------------------------------

void send_event(SoupServerMessage* msg, const std::string& script) {
    // One event per script; a line break inside would end the field.
    std::string data = "data: ";
    for (char c : script) data += c == '\n' ? ' ' : c;
    data += "\n\n";
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    soup_message_body_append(body, SOUP_MEMORY_COPY, data.data(), data.size());
    soup_server_message_unpause(msg);
}

void broadcast(const std::string& script) {
    for (SoupServerMessage* msg : g.streams) send_event(msg, script);
}

std::string title_script() {
    char title[kHostTitleMax + 1], escaped[1200];
    host_current_title(title, sizeof title);
    host_escape_script_string(title, 274, escaped, sizeof escaped);
    return std::string("if(window.titlebarSetTitle)titlebarSetTitle(\"") + escaped + "\")";
}

void on_stream_finished(SoupServerMessage* msg, gpointer) {
    for (size_t i = 0; i < g.streams.size(); i++)
        if (g.streams[i] == msg) {
            g.streams.erase(g.streams.begin() + long(i));
            g_object_unref(msg);
            break;
        }
}

void open_stream(SoupServerMessage* msg) {
    soup_server_message_set_status(msg, 200, nullptr);
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_content_type(h, "text/event-stream", nullptr);
    soup_message_headers_replace(h, "Cache-Control", "no-store");
    soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
    g.streams.push_back(static_cast<SoupServerMessage*>(g_object_ref(msg)));
    g_signal_connect(msg, "finished", G_CALLBACK(on_stream_finished), nullptr);
    // The page may subscribe after it said it was ready: it gets the title now.
    send_event(msg, title_script());
    send_event(msg, "if(window.titlebarSetMaximized)titlebarSetMaximized(false)");
}

// --- the window table: scripts, dialogs and downloads ----------------------------

// text as a JavaScript string literal (JSON's rules).
std::string js_string(const char* text) {
    ApiResponse resp;
    api_reset(resp, 200);
    api_append_json_string(resp, text);
    return api_response_text(resp);
}

std::string random_id() {
    unsigned char raw[16];
    if (platform_random_bytes(raw, sizeof raw) != 0) return std::to_string(++g.scratch_seq);
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : raw) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

bool make_scratch() {
    if (!g.scratch.empty()) return true;
    GError* error = nullptr;
    char* dir = g_dir_make_tmp("kesta-downloads-XXXXXX", &error);  // mode 0700
    if (!dir) {
        g_clear_error(&error);
        return false;
    }
    g.scratch = dir;
    g_free(dir);
    return true;
}

void remove_scratch() {
    for (const auto& d : g.downloads) g_unlink(d.path.c_str());
    g.downloads.clear();
    if (g.scratch.empty()) return;
    // Scratch files of saves that never became downloads.
    if (DIR* dir = opendir(g.scratch.c_str())) {
        while (struct dirent* e = readdir(dir))
            if (e->d_name[0] != '.') g_unlink((g.scratch + "/" + e->d_name).c_str());
        closedir(dir);
    }
    g_rmdir(g.scratch.c_str());
    g.scratch.clear();
}

void ui_message(HostIcon, const char*, const char* text) { broadcast("alert(" + js_string(text) + ")"); }

void ui_navigate(const char* page) {
    g.page = page;
    broadcast(std::string("location.replace(") + js_string(page) + ")");
}

void ui_open_uri(const char* uri) { broadcast(std::string("window.location.href=") + js_string(uri)); }

int ui_save_dialog(const HostSaveDialog& d, std::string& path) {
    if (d.kind == HostDialogKind::SaveCompany) {
        path = host_unique_company_path(host_company_file_stem(d.initial_name));
        return path.empty() ? kDialogCancelled : kDialogChosen;
    }
    if (!make_scratch()) return kDialogCancelled;
    path = g.scratch + "/save-" + std::to_string(++g.scratch_seq);
    return kDialogDownload;
}

void ui_download_ready(const char* path, const char* name) {
    if (g.downloads.size() >= kDownloadsKept) {
        g_unlink(g.downloads.front().path.c_str());
        g.downloads.erase(g.downloads.begin());
    }
    Serve::Download d{random_id(), path, name && name[0] ? name : "download"};
    std::string url = kDownloadPath + d.id;
    broadcast("if(window.kestaDownload)kestaDownload(" + js_string(url.c_str()) + "," + js_string(d.name.c_str()) + ")");
    g.downloads.push_back(std::move(d));
}

bool is_company_file_name(const char* name) {
    size_t n = strlen(name);
    if (!n || name[0] == '.' || strchr(name, '/')) return false;
    return (n > 6 && strcasecmp(name + n - 6, ".kesta") == 0) || (n > 3 && strcasecmp(name + n - 3, ".db") == 0);
}

void ui_open_dialog() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(host_app_data_dir())) {
        while (struct dirent* e = readdir(dir)) {
            struct stat st;
            std::string path = std::string(host_app_data_dir()) + "/" + e->d_name;
            if (is_company_file_name(e->d_name) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.push_back(e->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::string list = "[";
    for (size_t i = 0; i < names.size(); i++) list += (i ? ",{\"name\":" : "{\"name\":") + js_string(names[i].c_str()) + "}";
    list += "]";
    broadcast("if(window.kestaChooseCompany)kestaChooseCompany(" + list + ")");
}

void install_ui() {
    HostUi ui;
    ui.run_script = [](const char* script) { broadcast(script); };
    ui.message_box = ui_message;
    ui.set_title = [] { broadcast(title_script()); };
    ui.navigate = ui_navigate;
    ui.post = gtk_post_later;
    ui.open_uri = ui_open_uri;
    ui.save_dialog = ui_save_dialog;
    ui.open_dialog = ui_open_dialog;
    ui.download_ready = ui_download_ready;
    host_ui_install(ui);
}

// GET /__kesta/download/ID: the file once, as an attachment.
void serve_download(SoupServerMessage* msg, const char* id) {
    auto it = std::find_if(g.downloads.begin(), g.downloads.end(), [&](const Serve::Download& d) { return d.id == id; });
    if (it == g.downloads.end()) return answer_json_error(msg, 404, "not found");
    Serve::Download d = *it;
    g.downloads.erase(it);
    GError* error = nullptr;
    GMappedFile* file = g_mapped_file_new(d.path.c_str(), FALSE, &error);
    g_unlink(d.path.c_str());  // the mapping keeps the bytes
    if (!file) {
        g_clear_error(&error);
        return answer_json_error(msg, 404, "not found");
    }
    GBytes* bytes = g_mapped_file_get_bytes(file);
    g_mapped_file_unref(file);
    soup_server_message_set_status(msg, 200, nullptr);
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(h, "Content-Type", "application/octet-stream");
    soup_message_headers_replace(h, "Cache-Control", "no-store");
    soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
    GHashTable* params = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(params, const_cast<char*>("filename"), const_cast<char*>(d.name.c_str()));
    soup_message_headers_set_content_disposition(h, "attachment", params);
    g_hash_table_destroy(params);
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
    g_bytes_unref(bytes);
}

std::string request_text(SoupServerMessage* msg) {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    return body && body->data ? std::string(body->data, size_t(body->length)) : std::string();
}

// POST /__kesta/open: a company file of the app-data folder, by name.
void open_picked(SoupServerMessage* msg) {
    std::string name = request_text(msg);
    std::string path = std::string(host_app_data_dir()) + "/" + name;
    struct stat st;
    if (name.size() > 255 || !is_company_file_name(name.c_str()) || stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return answer_json_error(msg, 400, "no such company file");
    if (host_switching()) return answer_json_error(msg, 503, "Switching companies. Please wait.");
    host_open_chosen_company(path.c_str());
    soup_server_message_set_status(msg, 204, nullptr);
}

// POST /__kesta/upload?name=NAME: keeps the bytes as a company file of the
// app-data folder and opens it.
void open_uploaded(SoupServerMessage* msg, const char* query) {
    char name[1024] = "";
    if (query) query_read_string(query, "name", name, sizeof name);
    if (host_switching()) return answer_json_error(msg, 503, "Switching companies. Please wait.");
    char* dot = strrchr(name, '.');
    if (dot && (strcasecmp(dot, ".kesta") == 0 || strcasecmp(dot, ".db") == 0)) *dot = '\0';
    std::string path = host_unique_company_path(host_company_file_stem(name));
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    if (path.empty() || !body || body->length == 0 ||
        platform_write_file_atomic(path.c_str(), body->data, size_t(body->length)) != 0)
        return answer_json_error(msg, 500, "could not save the uploaded file");
    host_ui_run_script(switch_overlay_script(path.c_str()).c_str());
    switch_to_file(path.c_str(), true);
    soup_server_message_set_status(msg, 204, nullptr);
}

// --- bridge messages -----------------------------------------------------------

void on_bridge_message(const std::string& m) {
    if (m == "dark" || m == "light") {
        host_prefs_set_dark(m == "dark");
    } else if (m == "page:ready") {
        broadcast(title_script());
        broadcast("if(window.titlebarSetMaximized)titlebarSetMaximized(false)");
        if (g.start.startup_error[0]) {
            char escaped[1200];
            host_escape_script_string(g.start.startup_error, 1000, escaped, sizeof escaped);
            g.start.startup_error[0] = '\0';
            broadcast(std::string("alert(\"") + escaped + "\")");
        }
    } else {
        host_bridge_message(m.c_str(), m.size());
    }
    // Window commands mean nothing in a browser tab: accepted and ignored.
}

// --- requests ----------------------------------------------------------------------

void set_reply(SoupServerMessage* msg, IntakeReply& reply) {
    soup_server_message_set_status(msg, reply.status, api_reason_phrase(reply.status));
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(h, "Content-Type", reply.content_type);
    soup_message_headers_replace(h, "X-Content-Type-Options", "nosniff");
    if (!reply.asset) soup_message_headers_replace(h, "Cache-Control", "no-store");
    GBytes* bytes = gtk_reply_bytes(reply);
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
    g_bytes_unref(bytes);
}

// Set on a paused message whose connection ended before its answer was ready.
constexpr const char* kGone = "kesta-gone";

void mark_gone(SoupServerMessage* msg, gpointer) { g_object_set_data(G_OBJECT(msg), kGone, GINT_TO_POINTER(1)); }

void complete_deferred(IntakeDeferred* d) {
    IntakeReply reply;
    auto* msg = static_cast<SoupServerMessage*>(intake_deferred_finish(d, reply));
    if (!g_object_get_data(G_OBJECT(msg), kGone)) {
        set_reply(msg, reply);
        soup_server_message_unpause(msg);
    }
    // reply's body, if not handed over, is freed (and wiped when secret) with reply
    if (reply.secret) api_wipe_body(reply.resp);
    g_signal_handlers_disconnect_by_func(msg, reinterpret_cast<gpointer>(mark_gone), nullptr);
    g_object_unref(msg);
}

// Serves the start URL: a right token sets the session cookie and sends the
// browser on to the first page without the token in its address.
bool start_url(SoupServerMessage* msg, const char* path, const char* query) {
    if (strcmp(path, "/") != 0 || !query) return false;
    char token[256];
    if (!query_read_string(query, "token", token, sizeof token)) return false;
    if (!same_secret(token, strlen(token), g.token)) {
        answer_json_error(msg, 401, "unauthorized");
        return true;
    }
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    std::string cookie = std::string(kCookie) + "=" + g.token + "; Path=/; HttpOnly; SameSite=Strict";
    soup_message_headers_append(h, "Set-Cookie", cookie.c_str());
    soup_message_headers_replace(h, "Referrer-Policy", "no-referrer");
    soup_message_headers_replace(h, "Cache-Control", "no-store");
    soup_server_message_set_redirect(msg, 303, g.page.c_str());
    return true;
}

void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer) {
    SoupMessageHeaders* req = soup_server_message_get_request_headers(msg);
    // Nothing runs for a request that fails a check.
    if (!host_header_ok(req) || !origin_ok(req)) return answer_json_error(msg, 403, "forbidden");
    GUri* uri = soup_server_message_get_uri(msg);
    const char* query = g_uri_get_query(uri);
    if (start_url(msg, path, query)) return;
    if (!token_ok(req)) return answer_json_error(msg, 401, "unauthorized");
    if (g.closing) return answer_json_error(msg, 503, "Kesta is closing.");
    const char* method = soup_server_message_get_method(msg);

    if (strcmp(path, kBridgePath) == 0) {
        if (strcmp(method, "POST") != 0) return answer_json_error(msg, 405, "method not allowed");
        SoupMessageBody* body = soup_server_message_get_request_body(msg);
        GBytes* bytes = soup_message_body_flatten(body);
        gsize n = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
        if (n <= kBridgeMessageMax) on_bridge_message(std::string(data ? data : "", n));
        g_bytes_unref(bytes);
        soup_server_message_set_status(msg, 204, nullptr);
        return;
    }
    if (strcmp(path, kEventsPath) == 0) {
        if (strcmp(method, "GET") != 0) return answer_json_error(msg, 405, "method not allowed");
        return open_stream(msg);
    }
    if (strncmp(path, kDownloadPath, strlen(kDownloadPath)) == 0) {
        if (strcmp(method, "GET") != 0) return answer_json_error(msg, 405, "method not allowed");
        return serve_download(msg, path + strlen(kDownloadPath));
    }
    if (strcmp(path, kOpenPath) == 0 || strcmp(path, kUploadPath) == 0) {
        if (strcmp(method, "POST") != 0) return answer_json_error(msg, 405, "method not allowed");
        return strcmp(path, kOpenPath) == 0 ? open_picked(msg) : open_uploaded(msg, query);
    }

    std::string target = g_uri_get_path(uri);
    if (query) target += std::string("?") + query;
    IntakeInput in;
    in.method = method;
    in.uri = target.c_str();
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    if (body && body->length > 0) {
        in.body = static_cast<char*>(malloc(size_t(body->length) + 1));
        if (in.body) {
            memcpy(in.body, body->data, size_t(body->length));
            in.body[body->length] = '\0';
            in.body_len = uint64_t(body->length);
        }
    }
    in.host_ctx = g_object_ref(msg);
    IntakeReply reply;
    if (intake_receive(in, reply) == kIntakeDeferred) {
        soup_server_message_pause(msg);
        g_signal_connect(msg, "finished", G_CALLBACK(mark_gone), nullptr);
        g_signal_connect(msg, "disconnected", G_CALLBACK(mark_gone), nullptr);
        return;
    }
    g_object_unref(msg);
    set_reply(msg, reply);
}

// --- start and stop ------------------------------------------------------------------

gboolean on_signal(gpointer) {
    if (g.closing) return G_SOURCE_CONTINUE;
    g.closing = true;
    soup_server_disconnect(g.server);
    gtk_wait_in_flight();
    if (switch_wait(5000))
        host_close_company_if_free();
    else
        g.switch_left_running = true;
    remove_scratch();
    g_main_loop_quit(g.loop);
    return G_SOURCE_CONTINUE;
}

bool make_token() {
    const char* env = getenv("KESTA_SERVE_TOKEN");
    if (env && env[0]) {
        g.token = env;
        return true;
    }
    unsigned char raw[kTokenBytes];
    if (platform_random_bytes(raw, sizeof raw) != 0) return false;
    static const char kHex[] = "0123456789abcdef";
    for (unsigned char b : raw) {
        g.token += kHex[b >> 4];
        g.token += kHex[b & 15];
    }
    return true;
}

}  // namespace

int host_run_serve(const HostArgs& args) {
    host_app_data_init();
    if (!make_token()) {
        fputs("kesta: no random source for the session token\n", stderr);
        return 1;
    }
    host_open_first_company(args.company_path, args.company_name, g.start);
    gtk_intake_install(complete_deferred, [](void* ctx) { g_object_unref(ctx); });
    install_ui();
    host_install_company_hooks();
    g.page = g.start.welcome ? "/welcome.html" : "/";

    g.server = soup_server_new("server-header", nullptr, nullptr);
    soup_server_add_handler(g.server, nullptr, on_request, nullptr, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, guint16(args.port));
    GError* error = nullptr;
    bool listening = soup_server_listen(g.server, address, SoupServerListenOptions(0), &error);
    g_object_unref(address);
    g_object_unref(loopback);
    if (!listening) {
        fprintf(stderr, "kesta: cannot listen on 127.0.0.1:%d: %s\n", args.port, error ? error->message : "?");
        g_clear_error(&error);
        return 1;
    }
    GSList* uris = soup_server_get_uris(g.server);
    if (uris) g.port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

    printf("Kesta is serving at http://127.0.0.1:%d/?token=%s\n", g.port, g.token.c_str());
    fflush(stdout);

    g.loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, on_signal, nullptr);
    g_unix_signal_add(SIGINT, on_signal, nullptr);
    g_main_loop_run(g.loop);
    fflush(nullptr);
    // A job or deferred request may still hold the company file: leave it to the exit.
    if (jobs_running() || host_in_flight().load() > 0 || g.switch_left_running) _exit(0);
    return 0;
}

}  // namespace kesta
