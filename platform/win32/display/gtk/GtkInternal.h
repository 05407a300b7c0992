// Inside the GTK backend: the native window record the backend's files share, and the small
// helpers they all use.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/win32/display/gtk/GtkBackend.h"

namespace pd::win32::gtk {

struct GtkBackend::NativeWin {
    HWND hwnd = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* menuBar = nullptr; // null without a menu
    GtkWidget* area = nullptr;
    HMENU menu = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};             // the window rectangle last asked for
    RECT requested{};        // the client rectangle last asked of GTK
    int64_t requestedAt = 0; // when (monotonic microseconds); 0 once GTK has carried it out
    RECT configured{};       // the client rectangle GTK last reported
    bool shown = false;
    bool mapped = false;
    bool fullscreen = false;
    bool iconified = false;
    bool maximized = false;
    bool menuOpen = false;   // the pointer opened the menu bar
    bool menuActive = false; // the menu bar is active (pointer or keyboard)
    bool burst = false;      // a user move or resize is being reported
    guint burstTimer = 0;
    cairo_surface_t* image = nullptr; // what the drawing area shows (device pixels)
    bool drawQueued = false;          // a redraw of ours is on its way
    int ticks = 0;                    // frame-clock ticks counted during a wait
    guint tickCallback = 0;
};

// Iterates GTK's main context without blocking the caller for longer than the deadline
// (monotonic microseconds) until done() holds. Handlers only record events, so nothing is
// dispatched to window procedures from here.
void IterateUntil(const std::function<bool()>& done, int64_t deadline);

// "E&xit\tESC" as GTK's mnemonic label "E_xit" (underscores doubled, "&&" a plain '&').
std::string MnemonicLabel(const std::string& text);
// The key name after the tab ("ESC"), or empty.
std::string ShortcutText(const std::string& text);

// The buttons of a dialog's title bar, as a GTK decoration layout: close only, whatever the
// desktop's settings offer.
inline constexpr const char* kDialogButtons = ":close";

// Dialogs and message boxes: a title bar of their own with the window's title (set before)
// and a close button, no minimise or maximise button; the template's font; and a place
// centred on the owner (set before the window is first shown).
void KeepDialogFrame(GtkWindow* window);
void UseDialogFont(GtkWidget* window, const std::string& face, int points);
void CenterOnParent(GtkWindow* window, GtkWindow* parent);

} // namespace pd::win32::gtk
