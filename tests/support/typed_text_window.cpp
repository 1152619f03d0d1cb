// A window for page tests that type on a remote desktop: it maps itself on $DISPLAY, takes the
// input focus, writes "ready" on standard output, then one line per key press that types text:
// "typed " and the text's bytes in hex (so a Return, a space or a quote arrives unmangled). It
// runs until it is killed or its X server goes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "typed_text_window: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 40, 40, 320, 120, 0,
                                              BlackPixel(display, screen), WhitePixel(display, screen));
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
    XMapRaised(display, window);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    // No window manager runs on a test display, so the window takes the focus itself.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type != KeyPress) continue;
        char text[32];
        KeySym keysym = NoSymbol;
        const int length = XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
        if (length <= 0) continue;
        std::printf("typed ");
        for (int i = 0; i < length; ++i) std::printf("%02x", static_cast<unsigned char>(text[i]));
        std::printf("\n");
        std::fflush(stdout);
    }
}
