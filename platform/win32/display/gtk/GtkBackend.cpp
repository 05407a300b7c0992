// The GTK backend's windows, frames and events. The platform's screen coordinates are GTK's
// units (logical pixels), with the primary monitor at 0,0: the program is laid out as on an
// unscaled display, and where GTK scales the display (GDK_SCALE=2) each of its pixels covers
// scale by scale device pixels. The client area is the drawing area: the window manager's
// client rectangle is placed where the drawing area is on screen, so client and screen
// positions of the pointer agree with what the user sees.
#include "platform/win32/display/gtk/GtkBackend.h"

#if defined(GDK_WINDOWING_X11)
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32/Diagnostics.h"
#include "platform/win32/FontEngine.h"
#include "platform/win32/IconInternal.h"
#include "platform/win32/display/gtk/GtkDialogs.h"
#include "platform/win32/display/gtk/GtkInternal.h"
#include "platform/win32/display/gtk/GtkKeys.h"
#include "platform/win32/display/DisplayModes.h"

namespace pd::win32::gtk {
namespace {

// The one live backend. GTK callbacks carry only a NativeWin pointer, so the handlers and the
// closures they queue reach the backend through this. The constructor sets it first and the
// destructor clears it last, after draining the main loop, so a handler that runs during teardown
// still finds it.
GtkBackend* g_self = nullptr;

// A user move or resize counts as one burst until GTK reports nothing new for this long.
constexpr guint kBurstSettleMs = 250;
// Our own placement request is carried out within this time, or it is given up.
constexpr int64_t kRequestGraceUs = 400'000;

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

int Width(const RECT& r) {
    return r.right - r.left;
}
int Height(const RECT& r) {
    return r.bottom - r.top;
}

// Null when the display has no seat; callers test for that before they read or move the pointer.
GdkDevice* Pointer() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
}

// The client rectangle the window manager keeps for a window, in screen coordinates.
std::optional<RECT> ManagerClient(HWND hwnd) {
    std::optional<display::WindowView> v = g_self->View(hwnd);
    if (!v)
        return std::nullopt;
    return v->clientRect;
}

} // namespace

// Runs the GTK main loop without blocking until the condition holds or the deadline, in monotonic
// microseconds, passes. The condition is tested first, so one that already holds runs no handlers.
// When nothing is ready it sleeps half a millisecond instead of spinning. Callers can't tell
// success from timeout by the return and must cope with both.
void IterateUntil(const std::function<bool()>& done, int64_t deadline) {
    while (!done() && g_get_monotonic_time() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(500);
    }
}

// GTK signal handlers: each records what happened and returns.
struct Handlers {
    using W = GtkBackend::NativeWin;

    static gboolean Delete(GtkWidget*, GdkEvent*, gpointer data) {
        HWND hwnd = static_cast<W*>(data)->hwnd;
        g_self->Queue([hwnd] {
            if (g_self->Alive(hwnd))
                g_self->m_sink->OnFrameCommand(hwnd, SC_CLOSE);
        });
        return TRUE; // the window procedure decides
    }

    static gboolean Configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
        // OnConfigure only records the rectangle and queues its delivery. FALSE lets GTK's own
        // handling of the event go on.
        g_self->OnConfigure(*static_cast<W*>(data));
        return FALSE;
    }

    static gboolean WindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        W& w = *static_cast<W*>(data);
        GdkWindowState s = event->new_window_state;
        w.iconified = (s & GDK_WINDOW_STATE_ICONIFIED) != 0;
        w.maximized = (s & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        display::ShowState state = w.iconified   ? display::ShowState::Minimized
                                   : w.maximized ? display::ShowState::Maximized
                                                 : display::ShowState::Normal;
        HWND hwnd = w.hwnd;
        g_self->Queue([hwnd, state] {
            std::optional<display::WindowView> mw = g_self->View(hwnd);
            if (!mw || !mw->visible)
                return;
            display::ShowState now = mw->state;
            if (now == state)
                return;
            // A window brought back from the taskbar is the active one before it learns its
            // new size, as on the platform (a fullscreen device resets only when active).
            if (now == display::ShowState::Minimized && !mw->active)
                g_self->m_sink->OnActivate(hwnd, true);
            if (g_self->Alive(hwnd))
                g_self->m_sink->OnNativeShowState(hwnd, state);
            // The size the desktop gave may have come before the state did.
            if (W* placed = g_self->Find(hwnd);
                placed != nullptr && state == display::ShowState::Maximized)
                g_self->DeliverGeometry(hwnd, placed->configured);
        });
        return FALSE;
    }

    static gboolean Focus(GtkWidget* widget, GdkEventFocus* event, gpointer data) {
        W& w = *static_cast<W*>(data);
        bool in = event->in != 0;
        if (!in)
            g_self->ReleaseAllKeys();
        g_self->UpdateConfinement();
        HWND hwnd = w.hwnd;
        GtkWindow* window = GTK_WINDOW(widget);
        g_self->Queue([hwnd, in, window] {
            // A stale report (focus went and came back before the pump) is dropped.
            W* now = g_self->Find(hwnd);
            if (now == nullptr || g_self->m_sink == nullptr ||
                (gtk_window_has_toplevel_focus(window) != 0) != in)
                return;
            std::optional<display::WindowView> v = g_self->View(hwnd);
            if (v && v->active != in)
                g_self->m_sink->OnActivate(hwnd, in);
        });
        return FALSE;
    }

    static gboolean Key(GtkWidget*, GdkEventKey* event, gpointer data) {
        W& w = *static_cast<W*>(data);
        if (w.menuActive)
            return FALSE; // the open menu bar takes the keys
        g_self->KeyEvent(w, event, event->type == GDK_KEY_PRESS);
        return TRUE; // no GTK mnemonics or menu keys: the window procedure has them all
    }

    static gboolean Motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
        W& w = *static_cast<W*>(data);
        POINT local{static_cast<LONG>(event->x), static_cast<LONG>(event->y)};
        HWND hwnd = w.hwnd;
        g_self->Queue([hwnd, local] {
            std::optional<RECT> client = ManagerClient(hwnd);
            if (!client || g_self->m_sink == nullptr)
                return;
            POINT p{client->left + local.x, client->top + local.y};
            if (g_self->m_clip && !PtInRect(&*g_self->m_clip, p)) {
                g_self->ApplyClip(p);
                return;
            }
            g_self->m_sink->OnMouseMove(hwnd, p);
        });
        return FALSE;
    }

    static gboolean Button(GtkWidget*, GdkEventButton* event, gpointer data) {
        if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE)
            return FALSE;
        W& w = *static_cast<W*>(data);
        POINT local{static_cast<LONG>(event->x), static_cast<LONG>(event->y)};
        int button = event->button == 1 ? 0 : (event->button == 3 ? 1 : 2);
        bool down = event->type == GDK_BUTTON_PRESS;
        if (button >= 0 && event->button <= 3) {
            int vk = button == 0 ? VK_LBUTTON : (button == 1 ? VK_RBUTTON : VK_MBUTTON);
            g_self->m_keys.Set(vk, down);
        }
        HWND hwnd = w.hwnd;
        g_self->Queue([hwnd, local, button, down] {
            std::optional<RECT> client = ManagerClient(hwnd);
            if (!client || g_self->m_sink == nullptr)
                return;
            g_self->m_sink->OnMouseButton(
                hwnd, POINT{client->left + local.x, client->top + local.y}, button, down);
        });
        return FALSE;
    }

    static gboolean Draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
        W& w = *static_cast<W*>(data);
        int aw = gtk_widget_get_allocated_width(widget);
        int ah = gtk_widget_get_allocated_height(widget);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        if (w.image != nullptr) {
            int iw = cairo_image_surface_get_width(w.image);
            int ih = cairo_image_surface_get_height(w.image);
            cairo_save(cr);
            if (iw != aw || ih != ah) {
                // A frame of another size than the client area fills it.
                cairo_scale(cr, static_cast<double>(aw) / iw, static_cast<double>(ah) / ih);
            }
            cairo_set_source_surface(cr, w.image, 0, 0);
            // On a scaled display a frame pixel covers whole device pixels: they are copied,
            // not blurred. Other ratios are filtered.
            int s = g_self->m_scale;
            bool whole = aw * s % iw == 0 && ah * s % ih == 0 && aw * s / iw == ah * s / ih;
            cairo_pattern_set_filter(cairo_get_source(cr),
                                     whole ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
            cairo_paint(cr);
            cairo_restore(cr);
        }
        if (!w.drawQueued) {
            // Not a redraw of ours: the desktop asks for the window's content.
            HWND hwnd = w.hwnd;
            g_self->Queue([hwnd] {
                if (g_self->Alive(hwnd))
                    g_self->m_sink->OnExposed(hwnd);
            });
        }
        w.drawQueued = false;
        return TRUE;
    }

    static void Map(GtkWidget*, gpointer data) { static_cast<W*>(data)->mapped = true; }
    static void Unmap(GtkWidget*, gpointer data) { static_cast<W*>(data)->mapped = false; }

    static gboolean Tick(GtkWidget*, GdkFrameClock*, gpointer data) {
        // WaitForDisplayTicks resets this count and waits for it to rise. The callback stays
        // installed until it is removed there or the window goes.
        ++static_cast<W*>(data)->ticks;
        return G_SOURCE_CONTINUE;
    }

    static gboolean BurstSettled(gpointer data) {
        W& w = *static_cast<W*>(data);
        // Returning G_SOURCE_REMOVE destroys the timer source, so its id is forgotten first;
        // otherwise a later g_source_remove would be given an id that no longer exists. The end of
        // the burst goes through the queue, which keeps the sink's calls inside the pump.
        w.burstTimer = 0;
        HWND hwnd = w.hwnd;
        g_self->Queue([hwnd] { g_self->EndBurst(hwnd); });
        return G_SOURCE_REMOVE;
    }
};

namespace {

// GTK warns that a menu opened outside an input event has no trigger event; the keyboard
// menu opens for a key the window manager already handled, so it has none to have.
GLogWriterOutput FilterLog(GLogLevelFlags level, const GLogField* fields, gsize count,
                           gpointer data) {
    // A negative field length is GLib's mark for a string that ends in a zero byte, and only such
    // a value may be searched with strstr. Any other message goes on to the default writer.
    for (gsize i = 0; i < count; ++i)
        if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0 &&
            std::strstr(static_cast<const char*>(fields[i].value),
                        "no trigger event for menu popup") != nullptr)
            return G_LOG_WRITER_HANDLED;
    return g_log_writer_default(level, fields, count, data);
}

} // namespace

GtkBackend::GtkBackend(automation::Session session) : m_session(std::move(session)) {
    g_self = this;
    static bool filtered = [] {
        g_log_set_writer_func(FilterLog, nullptr, nullptr);
        return true;
    }();
    (void)filtered;
    GdkScreen* screen = gdk_screen_get_default();
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary == nullptr)
        primary = gdk_display_get_monitor(display, 0);
    m_scale = primary != nullptr ? std::max(1, gdk_monitor_get_scale_factor(primary)) : 1;
    if (primary != nullptr) {
        GdkRectangle g;
        gdk_monitor_get_geometry(primary, &g);
        m_origin = POINT{g.x, g.y};
    }
    (void)screen;
    // The menu bar's own height, so AdjustWindowRect leaves room for exactly the bar GTK
    // draws.
    GtkWidget* probe = gtk_menu_bar_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(probe), gtk_menu_item_new_with_mnemonic("_File"));
    g_object_ref_sink(probe);
    gtk_widget_show_all(probe);
    int minimum = 0;
    int natural = 0;
    gtk_widget_get_preferred_height(probe, &minimum, &natural);
    gtk_widget_destroy(probe);
    g_object_unref(probe);
    if (natural > 0)
        m_metrics.menuBar = natural;
    m_blankCursor = gdk_cursor_new_for_display(display, GDK_BLANK_CURSOR);
    text::FontEngine::ShareFontconfig();
}

// The order matters. Timers hold NativeWin pointers and must go first, and destroying a widget can
// still emit "unmap" into its NativeWin, so the map is cleared only after the last widget is gone.
GtkBackend::~GtkBackend() {
    m_dialogs.clear();
    for (auto& [hwnd, w] : m_windows) {
        if (w->burstTimer != 0)
            g_source_remove(w->burstTimer);
        if (w->image != nullptr)
            cairo_surface_destroy(w->image);
        gtk_widget_destroy(w->window);
    }
    m_windows.clear();
    for (auto& [h, c] : m_cursors)
        g_object_unref(c);
    if (m_blankCursor != nullptr)
        g_object_unref(m_blankCursor);
    // Work GTK still has pending is finished while g_self is valid.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_self = nullptr;
}

std::vector<display::Monitor> GtkBackend::Monitors() {
    std::vector<display::Monitor> result;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    int n = gdk_display_get_n_monitors(display);
    std::vector<GdkMonitor*> order;
    if (primary != nullptr)
        order.push_back(primary);
    for (int i = 0; i < n; ++i)
        if (GdkMonitor* m = gdk_display_get_monitor(display, i); m != primary)
            order.push_back(m);
    for (GdkMonitor* gm : order) {
        GdkRectangle g;
        GdkRectangle work;
        gdk_monitor_get_geometry(gm, &g);
        gdk_monitor_get_workarea(gm, &work);
        display::Monitor m;
        m.rect = RECT{g.x - m_origin.x, g.y - m_origin.y, g.x - m_origin.x + g.width,
                      g.y - m_origin.y + g.height};
        m.workArea = RECT{work.x - m_origin.x, work.y - m_origin.y,
                          work.x - m_origin.x + work.width, work.y - m_origin.y + work.height};
        int milliHz = gdk_monitor_get_refresh_rate(gm);
        m.refreshHz = milliHz > 0 ? (milliHz + 500) / 1000 : 60;
        m.dpi = 96; // the program is laid out at 96 dots an inch; a scaled display scales it
        const char* model = gdk_monitor_get_model(gm);
        m.name = model != nullptr && model[0] != '\0' ? model : "Display";
        m.modes = display::StandardModes(Width(m.rect), Height(m.rect), m.refreshHz);
        result.push_back(std::move(m));
    }
    if (result.empty()) {
        display::Monitor m;
        m.rect = m.workArea = RECT{0, 0, 1024, 768};
        m.name = "Display";
        m.modes = display::StandardModes(1024, 768, 60);
        result.push_back(m);
    }
    return result;
}

GtkBackend::NativeWin* GtkBackend::Find(HWND hwnd) const {
    auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? nullptr : it->second.get();
}

GtkWindow* GtkBackend::ParentFor(HWND owner) const {
    if (NativeWin* w = Find(owner))
        return GTK_WINDOW(w->window);
    if (NativeWin* w = Find(MainWindow()))
        return GTK_WINDOW(w->window);
    for (const auto& [hwnd, w] : m_windows)
        if (w->shown)
            return GTK_WINDOW(w->window);
    return nullptr;
}

// Holds an event back until PumpEvents. Signals can fire inside IterateUntil, in the middle of
// Present or a show, and calling the program from there would re-enter it. Closures should keep
// the HWND and look the window up again, since it may be gone when they run.
void GtkBackend::Queue(std::function<void()> event) {
    m_events.push_back(std::move(event));
}

POINT GtkBackend::ToScreen(double rootX, double rootY) const {
    return POINT{static_cast<LONG>(rootX - m_origin.x), static_cast<LONG>(rootY - m_origin.y)};
}

namespace {

// The window's class icon (or small icon) as a pixbuf.
GdkPixbuf* PixbufOf(HICON icon) {
    std::optional<icons::IconImage> image = icons::ImageOf(icon);
    if (!image || image->width <= 0 || image->height <= 0)
        return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image->width, image->height);
    // Rows in a pixbuf may be padded, so they are stepped by the stride, not by width * 4.
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* bytes = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            // The source is one ARGB word for each pixel, while the pixbuf wants the bytes R, G,
            // B, A. 0x80FF0000 becomes FF 00 00 80, a half transparent red.
            uint32_t argb = image->argb[static_cast<size_t>(y) * image->width + x];
            guchar* p = bytes + y * stride + x * 4;
            p[0] = static_cast<guchar>(argb >> 16);
            p[1] = static_cast<guchar>(argb >> 8);
            p[2] = static_cast<guchar>(argb);
            p[3] = static_cast<guchar>(argb >> 24);
        }
    // The caller owns the reference and must unref it; a null result above means the icon has no
    // usable image.
    return pixbuf;
}

} // namespace

void GtkBackend::CreateNativeWindow(const display::NativeWindowDesc& desc) {
    auto w = std::make_unique<NativeWin>();
    w->hwnd = desc.hwnd;
    w->style = desc.style;
    w->exStyle = desc.exStyle;
    w->rect = desc.windowRect;
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), desc.title.c_str());
    gtk_window_set_gravity(GTK_WINDOW(w->window), GDK_GRAVITY_STATIC);
    if (NativeWin* owner = Find(desc.owner))
        gtk_window_set_transient_for(GTK_WINDOW(w->window), GTK_WINDOW(owner->window));
    w->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(w->window), w->box);
    w->area = gtk_drawing_area_new();
    gtk_widget_set_hexpand(w->area, TRUE);
    gtk_widget_set_vexpand(w->area, TRUE);
    gtk_widget_set_can_focus(w->area, TRUE);
    gtk_widget_add_events(w->area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                       GDK_BUTTON_RELEASE_MASK);
    gtk_box_pack_end(GTK_BOX(w->box), w->area, TRUE, TRUE, 0);

    GList* icons = nullptr;
    for (HICON icon : {desc.icon, desc.iconSmall})
        if (icon != nullptr)
            if (GdkPixbuf* p = PixbufOf(icon))
                icons = g_list_append(icons, p);
    if (icons != nullptr) {
        gtk_window_set_icon_list(GTK_WINDOW(w->window), icons);
        g_list_free_full(icons, g_object_unref);
    }

    NativeWin* raw = w.get();
    g_signal_connect(w->window, "delete-event", G_CALLBACK(Handlers::Delete), raw);
    g_signal_connect(w->window, "configure-event", G_CALLBACK(Handlers::Configure), raw);
    g_signal_connect(w->window, "window-state-event", G_CALLBACK(Handlers::WindowState), raw);
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(Handlers::Focus), raw);
    g_signal_connect(w->window, "focus-out-event", G_CALLBACK(Handlers::Focus), raw);
    g_signal_connect(w->window, "key-press-event", G_CALLBACK(Handlers::Key), raw);
    g_signal_connect(w->window, "key-release-event", G_CALLBACK(Handlers::Key), raw);
    g_signal_connect(w->window, "map", G_CALLBACK(Handlers::Map), raw);
    g_signal_connect(w->window, "unmap", G_CALLBACK(Handlers::Unmap), raw);
    g_signal_connect(w->area, "draw", G_CALLBACK(Handlers::Draw), raw);
    g_signal_connect(w->area, "motion-notify-event", G_CALLBACK(Handlers::Motion), raw);
    g_signal_connect(w->area, "button-press-event", G_CALLBACK(Handlers::Button), raw);
    g_signal_connect(w->area, "button-release-event", G_CALLBACK(Handlers::Button), raw);
    gtk_widget_show(w->box);
    gtk_widget_show(w->area);
    m_windows[desc.hwnd] = std::move(w);
    ApplyDecorations(*raw);
    ApplyGeometry(*raw);
}

void GtkBackend::DestroyNativeWindow(HWND hwnd) {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end())
        return;
    NativeWin& w = *it->second;
    // A timer that outlived the window would fire with a freed NativeWin, and destroying the
    // widget can still call Unmap with it. Both are therefore dealt with before the erase.
    if (w.burstTimer != 0)
        g_source_remove(w.burstTimer);
    if (w.tickCallback != 0)
        gtk_widget_remove_tick_callback(w.area, w.tickCallback);
    if (w.image != nullptr)
        cairo_surface_destroy(w.image);
    gtk_widget_destroy(w.window);
    m_windows.erase(it);
}

// In device pixels. A hidden bar, as in fullscreen, takes no room. A visible one is taken to be as
// high as the bar measured in the constructor.
int GtkBackend::MenuBarHeight(const NativeWin& w) const {
    if (w.menuBar == nullptr || !gtk_widget_get_visible(w.menuBar))
        return 0;
    return m_metrics.menuBar;
}

// Places the GTK window so that its drawing area covers the client rectangle that the
// window manager computes for w.rect.
void GtkBackend::ApplyGeometry(NativeWin& w) {
    if (w.fullscreen || w.maximized)
        return;
    std::optional<display::WindowView> view = View(w.hwnd);
    // A minimised window's place (off screen, a title bar's size) is the platform's alone:
    // the desktop keeps the native window as it was, for its restore.
    if (!view || view->state == display::ShowState::Minimized)
        return;
    int menu = MenuBarHeight(w);
    RECT client = view->clientRect;
    client.right = std::max(client.right, client.left + 1);
    client.bottom = std::max(client.bottom, client.top + 1);
    if (w.mapped && SameRect(client, w.configured))
        return;
    w.requested = client;
    w.requestedAt = g_get_monotonic_time();
    gtk_window_move(GTK_WINDOW(w.window), client.left + m_origin.x, client.top - menu + m_origin.y);
    gtk_window_resize(GTK_WINDOW(w.window), std::max(1, Width(client)),
                      std::max(1, Height(client) + menu));
}

void GtkBackend::ApplyDecorations(NativeWin& w) {
    // WS_CAPTION is made of two bits, one of them WS_BORDER, so the whole mask is compared: a
    // popup with only a border still counts as frameless. A sizing border brings the decorations
    // back even for a popup.
    bool popup = (w.style & WS_POPUP) != 0 && (w.style & WS_CAPTION) != WS_CAPTION;
    gtk_window_set_decorated(GTK_WINDOW(w.window), !popup || (w.style & WS_THICKFRAME));
    gtk_window_set_resizable(GTK_WINDOW(w.window), (w.style & WS_THICKFRAME) != 0 || popup);
}

void GtkBackend::SetNativeBounds(HWND hwnd, const RECT& windowRect) {
    if (NativeWin* w = Find(hwnd)) {
        // Stored before ApplyGeometry, which may return without placing anything while the window
        // is fullscreen or maximized.
        w->rect = windowRect;
        ApplyGeometry(*w);
    }
}

// Only the decorations follow at once. The insets of the new style take effect the next time
// ApplyGeometry runs, for instance through SetNativeBounds.
void GtkBackend::SetNativeStyle(HWND hwnd, DWORD style, DWORD exStyle) {
    if (NativeWin* w = Find(hwnd)) {
        w->style = style;
        w->exStyle = exStyle;
        ApplyDecorations(*w);
    }
}

void GtkBackend::SetNativeTitle(HWND hwnd, const std::string& title) {
    if (NativeWin* w = Find(hwnd))
        gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
}

void GtkBackend::SetNativeShowState(HWND hwnd, display::ShowState state) {
    NativeWin* w = Find(hwnd);
    if (w == nullptr)
        return;
    GtkWindow* window = GTK_WINDOW(w->window);
    switch (state) {
    case display::ShowState::Hidden:
        w->shown = false;
        gtk_widget_hide(w->window);
        return;
    case display::ShowState::Minimized:
        if (!w->shown) {
            w->shown = true;
            gtk_widget_show(w->window);
        }
        gtk_window_iconify(window);
        return;
    case display::ShowState::Maximized:
        if (!w->shown) {
            w->shown = true;
            gtk_widget_show(w->window);
        }
        gtk_window_deiconify(window);
        gtk_window_maximize(window);
        return;
    case display::ShowState::Normal:
        if (w->maximized)
            gtk_window_unmaximize(window);
        if (w->iconified)
            gtk_window_deiconify(window);
        if (!w->shown) {
            w->shown = true;
            // The window's text is set while it is created, after its native window.
            if (std::optional<display::WindowView> v = View(hwnd))
                gtk_window_set_title(window, v->title.c_str());
            ApplyGeometry(*w);
            gtk_widget_show(w->window);
            // Up on screen before the program goes on, so a first paint is seen.
            IterateUntil([w] { return w->mapped; }, g_get_monotonic_time() + 500'000);
        }
        gtk_window_present(window);
        return;
    }
}

void GtkBackend::SetNativeFullscreen(HWND hwnd, bool fullscreen, int monitor) {
    NativeWin* w = Find(hwnd);
    if (w == nullptr || w->fullscreen == fullscreen)
        return;
    // Set before the rest because ApplyGeometry returns early while it is true: on leaving
    // fullscreen it must already be false for the old rectangle to be applied.
    w->fullscreen = fullscreen;
    ++m_fullscreenSwitches;
    GtkWindow* window = GTK_WINDOW(w->window);
    // Hiding the bar also makes MenuBarHeight return 0, so the client rectangle that OnConfigure
    // computes covers the whole monitor.
    if (w->menuBar != nullptr)
        gtk_widget_set_visible(w->menuBar, !fullscreen);
    if (fullscreen) {
        // Monitors() lists the primary first; GDK numbers them its own way.
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        std::vector<int> order;
        int n = gdk_display_get_n_monitors(display);
        for (int i = 0; i < n; ++i)
            if (gdk_display_get_monitor(display, i) == primary)
                order.push_back(i);
        for (int i = 0; i < n; ++i)
            if (gdk_display_get_monitor(display, i) != primary)
                order.push_back(i);
        // If GDK's monitor 1 of two is the primary, the order is {1, 0} and index 0 of our list
        // selects GDK's 1. An index out of range falls back to GDK's monitor 0.
        int gdkIndex = monitor >= 0 && monitor < static_cast<int>(order.size())
                           ? order[static_cast<size_t>(monitor)]
                           : 0;
        gtk_window_fullscreen_on_monitor(window, gtk_window_get_screen(window), gdkIndex);
    } else {
        gtk_window_unfullscreen(window);
        ApplyGeometry(*w);
    }
}

void GtkBackend::OnConfigure(NativeWin& w) {
    if (!w.mapped && !gtk_widget_get_realized(w.window))
        return;
    GdkWindow* gdkWindow = gtk_widget_get_window(w.window);
    if (gdkWindow == nullptr)
        return;
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gdkWindow, &x, &y);
    int width = gdk_window_get_width(gdkWindow);
    int height = gdk_window_get_height(gdkWindow);
    int menu = MenuBarHeight(w);
    POINT origin = ToScreen(x, y);
    RECT client{origin.x, origin.y + menu, origin.x + width, origin.y + height};
    if (SameRect(client, w.configured))
        return;
    w.configured = client;
    if (SameRect(client, w.requested))
        w.requestedAt = 0;
    if (w.fullscreen || w.iconified)
        return;
    HWND hwnd = w.hwnd;
    Queue([hwnd, client] { g_self->DeliverGeometry(hwnd, client); });
}

// A client rectangle GTK reports: unless it is where the window manager already has the
// window (or our own request still on its way), the user moved or resized the window.
void GtkBackend::DeliverGeometry(HWND hwnd, RECT client) {
    NativeWin* w = Find(hwnd);
    std::optional<display::WindowView> mw = View(hwnd);
    if (w == nullptr || !mw || mw->fullscreen || mw->state == display::ShowState::Minimized)
        return;
    if (!SameRect(client, w->configured))
        return; // a later report follows
    if (mw->state == display::ShowState::Maximized) {
        // The desktop's own frame decides the size: the client area is what GTK allocated.
        if (!SameRect(client, mw->clientRect))
            m_sink->OnNativePlaced(hwnd, client);
        return;
    }
    if (SameRect(client, mw->clientRect))
        return;
    if (w->requestedAt != 0) {
        if (g_get_monotonic_time() - w->requestedAt < kRequestGraceUs)
            return;
        w->requestedAt = 0;
    }
    // The frame keeps its sizes around the new client rectangle.
    const RECT& wr = mw->windowRect;
    const RECT& cr = mw->clientRect;
    RECT windowRect{client.left - (cr.left - wr.left), client.top - (cr.top - wr.top),
                    client.right + (wr.right - cr.right), client.bottom + (wr.bottom - cr.bottom)};
    if (!w->burst) {
        w->burst = true;
        m_sink->OnSizeMoveBegin(hwnd);
    }
    w = Find(hwnd);
    if (w == nullptr || !Alive(hwnd))
        return;
    m_sink->OnSizeMoveStep(hwnd, windowRect);
    w = Find(hwnd);
    if (w == nullptr)
        return;
    if (w->burstTimer != 0)
        g_source_remove(w->burstTimer);
    w->burstTimer = g_timeout_add(kBurstSettleMs, Handlers::BurstSettled, w);
}

void GtkBackend::EndBurst(HWND hwnd) {
    NativeWin* w = Find(hwnd);
    if (w == nullptr || !w->burst)
        return;
    w->burst = false;
    if (Alive(hwnd))
        m_sink->OnSizeMoveEnd(hwnd);
    // What was shown scaled during the drag is drawn again at the new size; the paint also
    // wakes a program that waits for messages while paused.
    if (Alive(hwnd))
        m_sink->OnExposed(hwnd);
}

namespace {

// The virtual key of a hardware key in the layout's group: the unshifted key value of every
// group decides (so Shift+1 is still the key '1', and a Cyrillic letter key is the Latin
// letter of its group or place).
int VirtualKeyOfKeycode(GdkKeymap* keymap, guint keycode, int group) {
    GdkKeymapKey* keys = nullptr;
    guint* keyvals = nullptr;
    gint n = 0;
    std::vector<unsigned> byGroup;
    if (gdk_keymap_get_entries_for_keycode(keymap, keycode, &keys, &keyvals, &n)) {
        for (gint i = 0; i < n; ++i) {
            if (keys[i].level != 0 || keys[i].group < 0 || keys[i].group > 8)
                continue;
            size_t g = static_cast<size_t>(keys[i].group);
            if (byGroup.size() <= g)
                byGroup.resize(g + 1, 0);
            byGroup[g] = keyvals[i];
        }
        g_free(keys);
        g_free(keyvals);
    }
    return ChooseVirtualKey(byGroup, group, keycode);
}

} // namespace

void GtkBackend::KeyEvent(NativeWin& w, const GdkEventKey* event, bool down) {
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    int vk = VirtualKeyOfKeycode(keymap, event->hardware_keycode, event->group);
    if (vk == 0)
        vk = VirtualKeyFromKeyval(event->keyval);
    if (vk <= 0 || vk > 0xFF)
        return;
    m_keys.Set(vk, down);
    HWND hwnd = w.hwnd;
    Queue([hwnd, vk, down] {
        if (g_self->Alive(hwnd))
            g_self->m_sink->OnKey(hwnd, vk, down);
    });
}

void GtkBackend::ReleaseAllKeys() {
    m_keys.ReleaseAll();
}

namespace {

// The keys held down now, by virtual key, as the X server knows them.
std::vector<bool> PhysicalKeys() {
    std::vector<bool> down(256, false);
#if defined(GDK_WINDOWING_X11)
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display))
        return down;
    char bits[32] = {};
    XQueryKeymap(gdk_x11_display_get_xdisplay(display), bits);
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    for (int code = 8; code < 256; ++code) {
        if ((bits[code / 8] & (1 << (code % 8))) == 0)
            continue;
        int vk = VirtualKeyOfKeycode(keymap, static_cast<guint>(code), 0);
        if (vk > 0 && vk < 256)
            down[static_cast<size_t>(vk)] = true;
    }
#endif
    return down;
}

} // namespace

// Keys released while a menu or a modal box had the keyboard never reached the window: they
// are released now, so no key stays held (an Alt kept down would turn the next Esc into
// Alt+Esc).
void GtkBackend::ReleaseStaleKeys(HWND hwnd) {
    std::vector<bool> down = PhysicalKeys();
    for (int vk = 1; vk < 256; ++vk) {
        bool held = down[static_cast<size_t>(vk)];
        bool known = m_keys.IsSetExactly(vk) || m_sink->KeyHeld(vk);
        if (!known || held || vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU ||
            vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON)
            continue;
        m_keys.Set(vk, false);
        Queue([this, hwnd, vk] {
            if (Alive(hwnd))
                m_sink->OnKey(hwnd, vk, false);
        });
    }
}

bool GtkBackend::IsKeyDown(int virtualKey) {
    return m_keys.IsDown(virtualKey);
}

void GtkBackend::Present(HWND hwnd, const uint32_t* pixels, int width, int height, int pitchBytes,
                         display::PresentSource source) {
    NativeWin* w = Find(hwnd);
    if (w == nullptr || pixels == nullptr || width <= 0 || height <= 0)
        return;
    if (w->image == nullptr || cairo_image_surface_get_width(w->image) != width ||
        cairo_image_surface_get_height(w->image) != height) {
        if (w->image != nullptr)
            cairo_surface_destroy(w->image);
        // RGB24 is B,G,R,X in memory on this little-endian machine: the frame's own bytes.
        w->image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    }
    cairo_surface_flush(w->image);
    unsigned char* dst = cairo_image_surface_get_data(w->image);
    int stride = cairo_image_surface_get_stride(w->image);
    const auto* src = reinterpret_cast<const unsigned char*>(pixels);
    for (int y = 0; y < height; ++y)
        std::memcpy(dst + static_cast<size_t>(y) * stride,
                    src + static_cast<size_t>(y) * pitchBytes, static_cast<size_t>(width) * 4);
    cairo_surface_mark_dirty(w->image);
    if (source == display::PresentSource::Device && hwnd == MainWindow()) {
        OnMainFrame(pixels, width, height, pitchBytes);
        ++m_mainFrames;
        m_lastFrame = SIZE{width, height};
        if (w->iconified || !w->mapped)
            ++m_framesWhileIconic;
    }
    w->drawQueued = true;
    gtk_widget_queue_draw(w->area);
    if (source == display::PresentSource::Gdi && w->mapped) {
        // Text drawn on the window shows now, even if the program is busy for a while
        // before it pumps again (the loading message).
        IterateUntil([w] { return !w->drawQueued; }, g_get_monotonic_time() + 200'000);
        gdk_display_flush(gdk_display_get_default());
    }
}

bool GtkBackend::CopyWindowImage(HWND hwnd, std::vector<uint32_t>& pixels, int& width,
                                 int& height) {
    NativeWin* w = Find(hwnd);
    if (w == nullptr || w->image == nullptr)
        return false;
    cairo_surface_flush(w->image);
    width = cairo_image_surface_get_width(w->image);
    height = cairo_image_surface_get_height(w->image);
    int stride = cairo_image_surface_get_stride(w->image);
    const unsigned char* src = cairo_image_surface_get_data(w->image);
    // The result is packed, with no padding between rows, whatever the surface's stride is. On
    // failure the function returns before it touches the caller's outputs.
    pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels.data() + static_cast<size_t>(y) * width,
                    src + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 4);
    return true;
}

void GtkBackend::WaitForDisplayTicks(HWND hwnd, int ticks) {
    NativeWin* w = Find(hwnd);
    int refresh = 60;
    std::vector<display::Monitor> monitors = Monitors();
    if (!monitors.empty())
        refresh = std::max(1, monitors[0].refreshHz);
    // In microseconds: 1'000'000 / 60 = 16666 at 60 Hz. The rate is that of the first monitor,
    // whichever one the window is on.
    const int64_t period = 1'000'000 / refresh;
    const int64_t start = g_get_monotonic_time();
    if (w == nullptr || !w->mapped || w->iconified) {
        // No frame clock runs for a window that is not on screen: keep the display's pace.
        IterateUntil([] { return false; }, start + period * ticks);
        return;
    }
    w->ticks = 0;
    if (w->tickCallback == 0)
        w->tickCallback = gtk_widget_add_tick_callback(w->area, Handlers::Tick, w, nullptr);
    // A frame clock can stall, so the wait is limited to twice the expected time plus 20 ms. One
    // tick at 60 Hz waits at most about 16666 * 2 + 20'000 = 53'332 microseconds.
    IterateUntil([w, ticks] { return w->ticks >= ticks; }, start + period * ticks * 2 + 20'000);
    // The main loop has run in between, so the window is looked up again. The callback is removed
    // because an installed one keeps the frame clock running when nothing needs drawing.
    if (NativeWin* still = Find(hwnd); still != nullptr && still->tickCallback != 0) {
        gtk_widget_remove_tick_callback(still->area, still->tickCallback);
        still->tickCallback = 0;
    }
}

bool GtkBackend::PumpEvents(bool wait) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (PumpAutomation(wait))
        wait = false; // something scripted is queued
    if (m_events.empty() && wait) {
        while (m_events.empty() && !m_windows.empty())
            g_main_context_iteration(nullptr, TRUE);
    }
    bool delivered = false;
    // Events recorded while these are delivered wait for the next pump.
    std::deque<std::function<void()>> batch;
    batch.swap(m_events);
    for (auto& e : batch) {
        e();
        delivered = true;
    }
    return delivered;
}

POINT GtkBackend::CursorPosition() {
    GdkDevice* pointer = Pointer();
    if (pointer == nullptr)
        return POINT{};
    // Relative to the main window's drawing area when there is one, so the position agrees
    // with the window manager's client coordinates.
    HWND main = MainWindow();
    NativeWin* w = Find(main);
    std::optional<RECT> client = ManagerClient(main);
    if (w != nullptr && client && w->mapped && gtk_widget_get_window(w->area) != nullptr) {
        int x = 0;
        int y = 0;
        gdk_window_get_device_position(gtk_widget_get_window(w->area), pointer, &x, &y, nullptr);
        return POINT{client->left + x, client->top + y};
    }
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return ToScreen(x, y);
}

void GtkBackend::SetCursorPosition(POINT screen) {
    GdkDevice* pointer = Pointer();
    if (pointer == nullptr)
        return;
    HWND main = MainWindow();
    NativeWin* w = Find(main);
    std::optional<RECT> client = ManagerClient(main);
    double rootX = static_cast<double>(screen.x) + m_origin.x;
    double rootY = static_cast<double>(screen.y) + m_origin.y;
    if (w != nullptr && client && w->mapped && gtk_widget_get_window(w->area) != nullptr) {
        int ox = 0;
        int oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(w->area), &ox, &oy);
        rootX = ox + static_cast<double>(screen.x - client->left);
        rootY = oy + static_cast<double>(screen.y - client->top);
    }
    gdk_device_warp(pointer, gdk_screen_get_default(), static_cast<int>(rootX),
                    static_cast<int>(rootY));
}

void GtkBackend::ApplyClip(POINT screen) {
    if (!m_clip)
        return;
    const RECT& c = *m_clip;
    // The right and bottom edges are outside the rectangle. With {0,0,640,480}, the point 700,10
    // moves to 639,10. The inner max keeps the upper bound from falling below the lower one for an
    // empty rectangle, which std::clamp doesn't allow.
    POINT p{std::clamp(screen.x, c.left, std::max(c.left, c.right - 1)),
            std::clamp(screen.y, c.top, std::max(c.top, c.bottom - 1))};
    // The pointer is warped only if it was outside, so a pointer already inside causes no extra
    // motion events.
    if (p.x != screen.x || p.y != screen.y)
        SetCursorPosition(p);
}

// The X server keeps the pointer inside the window that holds the confinement (the main
// window, active): a pointer grab confined to it. Elsewhere the pointer is moved back into the
// rectangle whenever it is seen outside.
void GtkBackend::UpdateConfinement() {
#if defined(GDK_WINDOWING_X11)
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display))
        return;
    Display* x = gdk_x11_display_get_xdisplay(display);
    NativeWin* w = Find(MainWindow());
    bool want = m_clip && w != nullptr && w->mapped && !w->iconified &&
                gtk_window_has_toplevel_focus(GTK_WINDOW(w->window)) &&
                gtk_widget_get_window(w->window) != nullptr;
    if (want) {
        ::Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(w->window));
        m_confined =
            XGrabPointer(x, xid, True, PointerMotionMask | ButtonPressMask | ButtonReleaseMask,
                         GrabModeAsync, GrabModeAsync, xid, None, CurrentTime) == GrabSuccess;
    } else if (m_confined) {
        XUngrabPointer(x, CurrentTime);
        m_confined = false;
    }
    XFlush(x);
#endif
}

void GtkBackend::ClipCursor(const RECT* screen) {
    if (screen == nullptr) {
        m_clip.reset();
        UpdateConfinement();
        return;
    }
    // Copied, so the caller's rectangle need not outlive the call. The pointer is brought inside
    // first and the grab is updated after that.
    m_clip = *screen;
    ApplyClip(CursorPosition());
    UpdateConfinement();
}

void GtkBackend::SetCursorShape(HWND hwnd, HCURSOR cursor) {
    NativeWin* w = Find(hwnd);
    if (w == nullptr)
        w = Find(MainWindow());
    if (w == nullptr || gtk_widget_get_window(w->area) == nullptr) {
        if (w != nullptr)
            gtk_widget_realize(w->area);
        if (w == nullptr || gtk_widget_get_window(w->area) == nullptr)
            return;
    }
    GdkCursor* shape = nullptr;
    if (cursor == nullptr) {
        shape = m_blankCursor;
    } else if (auto it = m_cursors.find(cursor); it != m_cursors.end()) {
        shape = it->second;
    } else if (std::optional<icons::IconImage> image = icons::ImageOf(cursor)) {
        if (GdkPixbuf* pixbuf = PixbufOf(cursor)) {
            shape = gdk_cursor_new_from_pixbuf(gdk_display_get_default(), pixbuf, image->hotSpot.x,
                                               image->hotSpot.y);
            g_object_unref(pixbuf);
            m_cursors[cursor] = shape;
        }
    }
    gdk_window_set_cursor(gtk_widget_get_window(w->area), shape);
}

void GtkBackend::EndSession() {
    // Frames that are still queued for the screen are shown before the windows go.
    gdk_display_flush(gdk_display_get_default());
    m_session.End(m_dumpFrame ? &*m_dumpFrame : nullptr);
    if (!m_session.Settings().report)
        return;
    for (const std::string& line : m_report)
        std::fprintf(stderr, "gtk: %s\n", line.c_str());
    std::fprintf(stderr, "gtk: frames %d last %dx%d while-minimised %d fullscreen-switches %d\n",
                 m_mainFrames, static_cast<int>(m_lastFrame.cx), static_cast<int>(m_lastFrame.cy),
                 m_framesWhileIconic, m_fullscreenSwitches);
}

std::unique_ptr<display::DisplayBackend> CreateGtkBackend(std::string& reason,
                                                          automation::Session session) {
    int argc = 0;
    char** argv = nullptr;
    const char* chosen = std::getenv("GDK_BACKEND");
    if (chosen == nullptr || chosen[0] == '\0')
        gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(&argc, &argv)) {
        const char* name = gdk_get_display_arg_name();
        if (name == nullptr)
            name = std::getenv("DISPLAY");
        reason = std::string("cannot open display ") + (name != nullptr && name[0] != '\0'
                                                            ? std::string("'") + name + "'"
                                                            : std::string("(DISPLAY is not set)"));
        return nullptr;
    }
    return std::make_unique<GtkBackend>(std::move(session));
}

} // namespace pd::win32::gtk
