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
//
// The HTTP server itself is http_server_gtk.cpp; this file decides, at the end
// of each head, whether the request may go on and how much body it may send.

#include <dirent.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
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
#include "main/http_server_gtk.h"
#include "main/intake.h"
#include "main/jobs.h"
#include "main/switch.h"
#include "platform/file_move.h"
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

// Body limits by route, decided from the head.
constexpr uint64_t kBridgeMessageMax = uint64_t(1) << 20;
constexpr uint64_t kOpenNameMax = 4096;
constexpr uint64_t kUploadMax = uint64_t(16) << 30;  // a whole company file
constexpr uint64_t kOtherBodyMax = uint64_t(1) << 20;  // read and dropped

struct Serve {
    std::string token;
    int port = 0;
    GMainLoop* loop = nullptr;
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

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// --- checks ------------------------------------------------------------------

bool host_header_ok(const HttpRequest& r) {
    const char* host = http_field(r, "Host");
    if (!host) return false;
    std::string port = ":" + std::to_string(g.port);
    return host == "127.0.0.1" + port || host == "localhost" + port;
}

// No Origin (a navigation or a script) or our own origin.
bool origin_ok(const HttpRequest& r) {
    const char* origin = http_field(r, "Origin");
    if (!origin) return true;
    std::string port = ":" + std::to_string(g.port);
    return origin == "http://127.0.0.1" + port || origin == "http://localhost" + port;
}

bool token_ok(const HttpRequest& r) {
    const char* auth = http_field(r, "Authorization");
    if (auth && strncmp(auth, "Bearer ", 7) == 0) return same_secret(auth + 7, strlen(auth + 7), g.token);
    // "a=1; kesta_session=...; b=2", in any of the Cookie fields
    std::string want = std::string(kCookie) + "=";
    for (const HttpField& f : r.fields) {
        if (strcasecmp(f.name.c_str(), "Cookie") != 0) continue;
        for (const char* p = f.value.c_str(); *p;) {
            while (*p == ' ' || *p == ';' || *p == ',') p++;
            const char* end = p + strcspn(p, ";,");
            if (size_t(end - p) > want.size() && strncmp(p, want.c_str(), want.size()) == 0 &&
                same_secret(p + want.size(), size_t(end - p) - want.size(), g.token))
                return true;
            p = end;
        }
    }
    return false;
}

// --- host scripts to the page -------------------------------------------------

// One event per script; a line break inside would end the field.
std::string event_text(const std::string& script) {
    std::string data = "data: ";
    for (char c : script) data += c == '\n' || c == '\r' ? ' ' : c;  // either would end the field
    data += "\n\n";
    return data;
}

void broadcast(const std::string& script) { http_stream_broadcast(event_text(script)); }

std::string title_script() {
    char title[kHostTitleMax + 1], escaped[1200];
    host_current_title(title, sizeof title);
    host_escape_script_string(title, 274, escaped, sizeof escaped);
    return std::string("if(window.titlebarSetTitle)titlebarSetTitle(\"") + escaped + "\")";
}

void open_stream(HttpConn* c) {
    http_stream_open(c, "text/event-stream", "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n");
    // The page may subscribe after it said it was ready: it gets the title now.
    http_stream_send(c, event_text(title_script()));
    http_stream_send(c, event_text("if(window.titlebarSetMaximized)titlebarSetMaximized(false)"));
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

// "Content-Disposition: attachment" with the name twice: quoted with anything
// but printable ASCII replaced, for old clients, and as UTF-8 in filename*.
std::string content_disposition(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string ascii, encoded;
    for (unsigned char c : name) {
        ascii += c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? char(c) : '_';
        if (isalnum(c) || strchr("!#$&+-.^_`|~", c)) {
            encoded += char(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return "Content-Disposition: attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded + "\r\n";
}

// GET /__kesta/download/ID: the file once, as an attachment.
void serve_download(HttpConn* c, const std::string& id) {
    auto it = std::find_if(g.downloads.begin(), g.downloads.end(), [&](const Serve::Download& d) { return d.id == id; });
    if (it == g.downloads.end()) return http_answer_error(c, 404, "not found");
    Serve::Download d = *it;
    g.downloads.erase(it);
    GError* error = nullptr;
    GMappedFile* file = g_mapped_file_new(d.path.c_str(), FALSE, &error);
    g_unlink(d.path.c_str());  // the mapping keeps the bytes
    if (!file) {
        g_clear_error(&error);
        return http_answer_error(c, 404, "not found");
    }
    GBytes* bytes = g_mapped_file_get_bytes(file);
    g_mapped_file_unref(file);
    http_answer(c, 200, "application/octet-stream",
                "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n" + content_disposition(d.name), bytes);
}

// POST /__kesta/open: a company file of the app-data folder, by name.
void open_picked(HttpConn* c, const HttpExchange& x) {
    std::string name(x.body ? x.body : "", size_t(x.body_len));
    std::string path = std::string(host_app_data_dir()) + "/" + name;
    struct stat st;
    if (name.size() > 255 || !is_company_file_name(name.c_str()) || stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return http_answer_error(c, 400, "no such company file");
    if (host_switching()) return http_answer_error(c, 503, "Switching companies. Please wait.");
    host_open_chosen_company(path.c_str());
    http_answer(c, 204, nullptr, "", nullptr);
}

// POST /__kesta/upload?name=NAME: the bytes, already in a temporary file of
// the app-data folder, become a company file there under a unique name and
// are opened.
void open_uploaded(HttpConn* c, HttpExchange& x) {
    char name[1024] = "";
    query_read_string(x.query.c_str(), "name", name, sizeof name);
    if (host_switching()) return http_answer_error(c, 503, "Switching companies. Please wait.");
    char* dot = strrchr(name, '.');
    if (dot && (strcasecmp(dot, ".kesta") == 0 || strcasecmp(dot, ".db") == 0)) *dot = '\0';
    std::string path = host_unique_company_path(host_company_file_stem(name));
    // The server removes the temporary file when it is not moved.
    if (path.empty() || x.file.empty() || x.body_len == 0 ||
        platform_move_file(x.file.c_str(), path.c_str(), false) != 0)
        return http_answer_error(c, 500, "could not save the uploaded file");
    x.file.clear();
    host_ui_run_script(switch_overlay_script(path.c_str()).c_str());
    switch_to_file(path.c_str(), true);
    http_answer(c, 204, nullptr, "", nullptr);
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

void set_reply(HttpConn* c, IntakeReply& reply) {
    std::string headers = "X-Content-Type-Options: nosniff\r\n";
    if (!reply.asset) headers += "Cache-Control: no-store\r\n";
    http_answer(c, reply.status, reply.content_type, headers, gtk_reply_bytes(reply));
}

// A deferred request carries its connection's id, not the connection: the
// connection may be gone when the answer comes, and then the answer is dropped.
void* id_ctx(uint64_t id) { return reinterpret_cast<void*>(uintptr_t(id)); }

void complete_deferred(IntakeDeferred* d) {
    IntakeReply reply;
    uint64_t id = uintptr_t(intake_deferred_finish(d, reply));
    if (HttpConn* c = http_conn_find(id)) set_reply(c, reply);
    // reply's body, if not handed over, is freed (and wiped when secret) with reply
    if (reply.secret) api_wipe_body(reply.resp);
}

// Serves the start URL: a right token sets the session cookie and sends the
// browser on to the first page without the token in its address.
bool start_url(HttpConn* c, const HttpExchange& x) {
    if (x.path != "/" || x.query.empty()) return false;
    char token[256];
    if (!query_read_string(x.query.c_str(), "token", token, sizeof token)) return false;
    if (!same_secret(token, strlen(token), g.token)) {
        http_answer_error(c, 401, "unauthorized");
        return true;
    }
    // The Host named us (checked before): the page stays on the name it used.
    std::string headers = "Location: http://" + std::string(http_field(*x.req, "Host")) + g.page + "\r\n";
    headers += "Set-Cookie: " + std::string(kCookie) + "=" + g.token + "; Path=/; HttpOnly; SameSite=Strict\r\n";
    headers += "Referrer-Policy: no-referrer\r\nCache-Control: no-store\r\n";
    http_answer(c, 303, nullptr, headers, nullptr);
    return true;
}

// The end of a head: the checks, in this order, then the body's limit and
// where it goes. Nothing runs and no body byte is read for a refused request.
bool on_head(HttpConn* c, const HttpExchange& x, HttpBodyPlan& plan) {
    const HttpRequest& r = *x.req;
    if (!host_header_ok(r) || !origin_ok(r)) {
        http_answer_error(c, 403, "forbidden");
        return true;
    }
    if (start_url(c, x)) return true;
    if (!token_ok(r)) {
        http_answer_error(c, 401, "unauthorized");
        return true;
    }
    if (g.closing) {
        http_answer_error(c, 503, "Kesta is closing.");
        return true;
    }
    bool post = strcmp(r.method, "POST") == 0;
    if (x.path == kBridgePath) {
        plan.limit = kBridgeMessageMax;
        plan.sink = kHttpSinkMemory;
    } else if (x.path == kOpenPath) {
        plan.limit = kOpenNameMax;
        plan.sink = kHttpSinkMemory;
    } else if (x.path == kUploadPath && post) {
        if (host_switching()) {
            http_answer_error(c, 503, "Switching companies. Please wait.");
            return true;
        }
        if (!host_app_data_dir()[0]) {  // no per-user folder to keep it in
            http_answer_error(c, 500, "could not save the uploaded file");
            return true;
        }
        plan.limit = kUploadMax;
        plan.sink = kHttpSinkFile;
        plan.file_dir = host_app_data_dir();
    } else {
        // The rest goes to the intake, which reads a body only under /api/.
        char path[kPathMax + 1], query[kQueryMax + 1];
        intake_split_uri(r.target.c_str(), path, sizeof path, query, sizeof query);
        bool api = strncmp(path, "/api/", 5) == 0;
        plan.limit = api ? kHttpApiBodyMax : kOtherBodyMax;
        plan.sink = api ? kHttpSinkMemory : kHttpSinkDiscard;
    }
    return false;
}

void on_request(HttpConn* c, HttpExchange& x) {
    const HttpRequest& r = *x.req;
    const char* method = r.method;
    const std::string& path = x.path;
    bool get = strcmp(method, "GET") == 0, post = strcmp(method, "POST") == 0;

    if (path == kBridgePath) {
        if (!post) return http_answer_error(c, 405, "method not allowed");
        on_bridge_message(std::string(x.body ? x.body : "", size_t(x.body_len)));
        return http_answer(c, 204, nullptr, "", nullptr);
    }
    if (path == kEventsPath) {
        if (!get) return http_answer_error(c, 405, "method not allowed");
        return open_stream(c);
    }
    if (starts_with(path, kDownloadPath)) {
        if (!get) return http_answer_error(c, 405, "method not allowed");
        return serve_download(c, path.substr(strlen(kDownloadPath)));
    }
    if (path == kOpenPath || path == kUploadPath) {
        if (!post) return http_answer_error(c, 405, "method not allowed");
        return path == kOpenPath ? open_picked(c, x) : open_uploaded(c, x);
    }

    IntakeInput in;
    in.method = method;
    in.uri = r.target.c_str();
    if (x.body) {
        in.body = x.body;  // the intake takes it
        in.body_len = x.body_len;
        x.body = nullptr;
    }
    uint64_t id = http_conn_id(c);
    in.host_ctx = id_ctx(id);
    IntakeReply reply;
    if (intake_receive(in, reply) == kIntakeDeferred) {
        http_conn_hold(c);
        return;
    }
    set_reply(c, reply);
}

// --- start and stop ------------------------------------------------------------------

gboolean on_signal(gpointer) {
    if (g.closing) return G_SOURCE_CONTINUE;
    g.closing = true;
    http_server_stop();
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
    gtk_intake_install(complete_deferred, [](void*) {});  // the context is an id: nothing to release
    install_ui();
    host_install_company_hooks();
    g.page = g.start.welcome ? "/welcome.html" : "/";

    char* error = nullptr;
    HttpServerHooks hooks = {on_head, on_request};
    g.port = http_server_start(args.port, hooks, &error);
    if (g.port < 0) {
        fprintf(stderr, "kesta: cannot listen on 127.0.0.1:%d: %s\n", args.port, error ? error : "?");
        g_free(error);
        return 1;
    }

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
