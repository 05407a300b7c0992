// Dialog controls as GTK widgets: group boxes as frames, static texts as labels with
// mnemonics, drop-down lists as GtkComboBoxText, radio, check and push buttons (the default
// push button is the window's default). A change the user makes is reported to the dialog
// code at the next pump; a change the program makes is shown while notifications are held.
#include "platform/win32/display/gtk/GtkDialogs.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/win32/Win32.h"
#include "platform/win32/display/gtk/GtkInternal.h"

namespace pd::win32::gtk {
namespace {

bool IsClass(const std::string& name, const char* wanted) {
    return name.size() == std::strlen(wanted) &&
           std::equal(name.begin(), name.end(), wanted, [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
           });
}

DWORD ButtonKind(DWORD style) {
    return style & 0x0F; // BS_TYPEMASK
}

} // namespace

GtkDialogView::GtkDialogView(GtkBackend& backend, const display::DialogDesc& desc,
                             display::DialogHost* host)
    : m_backend(backend), m_dialog(desc.dialog), m_host(host), m_title(desc.title) {
    const int s = backend.Scale();
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), desc.title.c_str());
    gtk_window_set_modal(GTK_WINDOW(m_window), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(m_window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(m_window), GDK_WINDOW_TYPE_HINT_DIALOG);
    if (GtkWindow* parent = backend.ParentFor(desc.owner)) {
        gtk_window_set_transient_for(GTK_WINDOW(m_window), parent);
        gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
    }
    // Controls keep the sizes of the template: GTK's roomier buttons and lists would overlap
    // their neighbours at those positions.
    static GtkCssProvider* css = [] {
        GtkCssProvider* p = gtk_css_provider_new();
        gtk_css_provider_load_from_data(p,
                                        ".pd-dialog button, .pd-dialog combobox button {"
                                        " min-height: 0; padding-top: 0; padding-bottom: 0; }"
                                        ".pd-dialog frame > border { border-radius: 0; }",
                                        -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(p),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return p;
    }();
    (void)css;
    gtk_style_context_add_class(gtk_widget_get_style_context(m_window), "pd-dialog");
    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, desc.clientSize.cx / s, desc.clientSize.cy / s);
    gtk_container_add(GTK_CONTAINER(m_window), fixed);

    GSList* radioGroup = nullptr;
    GtkWidget* lastLabel = nullptr;
    m_controls.reserve(desc.controls.size());
    for (const display::DialogControlDesc& c : desc.controls) {
        Control control;
        control.desc = c;
        GtkWidget* widget = nullptr;
        if ((c.style & WS_GROUP) != 0)
            radioGroup = nullptr;
        if (IsClass(c.className, "BUTTON")) {
            DWORD kind = ButtonKind(c.style);
            std::string label = MnemonicLabel(c.text);
            if (kind == BS_GROUPBOX) {
                widget = gtk_frame_new(nullptr);
                GtkWidget* title = gtk_label_new_with_mnemonic(label.c_str());
                gtk_frame_set_label_widget(GTK_FRAME(widget), title);
            } else if (kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON) {
                widget = gtk_radio_button_new_with_mnemonic(radioGroup, label.c_str());
                radioGroup = gtk_radio_button_get_group(GTK_RADIO_BUTTON(widget));
                g_signal_connect(widget, "toggled", G_CALLBACK(OnToggled), this);
            } else if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX) {
                widget = gtk_check_button_new_with_mnemonic(label.c_str());
                g_signal_connect(widget, "toggled", G_CALLBACK(OnToggled), this);
            } else {
                widget = gtk_button_new_with_mnemonic(label.c_str());
                g_signal_connect(widget, "clicked", G_CALLBACK(OnClicked), this);
                if (kind == BS_DEFPUSHBUTTON) {
                    gtk_widget_set_can_default(widget, TRUE);
                    gtk_window_set_default(GTK_WINDOW(m_window), widget);
                }
            }
        } else if (IsClass(c.className, "COMBOBOX")) {
            widget = gtk_combo_box_text_new();
            // Long items are cut at the list's width rather than widening it.
            GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(widget));
            for (GList* cell = cells; cell != nullptr; cell = cell->next)
                g_object_set(cell->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
            g_list_free(cells);
            g_signal_connect(widget, "changed", G_CALLBACK(OnComboChanged), this);
            if (lastLabel != nullptr)
                gtk_label_set_mnemonic_widget(GTK_LABEL(lastLabel), widget);
        } else if (IsClass(c.className, "STATIC")) {
            widget = gtk_label_new_with_mnemonic(MnemonicLabel(c.text).c_str());
            gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
            gtk_label_set_yalign(GTK_LABEL(widget), 0.0f);
            gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
            lastLabel = widget;
        } else {
            widget = gtk_label_new(c.text.c_str());
        }
        int width = std::max(1, static_cast<int>(c.rect.right - c.rect.left) / s);
        int height = std::max(1, static_cast<int>(c.rect.bottom - c.rect.top) / s);
        gtk_widget_set_size_request(widget, width, height);
        gtk_fixed_put(GTK_FIXED(fixed), widget, c.rect.left / s, c.rect.top / s);
        if ((c.style & WS_VISIBLE) == 0 && (c.style & WS_CHILD) != 0)
            gtk_widget_set_no_show_all(widget, TRUE);
        control.widget = widget;
        m_controls.push_back(std::move(control));
    }
    g_signal_connect(m_window, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(OnKey), this);
    for (const Control& c : m_controls)
        Refresh(c.desc.id);
    gtk_widget_show_all(m_window);
}

GtkDialogView::~GtkDialogView() {
    if (m_window != nullptr)
        gtk_widget_destroy(m_window);
}

GtkDialogView::Control* GtkDialogView::ByWidget(GtkWidget* widget) {
    for (Control& c : m_controls)
        if (c.widget == widget)
            return &c;
    return nullptr;
}

void GtkDialogView::Refresh(int id) {
    m_syncing = true;
    for (Control& c : m_controls) {
        if (c.desc.id != id)
            continue;
        gtk_widget_set_sensitive(c.widget, m_host->IsEnabled(id));
        if (GTK_IS_COMBO_BOX_TEXT(c.widget)) {
            std::vector<std::string> items = m_host->ComboItems(id);
            if (items != c.items) {
                gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(c.widget));
                for (const std::string& item : items)
                    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(c.widget), item.c_str());
                c.items = items;
            }
            c.everFilled = c.everFilled || !items.empty();
            gtk_combo_box_set_active(GTK_COMBO_BOX(c.widget), m_host->ComboSelection(id));
        } else if (GTK_IS_TOGGLE_BUTTON(c.widget)) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.widget), m_host->IsChecked(id));
        }
    }
    m_syncing = false;
}

std::string GtkDialogView::Summary() const {
    int lists = 0;
    int filled = 0;
    for (const Control& c : m_controls) {
        if (GTK_IS_COMBO_BOX_TEXT(c.widget)) {
            ++lists;
            filled += c.everFilled ? 1 : 0;
        }
    }
    return "dialog \"" + m_title + "\" lists " + std::to_string(lists) + " filled " +
           std::to_string(filled);
}

void GtkDialogView::OnComboChanged(GtkComboBox* combo, gpointer data) {
    auto* self = static_cast<GtkDialogView*>(data);
    Control* c = self->ByWidget(GTK_WIDGET(combo));
    if (self->m_syncing || c == nullptr)
        return;
    int id = c->desc.id;
    int index = gtk_combo_box_get_active(combo);
    HWND dialog = self->m_dialog;
    GtkBackend* backend = &self->m_backend;
    display::DialogHost* host = self->m_host;
    backend->Queue([backend, dialog, host, id, index] {
        if (backend->HasDialog(dialog) && index >= 0)
            host->UserSelected(id, index);
    });
}

void GtkDialogView::OnClicked(GtkButton* button, gpointer data) {
    auto* self = static_cast<GtkDialogView*>(data);
    Control* c = self->ByWidget(GTK_WIDGET(button));
    if (self->m_syncing || c == nullptr)
        return;
    int id = c->desc.id;
    HWND dialog = self->m_dialog;
    GtkBackend* backend = &self->m_backend;
    display::DialogHost* host = self->m_host;
    backend->Queue([backend, dialog, host, id] {
        if (backend->HasDialog(dialog))
            host->UserClicked(id);
    });
}

void GtkDialogView::OnToggled(GtkToggleButton* button, gpointer data) {
    auto* self = static_cast<GtkDialogView*>(data);
    // A radio button reports the one the user turned on, not the one that went off.
    if (GTK_IS_RADIO_BUTTON(button) && !gtk_toggle_button_get_active(button))
        return;
    OnClicked(GTK_BUTTON(button), self);
}

gboolean GtkDialogView::OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkDialogView*>(data);
    HWND dialog = self->m_dialog;
    GtkBackend* backend = &self->m_backend;
    display::DialogHost* host = self->m_host;
    backend->Queue([backend, dialog, host] {
        if (backend->HasDialog(dialog))
            host->UserCancelled();
    });
    return TRUE; // the dialog code ends the dialog
}

gboolean GtkDialogView::OnKey(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<GtkDialogView*>(data);
    if (event->keyval == GDK_KEY_Escape) {
        // An open drop-down list takes its own Esc first.
        OnDelete(widget, nullptr, data);
        return TRUE;
    }
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
        // Enter is the default push button, unless a push button has the focus itself (a
        // closed drop-down list does not open on Enter).
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(self->m_window));
        if (focus != nullptr && GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus) &&
            self->ByWidget(focus) != nullptr)
            return FALSE;
        int id = IDOK;
        for (const Control& c : self->m_controls)
            if (IsClass(c.desc.className, "BUTTON") && ButtonKind(c.desc.style) == BS_DEFPUSHBUTTON)
                id = c.desc.id;
        HWND dialog = self->m_dialog;
        GtkBackend* backend = &self->m_backend;
        display::DialogHost* host = self->m_host;
        backend->Queue([backend, dialog, host, id] {
            if (backend->HasDialog(dialog))
                host->UserClicked(id);
        });
        return TRUE;
    }
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
// The backend's dialog calls

void GtkBackend::OpenDialog(const display::DialogDesc& desc, display::DialogHost* host) {
    if (host == nullptr)
        return;
    ++m_modalDepth;
    m_dialogs[desc.dialog] = std::make_unique<GtkDialogView>(*this, desc, host);
    m_dialogStack.push_back(desc.dialog);
}

void GtkBackend::DialogControlChanged(HWND dialog, int id) {
    if (auto it = m_dialogs.find(dialog); it != m_dialogs.end())
        it->second->Refresh(id);
}

void GtkBackend::CloseDialog(HWND dialog) {
    if (auto it = m_dialogs.find(dialog); it != m_dialogs.end())
        m_report.push_back(it->second->Summary());
    m_dialogStack.erase(std::remove(m_dialogStack.begin(), m_dialogStack.end(), dialog),
                        m_dialogStack.end());
    if (m_dialogs.erase(dialog) != 0) {
        --m_modalDepth;
        ReleaseStaleKeys(MainWindow());
    }
}

bool GtkBackend::HasDialog(HWND dialog) const {
    return m_dialogs.count(dialog) != 0;
}

} // namespace pd::win32::gtk
