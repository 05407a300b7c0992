// A dialog shown with GTK widgets: each control of the template placed at its position in a
// GtkFixed, kept in step with the dialog code's control state (DialogHost) both ways.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <string>
#include <vector>

#include "platform/win32/display/DisplayBackend.h"

namespace pd::win32::gtk {

class GtkBackend;

class GtkDialogView {
public:
    GtkDialogView(GtkBackend& backend, const display::DialogDesc& desc, display::DialogHost* host);
    ~GtkDialogView();
    GtkDialogView(const GtkDialogView&) = delete;
    GtkDialogView& operator=(const GtkDialogView&) = delete;

    // The program changed a control: show its state without notifying anyone.
    void Refresh(int id);
    GtkWidget* Window() const { return m_window; }
    display::DialogHost* Host() const { return m_host; }
    // For the platform report: the title, and how many drop-down lists it has and how many
    // of them were ever filled.
    std::string Summary() const;

private:
    struct Control {
        display::DialogControlDesc desc;
        GtkWidget* widget = nullptr;
        std::vector<std::string> items; // drop-down lists: what is shown
        bool everFilled = false;
    };
    static void OnComboChanged(GtkComboBox* combo, gpointer data);
    static void OnClicked(GtkButton* button, gpointer data);
    static void OnToggled(GtkToggleButton* button, gpointer data);
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer data);
    Control* ByWidget(GtkWidget* widget);

    GtkBackend& m_backend;
    HWND m_dialog;
    display::DialogHost* m_host;
    GtkWidget* m_window = nullptr;
    std::vector<Control> m_controls;
    bool m_syncing = false;
    std::string m_title;
};

} // namespace pd::win32::gtk
