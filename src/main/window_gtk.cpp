// The desktop host: one undecorated GTK window holding a WebKitGTK web view
// whose page draws its own title bar. The page is served from the "kesta:"
// scheme by the request intake; its bridge messages arrive through a script
// message handler. This file also owns the splash, the themes, the title,
// the window placement, the hand-off listener, the native file dialogs and
// message boxes the company code asks for, and the orderly shutdown.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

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
#include "platform/handoff.h"
#include "platform/platform.h"

namespace kesta {

namespace {

// URI scheme registered with the web context; every request for it goes to on_scheme_request, so
// the page, its assets and the API are all served in-process.
constexpr const char* kScheme = "kesta";
constexpr const char* kOrigin = "kesta://app";
// Longest time the splash covers the view when the page never sends "page:ready"; on_reveal_timer
// then hides it anyway.
constexpr int kRevealMs = 3000;
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 800;
// Only the west, east and south edges get grips; the top edge is left to the page's title bar,
// which asks for resizes with "win:resize:" messages.
constexpr int kGrip = 5;  // width of the side and bottom resize borders
// Quiet period after the last configure event before the placement is written, so a drag that
// fires many events produces a single save.
constexpr int kSaveSettleMs = 500;

// Colour as fractions from 0 to 1, the form both cairo and GdkRGBA take.
struct Rgb {
    double r, g, b;
};
// Same background as the view's own colour, so the splash, the view before its page paints, and
// the page itself show no flash between them.
constexpr Rgb kLightBg = {245 / 255.0, 245 / 255.0, 245 / 255.0};
constexpr Rgb kDarkBg = {24 / 255.0, 24 / 255.0, 27 / 255.0};
constexpr Rgb kLightText = {102 / 255.0, 102 / 255.0, 102 / 255.0};
constexpr Rgb kDarkText = {161 / 255.0, 161 / 255.0, 170 / 255.0};

// Defines the page's postMessage before any page script runs.
constexpr const char* kBridgeScript =
    "(function(){var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.kesta;"
    "if(!h)return;window.chrome=window.chrome||{};"
    "window.chrome.webview={postMessage:function(m){if(typeof m==='string')h.postMessage(m);}};})();";

// All window state in one place; it is read and written by the GTK callbacks and helpers of this
// file on the main loop.
struct Host {
    GtkWidget* window = nullptr;
    GtkWidget* overlay = nullptr;
    GtkWidget* splash = nullptr;
    // The west, east and south grips, in that order; hidden together while maximized.
    GtkWidget* grips[3] = {};
    WebKitWebView* view = nullptr;
    GdkPixbuf* icon = nullptr;
    bool dark = false;
    // Set once by host_reveal; a later page load or timer will not hide the splash again.
    bool revealed = false;
    // Source id of the pending reveal timeout, 0 when none is pending, so it can be removed
    // without removing a finished source.
    guint reveal_timer = 0;
    // Set at the start of shutdown; new requests, dialogs and navigations check it and stop.
    bool closing = false;
    // Source id of the pending placement save; 0 when none.
    guint save_timer = 0;
    bool maximized = false;
    bool minimized = false;
    bool first_ready = false;
    HostPlacement normal;  // the restored rectangle, whatever the state
    bool have_normal = false;
    // The last title-bar press, for double-click detection.
    bool have_press = false;
    gint64 press_ms = 0;
    int press_x = 0, press_y = 0;
    // Listening socket for hand-offs from later launches; -1 when not listening.
    int handoff_fd = -1;
    guint handoff_source = 0;
    // Socket path from handoff_listen, needed again by handoff_close to remove it.
    char sock_path[PATH_MAX] = "";
    // Filled by host_open_first_company before the window is built; its welcome flag picks the
    // first page and its startup_error is shown once by page_ready.
    HostStart start;
    int exit_code = 0;
    // A modal save dialog runs its own loop while its request holds the API
    // lock: requests and menu messages that come meanwhile are turned away.
    bool in_dialog = false;
    GtkFileChooserNative* save_chooser = nullptr;  // while in_dialog
    // Non-null while the asynchronous open dialog is shown; a second request for it is refused
    // until its response arrives.
    GtkFileChooserNative* open_chooser = nullptr;
    bool leave_to_exit = false;  // at shutdown: another holder of the company file remains; _exit
};

// The single host instance used by every callback here; callbacks get no user data and reach state
// through it.
Host g;

// Host events on standard error when KESTA_HOST_LOG is "1" (tests read them).
void host_log(const char* fmt, const char* arg) {
    // Evaluated once on the first call; later changes to the environment variable have no effect.
    static const bool on = [] {
        const char* v = getenv("KESTA_HOST_LOG");
        return v && strcmp(v, "1") == 0;
    }();
    if (!on) return;
    fprintf(stderr, fmt, arg);
    fflush(stderr);
}

// --- scripts, title, theme ---------------------------------------------------

void run_script(const char* script) {
    // Fire-and-forget: no callback, so results and script errors are dropped; a no-op before the
    // view exists and after shutdown clears g.view.
    if (g.view) webkit_web_view_evaluate_javascript(g.view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The page keeps its own maximize/restore button state; this pushes the window's real state to it
// after a page load and after each change.
void set_maximized_script() {
    run_script(g.maximized ? "if(window.titlebarSetMaximized)titlebarSetMaximized(true)"
                           : "if(window.titlebarSetMaximized)titlebarSetMaximized(false)");
}

// Sets both the native title, used by the window manager and task switchers, and the title the
// page draws in its own title bar.
void host_set_title() {
    char title[kHostTitleMax + 1];
    host_current_title(title, sizeof title);
    gtk_window_set_title(GTK_WINDOW(g.window), title);
    if (!g.view) return;
    // The title is escaped before it goes inside a JavaScript string literal, so quotes or
    // backslashes in a company name cannot end the literal early.
    char escaped[1200];
    host_escape_script_string(title, 274, escaped, sizeof escaped);
    std::string script = std::string("if(window.titlebarSetTitle)titlebarSetTitle(\"") + escaped + "\")";
    run_script(script.c_str());
}

// The view's background shows before and between page paints; it follows the theme so switching
// themes never flashes the other colour.
void apply_view_colours() {
    if (!g.view) return;
    Rgb bg = g.dark ? kDarkBg : kLightBg;
    GdkRGBA rgba = {bg.r, bg.g, bg.b, 1.0};
    webkit_web_view_set_background_color(g.view, &rgba);
}

// Stores the preference first, then updates the toolkit, the view and the splash, which reads
// g.dark each time it draws.
void host_set_dark(bool on) {
    host_prefs_set_dark(on);
    g.dark = on;
    // The toolkit's dark preference is also what the page sees as its colour scheme.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", on ? TRUE : FALSE, nullptr);
    apply_view_colours();
    // Redraws the splash, if still shown, in the new colours.
    gtk_widget_queue_draw(g.window);
}

// Reached both from page_ready and from the timeout; the flag makes the second arrival a no-op and
// cancels the timeout when the page wins.
void host_reveal() {
    if (g.revealed) return;
    g.revealed = true;
    if (g.reveal_timer) g_source_remove(g.reveal_timer);
    g.reveal_timer = 0;
    gtk_widget_hide(g.splash);
}

gboolean on_reveal_timer(gpointer) {
    // The source is about to end by returning G_SOURCE_REMOVE, so its id is cleared before
    // host_reveal, which would otherwise try to remove it.
    g.reveal_timer = 0;
    host_reveal();
    return G_SOURCE_REMOVE;
}

// Deiconify first: present alone may not restore a minimized window under every window manager.
void host_bring_to_front() {
    if (g.minimized) gtk_window_deiconify(GTK_WINDOW(g.window));
    gtk_window_present_with_time(GTK_WINDOW(g.window), GDK_CURRENT_TIME);
}

// --- placement ---------------------------------------------------------------

void host_save_placement() {
    // A minimized window's geometry is not useful to restore, and before any normal rectangle is
    // known there is nothing to save.
    if (g.minimized || !g.have_normal) return;
    HostPlacement p = g.normal;
    p.maximized = g.maximized;
    host_placement_save(p);
}

// Guards against restoring onto a monitor that is gone: the saved rectangle is used only if it
// overlaps at least one current monitor, e.g. x=3000 with only a 1920-wide screen fails and the
// window is centred at the default size.
bool touches_a_monitor(const HostPlacement& p) {
    GdkDisplay* display = gdk_display_get_default();
    GdkRectangle want = {int(p.x), int(p.y), int(p.w), int(p.h)};
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); i++) {
        GdkRectangle geo, both;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &geo);
        if (gdk_rectangle_intersect(&want, &geo, &both)) return true;
    }
    return false;
}

// Records the restored rectangle only while the window is neither maximized nor minimized, so
// g.normal keeps the size to return to after unmaximizing.
void remember_normal() {
    if (g.maximized || g.minimized) return;
    int x, y, w, h;
    gtk_window_get_position(GTK_WINDOW(g.window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(g.window), &w, &h);
    g.normal = HostPlacement{x, y, w, h, 0};
    g.have_normal = true;
}

gboolean on_save_timer(gpointer) {
    g.save_timer = 0;
    host_save_placement();
    return G_SOURCE_REMOVE;
}

// A move or resize is saved once it has settled, not at every step of a drag.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer) {
    remember_normal();
    if (g.save_timer) g_source_remove(g.save_timer);
    g.save_timer = g_timeout_add(kSaveSettleMs, on_save_timer, nullptr);
    return FALSE;
}

void show_grips(bool on) {
    for (GtkWidget* grip : g.grips) gtk_widget_set_visible(grip, on);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer) {
    // Focus and tiling changes come here too; only these two matter.
    if (!(e->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED))) return FALSE;
    bool was_max = g.maximized;
    g.maximized = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    g.minimized = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    // A maximized window has no edges to drag, so the grips would only block clicks on the page.
    show_grips(!g.maximized);
    // While minimized the placement is left alone and the page is not told; both happen when the
    // window comes back.
    if (!g.minimized) {
        host_save_placement();
        // The page is told only when maximized really changed.
        if (was_max != g.maximized) set_maximized_script();
    }
    return FALSE;
}

// --- splash ------------------------------------------------------------------

gboolean on_splash_draw(GtkWidget* widget, cairo_t* cr, gpointer) {
    Rgb bg = g.dark ? kDarkBg : kLightBg;
    Rgb fg = g.dark ? kDarkText : kLightText;
    int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, bg.r, bg.g, bg.b);
    cairo_paint(cr);
    int cx = w / 2, cy = h / 2;
    if (g.icon) {
        // The icon's top-left sits 24 left of and 42 above the centre, so a 48-pixel-wide image is
        // centred horizontally above the text.
        gdk_cairo_set_source_pixbuf(cr, g.icon, cx - 24, cy - 42);
        cairo_paint(cr);
    }
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, "Starting Kesta…");
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(font, 14 * PANGO_SCALE);
    pango_font_description_set_weight(font, PANGO_WEIGHT_MEDIUM);
    pango_layout_set_font_description(layout, font);
    int tw, th;
    pango_layout_get_pixel_size(layout, &tw, &th);
    cairo_set_source_rgb(cr, fg.r, fg.g, fg.b);
    // Centres the text vertically in a 28-pixel band starting 20 below the centre; e.g. a layout
    // 18 pixels high starts at cy + 25.
    cairo_move_to(cr, cx - tw / 2.0, cy + 20 + (28 - th) / 2.0);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
    // TRUE stops further drawing handlers.
    return TRUE;
}

// --- window commands from the page ---------------------------------------------

bool pointer_position(int& x, int& y) {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return false;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return true;
}

void toggle_maximize() {
    if (g.maximized)
        gtk_window_unmaximize(GTK_WINDOW(g.window));
    else
        gtk_window_maximize(GTK_WINDOW(g.window));
}

// The page sends "win:drag" on each title-bar press, so double-clicks are detected here using the
// toolkit's double-click time and distance (defaults 400 ms and 5 px if unset).
void win_drag() {
    int x = 0, y = 0;
    if (!pointer_position(x, y)) return;
    gint64 now = g_get_monotonic_time() / 1000;
    int time_ms = 400, distance = 5;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &time_ms, "gtk-double-click-distance",
                 &distance, nullptr);
    // A second press within the time and distance, e.g. 300 ms later and 3 px away, toggles
    // maximize instead of dragging; clearing have_press makes a third press start a new pair.
    if (g.have_press && now - g.press_ms <= time_ms && abs(x - g.press_x) <= distance &&
        abs(y - g.press_y) <= distance) {
        g.have_press = false;
        toggle_maximize();
        return;
    }
    g.have_press = true;
    g.press_ms = now;
    g.press_x = x;
    g.press_y = y;
    // Button 1 and the current pointer position, since the page's mouse event does not reach GTK.
    gtk_window_begin_move_drag(GTK_WINDOW(g.window), 1, x, y, GDK_CURRENT_TIME);
}

// Maps the page's edge words to GDK edges; any word not listed, including the bottom-right one,
// resizes from the south-east corner.
GdkWindowEdge edge_for(const char* word) {
    static const struct {
        const char* word;
        GdkWindowEdge edge;
    } kEdges[] = {
        {"HTTOP", GDK_WINDOW_EDGE_NORTH},          {"HTBOTTOM", GDK_WINDOW_EDGE_SOUTH},
        {"HTLEFT", GDK_WINDOW_EDGE_WEST},          {"HTRIGHT", GDK_WINDOW_EDGE_EAST},
        {"HTTOPLEFT", GDK_WINDOW_EDGE_NORTH_WEST}, {"HTTOPRIGHT", GDK_WINDOW_EDGE_NORTH_EAST},
        {"HTBOTTOMLEFT", GDK_WINDOW_EDGE_SOUTH_WEST},
    };
    for (const auto& e : kEdges)
        if (strcmp(word, e.word) == 0) return e.edge;
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

void win_resize(const char* word) {
    int x = 0, y = 0;
    if (!pointer_position(x, y)) return;
    gtk_window_begin_resize_drag(GTK_WINDOW(g.window), edge_for(word), 1, x, y, GDK_CURRENT_TIME);
}

enum SysCommand { kRestore, kMove, kSize, kMinimize, kMaximize, kClose };

// The pointer position is the origin for keyboard move and size; if it cannot be read the drag
// starts at 0,0.
void on_sysmenu_item(GtkMenuItem*, gpointer data) {
    int x = 0, y = 0;
    pointer_position(x, y);
    switch (GPOINTER_TO_INT(data)) {
    case kRestore: gtk_window_unmaximize(GTK_WINDOW(g.window)); break;
    // Button 0: a keyboard-driven move or size, as the menu commands are.
    case kMove: gtk_window_begin_move_drag(GTK_WINDOW(g.window), 0, x, y, GDK_CURRENT_TIME); break;
    case kSize:
        gtk_window_begin_resize_drag(GTK_WINDOW(g.window), GDK_WINDOW_EDGE_SOUTH_EAST, 0, x, y, GDK_CURRENT_TIME);
        break;
    case kMinimize: gtk_window_iconify(GTK_WINDOW(g.window)); break;
    case kMaximize: gtk_window_maximize(GTK_WINDOW(g.window)); break;
    case kClose: gtk_window_close(GTK_WINDOW(g.window)); break;
    }
}

// Builds a window menu at the pointer, like a title-bar right click; items that do not apply to
// the current state are greyed out, e.g. Restore only while maximized.
void win_sysmenu() {
    GtkWidget* menu = gtk_menu_new();
    const struct {
        const char* label;
        SysCommand cmd;
        bool enabled;
    } items[] = {
        {"Restore", kRestore, g.maximized}, {"Move", kMove, !g.maximized},   {"Size", kSize, !g.maximized},
        {"Minimize", kMinimize, true},      {"Maximize", kMaximize, !g.maximized}, {"Close", kClose, true},
    };
    for (const auto& it : items) {
        if (it.cmd == kClose) gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        GtkWidget* item = gtk_menu_item_new_with_label(it.label);
        if (it.cmd == kClose) {  // the default item
            GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
            gtk_label_set_markup(GTK_LABEL(label), "<b>Close</b>");
        }
        gtk_widget_set_sensitive(item, it.enabled);
        g_signal_connect(item, "activate", G_CALLBACK(on_sysmenu_item), GINT_TO_POINTER(it.cmd));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), g.window, nullptr);
    // The menu is deactivated before the chosen item's activate runs, so destroying it at once
    // would drop that item; an idle callback destroys it afterwards.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer) {
                         // destroy after the chosen item has run
                         g_idle_add([](gpointer w) -> gboolean { gtk_widget_destroy(GTK_WIDGET(w)); return G_SOURCE_REMOVE; }, m);
                     }),
                     nullptr);
    GdkWindow* gw = gtk_widget_get_window(g.window);
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_window_get_device_position(gw, pointer, &x, &y, nullptr);
    GdkRectangle at = {x, y, 1, 1};
    // The page's right click is the trigger; the menu needs an event to stand for it.
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // gdk_event_free releases the reference taken here along with the event.
    trigger->button.window = GDK_WINDOW(g_object_ref(gw));
    trigger->button.button = 3;
    trigger->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(trigger, pointer);
    // Menu's top-left corner at the pointer, opening down and to the right.
    gtk_menu_popup_at_rect(GTK_MENU(menu), gw, &at, GDK_GRAVITY_SOUTH_EAST, GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
}

void on_startup_error_response(GtkDialog* dialog, int, gpointer) {
    // "Yes" will start a user-initiated update check once the updater exists.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Sent by each page once it has loaded; title and maximize state are pushed again because a new
// page starts without them.
void page_ready() {
    host_log("kesta: page ready%s\n", "");
    host_set_title();
    set_maximized_script();
    host_reveal();
    if (g.start.startup_error[0]) {
        std::string text = std::string(g.start.startup_error) + "\n\nWould you like to check for an update?";
        // Cleared before the dialog is built so later page loads, such as a company switch, do not
        // show it again.
        g.start.startup_error[0] = '\0';
        GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(g.window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                   GTK_BUTTONS_YES_NO, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), "Kesta");
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        g_signal_connect(dialog, "response", G_CALLBACK(on_startup_error_response), nullptr);
        gtk_widget_show(dialog);
    }
    // The first "page:ready" will also start the automatic update check.
    g.first_ready = true;
}

// --- dialogs and message boxes -------------------------------------------------

void message_box(HostIcon icon, const char* title, const char* text) {
    // Non-blocking despite the modal flag: the dialog shows and destroys itself on any response,
    // so callers return at once.
    GtkMessageType type = icon == HostIcon::Error     ? GTK_MESSAGE_ERROR
                          : icon == HostIcon::Warning ? GTK_MESSAGE_WARNING
                                                      : GTK_MESSAGE_INFO;
    // Without a window, e.g. during shutdown, the box is shown unparented rather than dropped.
    GtkWidget* dialog = gtk_message_dialog_new(g.window ? GTK_WINDOW(g.window) : nullptr, GTK_DIALOG_MODAL, type,
                                               GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(dialog), title);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
}

void add_filters(GtkFileChooser* chooser, HostDialogKind kind) {
    // The filter list for each kind ends with an entry whose label is null; each pattern string
    // may hold several patterns separated by ";".
    for (const HostFileFilter* f = host_dialog_filters(kind); f->label; f++) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f->label);
        gchar** patterns = g_strsplit(f->pattern, ";", -1);
        // "*.*" means every file, also those without a dot in their name.
        for (gchar** p = patterns; *p; p++) gtk_file_filter_add_pattern(filter, strcmp(*p, "*.*") == 0 ? "*" : *p);
        g_strfreev(patterns);
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// Blocks in its own loop until the user answers; in_dialog is set meanwhile so intake and bridge
// messages arriving then are turned away. Returns cancelled at once when there is no window,
// shutdown has begun, or a dialog is already running.
int save_dialog(const HostSaveDialog& d, std::string& path) {
    if (!g.window || g.closing || g.in_dialog) return kDialogCancelled;
    GtkFileChooserNative* native = gtk_file_chooser_native_new("Save As", GTK_WINDOW(g.window),
                                                               GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, d.kind);
    std::string name = d.initial_name ? d.initial_name : "";
    // The default extension is added only when the suggested name has no dot: "Report" with "csv"
    // becomes "Report.csv", while "Report.v2" is left as it is.
    if (d.default_ext && d.default_ext[0] && name.find('.') == std::string::npos)
        name += std::string(".") + d.default_ext;
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    g.in_dialog = true;
    g.save_chooser = native;
    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
    g.save_chooser = nullptr;
    g.in_dialog = false;
    int rc = kDialogCancelled;
    if (response == GTK_RESPONSE_ACCEPT) {
        // May be null for a location with no local path; that counts as cancelled.
        char* file = gtk_file_chooser_get_filename(chooser);
        if (file) {
            path = file;
            rc = kDialogChosen;
        }
        g_free(file);
    }
    g_object_unref(native);
    return rc;
}

// The chooser is released before the company code runs, so that code may ask for another open
// dialog; nothing is opened once shutdown has begun.
void on_open_response(GtkNativeDialog* native, gint response, gpointer) {
    char* file = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native)) : nullptr;
    g.open_chooser = nullptr;
    g_object_unref(native);
    if (file && !g.closing) host_open_chosen_company(file);
    g_free(file);
}

// Unlike the save dialog this one is asynchronous: it returns at once and on_open_response hands
// the chosen file on.
void open_dialog() {
    if (!g.window || g.closing || g.open_chooser || g.in_dialog) return;
    g.open_chooser = gtk_file_chooser_native_new("Open Company", GTK_WINDOW(g.window), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                 "_Open", "_Cancel");
    add_filters(GTK_FILE_CHOOSER(g.open_chooser), HostDialogKind::OpenCompany);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(g.open_chooser), TRUE);
    g_signal_connect(g.open_chooser, "response", G_CALLBACK(on_open_response), nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(g.open_chooser));
}

void navigate(const char* page) {
    if (!g.view || g.closing) return;
    std::string uri = std::string(kOrigin) + page;
    webkit_web_view_load_uri(g.view, uri.c_str());
}

// Hands external links to the desktop's default handler; a failure is only logged on standard
// error.
void open_uri(const char* uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        fprintf(stderr, "kesta: cannot open %s: %s\n", uri, error ? error->message : "?");
        g_clear_error(&error);
    }
}

// Gives the company code its only way to reach the window: these callbacks are what it calls for
// scripts, titles, dialogs, navigation and posting work to the main loop.
void install_ui() {
    HostUi ui;
    ui.run_script = run_script;
    ui.message_box = message_box;
    ui.set_title = host_set_title;
    ui.navigate = navigate;
    ui.post = gtk_post_later;
    ui.focus_view = [] {
        if (g.view) gtk_widget_grab_focus(GTK_WIDGET(g.view));
    };
    ui.close_window = [] {
        if (g.window) gtk_window_close(GTK_WINDOW(g.window));
    };
    ui.open_uri = open_uri;
    ui.save_dialog = save_dialog;
    ui.open_dialog = open_dialog;
    host_ui_install(ui);
}

// Window commands and "page:ready" are handled even during a save dialog; only the messages passed
// on to the company code are turned away then.
void on_bridge_message(const char* m) {
    if (strcmp(m, "dark") == 0) return host_set_dark(true);
    if (strcmp(m, "light") == 0) return host_set_dark(false);
    if (strcmp(m, "win:min") == 0) return gtk_window_iconify(GTK_WINDOW(g.window));
    if (strcmp(m, "win:close") == 0) return gtk_window_close(GTK_WINDOW(g.window));
    if (strcmp(m, "win:max") == 0) return toggle_maximize();
    if (strcmp(m, "win:drag") == 0) return win_drag();
    if (strcmp(m, "win:sysmenu") == 0) return win_sysmenu();
    if (strcmp(m, "page:ready") == 0) return page_ready();
    static const char kResize[] = "win:resize:";
    // The rest of the message is the edge word, e.g. "win:resize:HTLEFT" passes "HTLEFT".
    if (strncmp(m, kResize, sizeof kResize - 1) == 0) return win_resize(m + sizeof kResize - 1);
    if (g.in_dialog) return;
    host_bridge_message(m, strlen(m));  // unknown messages are ignored there
}

// Non-string posts are dropped here, as the injected postMessage already drops them in the page.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    if (text) on_bridge_message(text);
    g_free(text);
}

// --- requests ----------------------------------------------------------------

void finish_request(WebKitURISchemeRequest* request, IntakeReply& reply) {
    // The reply's bytes are wrapped in a stream; the response, stream and bytes are released here
    // after finishing.
    GBytes* bytes = gtk_reply_bytes(reply);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gssize(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, reply.status, api_reason_phrase(reply.status));
    webkit_uri_scheme_response_set_content_type(response, reply.content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", reply.content_type);
    // API replies are never cached; only assets keep default caching.
    if (!reply.asset) soup_message_headers_replace(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The whole request body, malloc'd with a NUL after it; null when there is none.
char* read_body(WebKitURISchemeRequest* request, uint64_t& len) {
    len = 0;
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    if (!in) return nullptr;
    size_t cap = 4096;
    char* buf = static_cast<char*>(malloc(cap));
    while (buf) {
        if (len + 1 >= cap) {
            char* bigger = static_cast<char*>(realloc(buf, cap * 2));
            if (!bigger) {
                free(buf);
                buf = nullptr;
                break;
            }
            buf = bigger;
            cap *= 2;
        }
        gssize n = g_input_stream_read(in, buf + len, cap - 1 - len, nullptr, nullptr);
        // End of stream or a read error both end the body; an error keeps what was read so far.
        if (n <= 0) break;
        len += uint64_t(n);
    }
    g_object_unref(in);
    // An allocation failure yields no body and length 0, not a partial one.
    if (!buf) {
        len = 0;
        return nullptr;
    }
    buf[len] = '\0';
    return buf;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    // After shutdown begins every request fails as cancelled, so nothing new reaches the company
    // file.
    if (g.closing) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "Kesta is closing.");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    IntakeInput in;
    in.method = webkit_uri_scheme_request_get_http_method(request);
    in.uri = webkit_uri_scheme_request_get_uri(request);
    // A save dialog's request holds the API lock on this thread; other API calls would wait on it,
    // so they get 503 at once, except the cloud job poll, while page assets still load.
    if (g.in_dialog) {
        char path[kPathMax + 1], query[kQueryMax + 1];
        intake_split_uri(in.uri, path, sizeof path, query, sizeof query);
        if (strncmp(path, "/api/", 5) == 0 && strcmp(path, "/api/cloud/job") != 0) {
            IntakeReply busy;
            busy.status = 503;
            api_set_error(busy.resp, 503, "A sync is in progress. Please wait.");
            finish_request(request, busy);
            return;
        }
    }
    in.body = read_body(request, in.body_len);
    // Keeps the request alive if the intake defers its reply; complete_deferred or the intake's
    // discard callback drops this reference later.
    in.host_ctx = g_object_ref(request);  // kept only when the request is deferred
    IntakeReply reply;
    // A deferred request is finished later by complete_deferred on the main loop.
    if (intake_receive(in, reply) == kIntakeDeferred) return;
    // An immediate reply does not need the extra reference; the request is still held for the
    // duration of this handler.
    g_object_unref(request);
    finish_request(request, reply);
}

// Called for a deferred reply; the context stored at intake is the request, whose extra reference
// is dropped after it is finished.
void complete_deferred(IntakeDeferred* d) {
    IntakeReply reply;
    auto* request = static_cast<WebKitURISchemeRequest*>(intake_deferred_finish(d, reply));
    finish_request(request, reply);
    g_object_unref(request);
}

// Only the app's own pages load in the view.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool ours = uri && strncmp(uri, "kesta://app/", 12) == 0;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !ours) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// --- hand-off ----------------------------------------------------------------

int decide_handoff(const char* path, void*) {
    const char* current = host_company_path();
    if (!current[0] || strcmp(current, ":memory:") == 0) return 0;
    if (host_utf8_chars(path) > kHostCompanyPathChars) return 0;
    if (!host_same_company_file(path, current)) return 0;
    host_log("kesta: hand-off of %s taken\n", path);
    host_bring_to_front();
    return 1;
}

// Serves one connection per wake; continuing keeps the listener on for later launches.
gboolean on_handoff(gint fd, GIOCondition, gpointer) {
    handoff_serve_one(fd, decide_handoff, nullptr);
    return G_SOURCE_CONTINUE;
}

// Without a runtime directory or socket, hand-off stays off and the window still runs.
void start_handoff_listener() {
    char dir[PATH_MAX];
    if (platform_runtime_dir(host_app_data_dir(), dir, sizeof dir) != 0) return;
    g.handoff_fd = handoff_listen(dir, g.sock_path, sizeof g.sock_path);
    if (g.handoff_fd >= 0) g.handoff_source = g_unix_fd_add(g.handoff_fd, G_IO_IN, on_handoff, nullptr);
}

// --- shutdown ----------------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
    if (g.closing) return TRUE;
    // The pending save is dropped and the placement written now, since the timer would not run
    // after the loop quits.
    if (g.save_timer) g_source_remove(g.save_timer);
    g.save_timer = 0;
    host_save_placement();
    // No new request starts from here on.
    g.closing = true;
    if (g.handoff_source) g_source_remove(g.handoff_source);
    // Closed before waiting, so a new launch no longer hands off to a window that is going away.
    handoff_close(g.handoff_fd, g.sock_path);
    g.handoff_fd = -1;
    // Lets requests already in the intake finish before the company file is touched.
    gtk_wait_in_flight();
    if (g.open_chooser) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(g.open_chooser));
    // A save dialog's request holds the company file on this very thread: the
    // dialog ends as cancelled once this returns, and the exit closes the file.
    if (g.save_chooser) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(g.save_chooser));
    // Closes the company only when nothing else holds it: a running save dialog or a switch thread
    // that outlasts the 5 s wait leaves it to the process exit.
    if (g.in_dialog)
        g.leave_to_exit = true;
    else if (switch_wait(5000))
        host_close_company_if_free();  // when another thread holds it, the exit closes it
    else
        g.leave_to_exit = true;
    if (g.reveal_timer) g_source_remove(g.reveal_timer);
    g.reveal_timer = 0;
    // Destroying the window destroys the view; both pointers are cleared so run_script and
    // navigate become no-ops.
    gtk_widget_destroy(g.window);
    g.window = nullptr;
    g.view = nullptr;
    gtk_main_quit();
    return TRUE;
}

// SIGTERM or SIGINT: the same orderly shutdown as closing the window, also
// while a modal dialog would keep a close request from reaching the window.
gboolean on_signal(gpointer) {
    // After the first call g.window is null, so further signals do nothing; the source stays
    // installed.
    if (g.window) on_delete(g.window, nullptr, nullptr);
    return G_SOURCE_CONTINUE;
}

// --- building the window ---------------------------------------------------------

GtkWidget* make_grip(GdkWindowEdge edge, GtkAlign halign, GtkAlign valign, int w, int h) {
    GtkWidget* box = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), TRUE);
    gtk_widget_set_app_paintable(box, TRUE);  // draws nothing: the page shows through
    gtk_widget_set_halign(box, halign);
    gtk_widget_set_valign(box, valign);
    gtk_widget_set_size_request(box, w, h);
    g_object_set_data(G_OBJECT(box), "edge", GINT_TO_POINTER(edge));
    g_signal_connect(box, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                         auto edge = GdkWindowEdge(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "edge")));
                         // The cursor is set once the widget has its own window; only west, east
                         // and south grips are made, so any other edge gets the south cursor.
                         const char* name = edge == GDK_WINDOW_EDGE_WEST   ? "w-resize"
                                            : edge == GDK_WINDOW_EDGE_EAST ? "e-resize"
                                                                           : "s-resize";
                         GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(w), name);
                         gdk_window_set_cursor(gtk_widget_get_window(w), c);
                         if (c) g_object_unref(c);
                     }),
                     nullptr);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(box, "button-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, gpointer) -> gboolean {
                         if (e->button != 1) return FALSE;
                         auto edge = GdkWindowEdge(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "edge")));
                         gtk_window_begin_resize_drag(GTK_WINDOW(g.window), edge, 1, int(e->x_root), int(e->y_root),
                                                      e->time);
                         return TRUE;
                     }),
                     nullptr);
    return box;
}

// Builds a view whose data and cache live under the app data directory, whose "kesta" scheme is
// served in-process, and whose pages get the bridge script and message handler.
WebKitWebView* make_view() {
    char data_dir[PATH_MAX], cache_dir[PATH_MAX + 8];
    host_app_data_file("WebKitData", data_dir, sizeof data_dir);
    snprintf(cache_dir, sizeof cache_dir, "%s/cache", data_dir);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                      "base-cache-directory", cache_dir, nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Treated as secure and CORS-enabled, so pages on it can use secure-context features and fetch
    // their own API.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* allow[] = {"kesta://app/*", nullptr};
    // Injected only into the top frame of the app's own pages, before their scripts run, so other
    // content never gets postMessage.
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Connected before the handler is registered so no message arrives unhandled.
    g_signal_connect(content, "script-message-received::kesta", G_CALLBACK(on_script_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "kesta");

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    // Returning TRUE suppresses WebKit's own context menu; the page asks for the window menu
    // through "win:sysmenu".
    g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    return view;
}

// Creates the undecorated window, restores or centres it, then stacks view, splash and grips in an
// overlay; signals are connected last.
void build_window() {
    g.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(g.window);
    gtk_window_set_title(win, "Kesta");
    gtk_window_set_decorated(win, FALSE);
    if (g.icon) gtk_window_set_icon(win, g.icon);

    HostPlacement saved;
    // The saved placement is used only when it loads and still overlaps a monitor.
    bool restore = host_placement_load(saved) == 0 && touches_a_monitor(saved);
    if (restore) {
        gtk_window_set_default_size(win, int(saved.w), int(saved.h));
        gtk_window_move(win, int(saved.x), int(saved.y));
        g.normal = saved;
        // g.normal holds the restored rectangle; maximized is kept separately and added back when
        // saving.
        g.normal.maximized = 0;
        g.have_normal = true;
        // Maximized after the move and size, so unmaximizing returns to the saved rectangle.
        if (saved.maximized) gtk_window_maximize(win);
    } else {
        gtk_window_set_default_size(win, kDefaultWidth, kDefaultHeight);
        gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    }
    // Pushes the stored dark preference to the toolkit and view now that the window exists.
    if (g.dark) host_set_dark(true);

    g.overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(g.window), g.overlay);
    g.view = make_view();
    apply_view_colours();
    // Splash and grips are added afterwards as overlays, so they lie above the view.
    gtk_container_add(GTK_CONTAINER(g.overlay), GTK_WIDGET(g.view));
    g.splash = gtk_drawing_area_new();
    g_signal_connect(g.splash, "draw", G_CALLBACK(on_splash_draw), nullptr);
    gtk_overlay_add_overlay(GTK_OVERLAY(g.overlay), g.splash);
    g.grips[0] = make_grip(GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, kGrip, -1);
    g.grips[1] = make_grip(GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, kGrip, -1);
    g.grips[2] = make_grip(GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kGrip);
    for (GtkWidget* grip : g.grips) gtk_overlay_add_overlay(GTK_OVERLAY(g.overlay), grip);

    g_signal_connect(g.window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(g.window, "configure-event", G_CALLBACK(on_configure), nullptr);
    g_signal_connect(g.window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
}

}  // namespace

// Start-up order: offer the file to a running window, open the display, open the first company,
// wire intake and UI hooks, build and show the window, then run the loop. Returns the process exit
// code.
int host_run_window(int argc, char** argv, const HostArgs& args) {
    g_set_prgname("kesta");
    host_app_data_init();
    // Hand-off: a window that has this file open takes it and comes to the front.
    if (args.company_path) {
        char dir[PATH_MAX];
        if (platform_runtime_dir(host_app_data_dir(), dir, sizeof dir) == 0 &&
            handoff_offer(dir, args.company_path) == 1)
            return 0;
    }
    if (!gtk_init_check(&argc, &argv)) {
        fputs("kesta: cannot open a display; try kesta --serve\n", stderr);
        return 1;
    }
    g_set_application_name("Kesta");
    // Read before build_window, which applies it.
    g.dark = host_prefs_dark();
    g.icon = gtk_app_icon(48);
    if (g.icon) gtk_window_set_default_icon(g.icon);

    // The company is opened before the window, so g.start decides the first page and may carry a
    // startup error.
    host_open_first_company(args.company_path, args.company_name, g.start);
    gtk_intake_install(complete_deferred, [](void* ctx) { g_object_unref(ctx); });
    install_ui();
    host_install_company_hooks();

    build_window();
    gtk_widget_show_all(g.window);
    // Without a restored placement, the first shown size and position become the normal rectangle.
    if (!g.have_normal) remember_normal();
    start_handoff_listener();
    host_set_title();
    // Fallback: the splash is hidden after 3 s even if the page never reports ready.
    g.reveal_timer = g_timeout_add(kRevealMs, on_reveal_timer, nullptr);
    std::string start = std::string(kOrigin) + (g.start.welcome ? "/welcome.html" : "/");
    webkit_web_view_load_uri(g.view, start.c_str());
    gtk_window_present(GTK_WINDOW(g.window));

    g_unix_signal_add(SIGTERM, on_signal, nullptr);
    g_unix_signal_add(SIGINT, on_signal, nullptr);
    gtk_main();
    // A job or deferred request may still hold the company file: leave it to the exit.
    fflush(nullptr);
    // _exit skips normal teardown, so a job, deferred request or leftover holder still using the
    // company file is not destroyed under it; output was flushed just before.
    if (jobs_running() || host_in_flight().load() > 0 || g.leave_to_exit) _exit(g.exit_code);
    return g.exit_code;
}

}  // namespace kesta
