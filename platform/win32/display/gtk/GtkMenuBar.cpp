// The GTK backend's menu bar: built from the window's menu (mnemonics, the key names after
// the tab shown as accelerator labels exactly as written), the menu loop reported around the
// pointer's use of it, and keyboard access for SC_KEYMENU.
#include <algorithm>
#include <cctype>

#include "platform/win32/MenuInternal.h"
#include "platform/win32/display/gtk/GtkInternal.h"

namespace pd::win32::gtk {

// Builds a GTK menu bar from a window's HMENU and turns GTK's menu signals into calls on the sink.
// Signals reach the static handlers, which find the backend through g_owner; the backend queues
// the sink calls instead of making them inside the signal. While TrackMenuFromKeyboard runs,
// m_keyboardMenu diverts this path: the chosen id becomes its return value and no menu loop is
// reported. RebuildMenuBar sets g_owner before it connects a handler.
std::string MnemonicLabel(const std::string& text) {
    std::string label;
    size_t end = text.find('\t');
    std::string shown = text.substr(0, end);
    for (size_t i = 0; i < shown.size(); ++i) {
        char c = shown[i];
        if (c == '&') {
            // A pair is consumed whole, so "Save && Quit" becomes "Save & Quit"; the length test
            // keeps the look-ahead inside the string.
            if (i + 1 < shown.size() && shown[i + 1] == '&') {
                label += '&';
                ++i;
            } else {
                label += '_';
            }
        } else if (c == '_') {
            label += "__";
        } else {
            label += c;
        }
    }
    return label;
}

std::string ShortcutText(const std::string& text) {
    size_t tab = text.find('\t');
    // Without the npos test, tab + 1 would wrap to 0 and return the whole text as the shortcut.
    return tab == std::string::npos ? std::string() : text.substr(tab + 1);
}

namespace {

GtkBackend* g_owner = nullptr;

// Belongs to the item's signal connection, which frees it through FreeItemData when the item goes.
// The window pointer is only borrowed, so the record must stay in place as long as its menu bar.
struct ItemData {
    GtkBackend::NativeWin* window;
    UINT id;
};

void FreeItemData(gpointer data, GClosure*) {
    delete static_cast<ItemData*>(data);
}

} // namespace

// The casts must match what was passed when connecting: ItemData for Activate, the window record
// for the other two.
struct MenuHandlers {
    using W = GtkBackend::NativeWin;

    static void Activate(GtkMenuItem*, gpointer data) {
        auto* d = static_cast<ItemData*>(data);
        g_owner->OnMenuItem(*d->window, d->id);
    }
    static void PopupShown(GtkWidget*, gpointer data) {
        g_owner->OnMenuOpened(*static_cast<W*>(data));
    }
    static void Deactivate(GtkMenuShell*, gpointer data) {
        g_owner->OnMenuClosed(*static_cast<W*>(data));
    }
};

void GtkBackend::OnMenuItem(NativeWin& w, UINT id) {
    if (m_keyboardMenu) {
        m_keyboardChoice = id;
        return;
    }
    // The queued call keeps the handle, not the record, because the window may be gone by the time
    // it runs.
    HWND hwnd = w.hwnd;
    Queue([this, hwnd, id] {
        if (Alive(hwnd))
            m_sink->OnMenuCommand(hwnd, id);
    });
}

void GtkBackend::OnMenuOpened(NativeWin& w) {
    // Set for keyboard use too, since TrackMenuFromKeyboard waits on it. Each submenu that shows
    // also comes here, and menuOpen keeps the loop start to one report.
    w.menuActive = true;
    if (m_keyboardMenu || w.menuOpen)
        return;
    w.menuOpen = true;
    HWND hwnd = w.hwnd;
    Queue([this, hwnd] {
        if (Alive(hwnd))
            m_sink->OnMenuLoop(hwnd, true);
    });
}

void GtkBackend::OnMenuClosed(NativeWin& w) {
    w.menuActive = false;
    if (!w.menuOpen)
        return;
    w.menuOpen = false;
    // GTK closes the bar before it activates the chosen item; the command goes first.
    HWND hwnd = w.hwnd;
    // The idle call runs on a later turn of the main loop, after the item's activation has queued
    // its command, so the sink gets OnMenuCommand before OnMenuLoop(false).
    g_idle_add(
        [](gpointer data) -> gboolean {
            HWND h = static_cast<HWND>(data);
            if (g_owner != nullptr)
                g_owner->QueueMenuLoopEnd(h);
            return G_SOURCE_REMOVE;
        },
        hwnd);
}

void GtkBackend::QueueMenuLoopEnd(HWND hwnd) {
    Queue([this, hwnd] {
        if (Alive(hwnd))
            m_sink->OnMenuLoop(hwnd, false);
        // The closed menu uncovers the window, which is painted again.
        if (Alive(hwnd))
            m_sink->OnExposed(hwnd);
    });
}

namespace {

// Declared ahead because BuildMenu and BuildItem call each other, once per level of nested popups.
GtkWidget* BuildItem(GtkBackend::NativeWin& w, const menus::ItemView& item, bool topLevel);

GtkWidget* BuildMenu(GtkBackend::NativeWin& w, HMENU menu) {
    GtkWidget* shell = gtk_menu_new();
    g_signal_connect(shell, "show", G_CALLBACK(MenuHandlers::PopupShown), &w);
    for (const menus::ItemView& item : menus::ItemsOf(menu))
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), BuildItem(w, item, false));
    return shell;
}

GtkWidget* BuildItem(GtkBackend::NativeWin& w, const menus::ItemView& item, bool topLevel) {
    if (item.Separator())
        return gtk_separator_menu_item_new();
    GtkWidget* widget = (item.flags & MF_CHECKED) != 0 && !topLevel ? gtk_check_menu_item_new()
                                                                    : gtk_menu_item_new();
    // Must come before "activate" is connected below: setting the check emits that signal, which
    // would otherwise report a command while the menu is being built.
    if ((item.flags & MF_CHECKED) != 0 && !topLevel)
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), TRUE);
    GtkWidget* label = gtk_label_new_with_mnemonic(MnemonicLabel(item.text).c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    std::string shortcut = ShortcutText(item.text);
    if (shortcut.empty() || topLevel) {
        gtk_container_add(GTK_CONTAINER(widget), label);
    } else {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        gtk_widget_set_hexpand(label, TRUE);
        gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
        GtkWidget* keys = gtk_label_new(shortcut.c_str());
        gtk_style_context_add_class(gtk_widget_get_style_context(keys), "accelerator");
        gtk_box_pack_end(GTK_BOX(row), keys, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(widget), row);
    }
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), widget);
    gtk_widget_set_sensitive(widget, item.Enabled());
    // An item with a popup opens it and sends no command, whatever its id; an item with neither
    // popup nor id gets no handler.
    if ((item.flags & MF_POPUP) != 0 && item.popup != nullptr) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), BuildMenu(w, item.popup));
    } else if (item.id != 0) {
        g_signal_connect_data(widget, "activate", G_CALLBACK(MenuHandlers::Activate),
                              new ItemData{&w, item.id}, FreeItemData, GConnectFlags(0));
    }
    return widget;
}

} // namespace

void GtkBackend::RebuildMenuBar(NativeWin& w) {
    g_owner = this;
    if (w.menuBar != nullptr) {
        gtk_widget_destroy(w.menuBar);
        w.menuBar = nullptr;
        // Clearing the flags lets the new bar report a fresh loop, and ends a keyboard wait on the
        // old one.
        w.menuOpen = false;
        w.menuActive = false;
    }
    if (w.menu == nullptr || !menus::IsMenuHandle(w.menu))
        return;
    w.menuBar = gtk_menu_bar_new();
    g_signal_connect(w.menuBar, "deactivate", G_CALLBACK(MenuHandlers::Deactivate), &w);
    for (const menus::ItemView& item : menus::ItemsOf(w.menu))
        gtk_menu_shell_append(GTK_MENU_SHELL(w.menuBar), BuildItem(w, item, true));
    gtk_box_pack_start(GTK_BOX(w.box), w.menuBar, FALSE, FALSE, 0);
    gtk_widget_show_all(w.menuBar);
    // Comes after show_all, which would make the bar visible again in fullscreen.
    gtk_widget_set_visible(w.menuBar, !w.fullscreen);
}

void GtkBackend::SetMenuBar(HWND hwnd, HMENU menu) {
    NativeWin* w = Find(hwnd);
    if (w == nullptr)
        return;
    // Read before the menu is replaced, so that swapping one visible bar for another leaves the
    // geometry alone.
    bool had = MenuBarHeight(*w) != 0;
    w->menu = menu;
    RebuildMenuBar(*w);
    if (had != (MenuBarHeight(*w) != 0))
        ApplyGeometry(*w); // the client area keeps its place; the bar grows the window
}

// Blocks, running GTK's main loop, until the menu is left; returns the chosen id, or 0 when
// nothing was opened or chosen. A key of 0 opens the first enabled entry.
UINT GtkBackend::TrackMenuFromKeyboard(HWND hwnd, char key) {
    NativeWin* w = Find(hwnd);
    if (w == nullptr || w->menuBar == nullptr || !gtk_widget_get_visible(w->menuBar) || !w->mapped)
        return 0;
    std::vector<menus::ItemView> items = menus::ItemsOf(w->menu);
    GList* children = gtk_container_get_children(GTK_CONTAINER(w->menuBar));
    GtkWidget* target = nullptr;
    int index = 0;
    char wanted = static_cast<char>(std::tolower(static_cast<unsigned char>(key)));
    // RebuildMenuBar appended one widget per item, so widget and item share an index; the bound
    // covers a menu that has grown since.
    for (GList* c = children; c != nullptr; c = c->next, ++index) {
        if (index >= static_cast<int>(items.size()))
            break;
        if (!items[static_cast<size_t>(index)].Enabled())
            continue;
        if (key == 0 || menus::MnemonicOf(items[static_cast<size_t>(index)].text) == wanted) {
            target = GTK_WIDGET(c->data);
            break;
        }
    }
    g_list_free(children);
    if (target == nullptr)
        return 0;
    // Set before the activation, because the popup's "show" signal runs OnMenuOpened, which would
    // otherwise queue a loop start.
    m_keyboardMenu = true;
    m_keyboardChoice = 0;
    w->menuActive = true;
    gtk_widget_mnemonic_activate(target, FALSE);
    GtkWidget* popup = gtk_menu_item_get_submenu(GTK_MENU_ITEM(target));
    // The bar stays open until the user picks an item or leaves it; a bar that did not open
    // (no pointer or keyboard grab to be had) ends the loop at once.
    int64_t opened = g_get_monotonic_time() + 500'000;
    IterateUntil([&] { return popup != nullptr && gtk_widget_get_mapped(popup); }, opened);
    if (popup == nullptr || !gtk_widget_get_mapped(popup)) {
        if (Find(hwnd) != nullptr)
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(w->menuBar));
    } else {
        // Find comes first so that menuActive is not read from a record an event has removed.
        while (Find(hwnd) == w && w->menuActive)
            g_main_context_iteration(nullptr, TRUE);
    }
    // The chosen item is activated right after the bar closes.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Reset only after the pending events have run, so a late activation still lands in
    // m_keyboardChoice.
    m_keyboardMenu = false;
    ReleaseStaleKeys(hwnd);
    if (NativeWin* still = Find(hwnd)) {
        still->menuActive = false;
        Queue([this, hwnd] {
            if (Alive(hwnd))
                m_sink->OnExposed(hwnd);
        });
    }
    return m_keyboardChoice;
}

} // namespace pd::win32::gtk
