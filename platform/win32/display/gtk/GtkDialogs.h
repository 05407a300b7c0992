// A dialog shown with GTK widgets: each control of the template placed at its position in a
// GtkFixed, kept in step with the dialog code's control state (DialogHost) both ways. The
// template's positions are in dialog units of its font; the view measures that font as GTK
// draws it (at any scale or text size) and lays the controls out in those units, widening
// the label column and the list column when a text would not fit.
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
    // On screen with its controls laid out (scripted lines wait for it).
    bool Shown() const;
    // For the platform report: the title, and how many drop-down lists it has and how many
    // of them were ever filled.
    std::string Summary() const;
    // For tests: each control's allocation in the dialog's client area (GTK units, the
    // title bar and border left out) and its id.
    std::vector<std::pair<int, GdkRectangle>> Allocations() const;

private:
    struct Control {
        display::DialogControlDesc desc;
        GtkWidget* widget = nullptr;
        GdkRectangle base{};            // the template's place in GTK units, before widening
        std::vector<std::string> items; // drop-down lists: what is shown
        bool everFilled = false;
    };
    void MeasureFont(const display::DialogDesc& desc);
    int NaturalWidth(GtkWidget* widget, int height) const;
    void GrowRows();
    GdkRectangle Scaled(const RECT& r) const;
    void Widen();
    void Layout();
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
    GtkWidget* m_fixed = nullptr;
    std::string m_font; // the family and size the controls are drawn in
    double m_unitX = 1; // GTK units per template pixel
    double m_unitY = 1;
    GdkRectangle m_client{};
    int m_listsLeft = 0; // where the list column starts and ends (GTK units)
    int m_listsRight = 0;
    int m_labelGrow = 0; // extra width the label column and the list column need
    int m_listGrow = 0;
};

} // namespace pd::win32::gtk
