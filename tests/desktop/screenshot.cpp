// Saves the whole X screen as a PNG, for looking at the window under Xvfb:
//   kesta_screenshot OUT.png
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: kesta_screenshot OUT.png\n", stderr);
        return 2;
    }
    if (!gtk_init_check(&argc, &argv)) {
        fputs("kesta_screenshot: no display\n", stderr);
        return 1;
    }
    GdkWindow* root = gdk_get_default_root_window();
    int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, w, h);
    GError* error = nullptr;
    if (!shot || !gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr)) {
        fprintf(stderr, "kesta_screenshot: %s\n", error ? error->message : "capture failed");
        return 1;
    }
    g_object_unref(shot);
    return 0;
}
