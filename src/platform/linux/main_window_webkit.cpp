#include "platform/main_window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>

namespace quillfen {
namespace {

gboolean quit_main_loop(gpointer) {
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

void note_window_destroyed(GtkWidget*, gpointer destroyed) {
    *static_cast<bool*>(destroyed) = true;
    // The window is also destroyed after the loop has ended (Ctrl+C), when there is none to quit.
    if (gtk_main_level() > 0) gtk_main_quit();
}

// Pages that ask for a new window (the control page's viewer button) open in the default
// browser: the program's window stays the control page.
gboolean open_new_windows_in_browser(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* request =
        webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
    open_in_default_browser(webkit_uri_request_get_uri(request));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

std::optional<std::string> run_main_window(const MainWindowSpec& spec) {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return std::string("cannot open display ") + (display && *display ? display : "(DISPLAY is not set)");
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    GdkGeometry limits{};
    limits.min_width = spec.min_width;
    limits.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);

    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "decide-policy", G_CALLBACK(open_new_windows_in_browser), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), spec.url.c_str());

    bool destroyed = false;
    g_signal_connect(window, "destroy", G_CALLBACK(note_window_destroyed), &destroyed);
    // Ctrl+C in the console closes the window like its close button, so shut-down is the same.
    const guint on_interrupt = g_unix_signal_add(SIGINT, quit_main_loop, nullptr);
    const guint on_terminate = g_unix_signal_add(SIGTERM, quit_main_loop, nullptr);

    gtk_widget_show_all(window);
    gtk_main();

    g_source_remove(on_interrupt);
    g_source_remove(on_terminate);
    if (!destroyed) gtk_widget_destroy(window);
    return std::nullopt;
}

}  // namespace quillfen
