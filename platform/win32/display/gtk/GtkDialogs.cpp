// Dialog controls as GTK widgets: group boxes as frames, static texts as labels with
// mnemonics, drop-down lists as GtkComboBoxText, radio, check and push buttons (the default
// push button is the window's default). A change the user makes is reported to the dialog
// code at the next pump; a change the program makes is shown while notifications are held.
#include "platform/win32/display/gtk/GtkDialogs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>

#include "platform/win32/Win32.h"
#include "platform/win32/display/gtk/GtkInternal.h"

namespace pd::win32::gtk {
namespace {

// Builds a GTK window from a dialog template and keeps it in step with the dialog code behind
// DialogHost. The constructor turns each control description into a widget, and Refresh pulls
// enabled state, list items, selection and check marks from the host. In the other direction the
// signal handlers never call the host directly: they queue a closure on the backend, which runs at
// a later pump. GtkBackend owns the views by dialog handle and counts them in m_modalDepth while
// they are open.
bool IsClass(const std::string& name, const char* wanted) {
    return name.size() == std::strlen(wanted) &&
           std::equal(name.begin(), name.end(), wanted, [](char a, char b) {
               // Only the name is upper-cased, so wanted must be given in capitals: "Button"
               // matches "BUTTON", but a wanted text of "Button" would match nothing.
               return std::toupper(static_cast<unsigned char>(a)) == b;
           });
}

DWORD ButtonKind(DWORD style) {
    // The low four bits hold one number, not separate flags, so they are compared with == after
    // masking: a style of 0x50010001 gives 1, BS_DEFPUSHBUTTON.
    return style & 0x0F; // BS_TYPEMASK
}

// The family and size a widget's text is drawn in, as the report gives it: "Shell Dlg" 8.
std::string FontOf(GtkWidget* widget) {
    const PangoFontDescription* font =
        pango_context_get_font_description(gtk_widget_get_pango_context(widget));
    if (font == nullptr || pango_font_description_get_family(font) == nullptr)
        return "\"\" 0";
    return std::string("\"") + pango_font_description_get_family(font) + "\" " +
           std::to_string(pango_font_description_get_size(font) / PANGO_SCALE);
}

// The space kept between a label and the list beside it (GTK units).
constexpr int kLabelGap = 4;

// Only moving and closing are asked of the window manager (the title bar is our own).
void OnRealizeDialogFrame(GtkWidget* widget, gpointer) {
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window != nullptr)
        gdk_window_set_functions(window,
                                 static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
}

} // namespace

GtkDialogView::GtkDialogView(GtkBackend& backend, const display::DialogDesc& desc,
                             display::DialogHost* host)
    : m_backend(backend), m_dialog(desc.dialog), m_host(host), m_title(desc.title) {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), desc.title.c_str());
    gtk_window_set_modal(GTK_WINDOW(m_window), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(m_window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(m_window), GDK_WINDOW_TYPE_HINT_DIALOG);
    GtkWindow* parent = backend.ParentFor(desc.owner);
    if (parent != nullptr)
        gtk_window_set_transient_for(GTK_WINDOW(m_window), parent);
    KeepDialogFrame(GTK_WINDOW(m_window));
    // Controls keep the sizes of the template: GTK's roomier buttons and lists would overlap
    // their neighbours at those positions.
    static GtkCssProvider* css = [] {
        GtkCssProvider* p = gtk_css_provider_new();
        gtk_css_provider_load_from_data(p,
                                        ".pd-client button, .pd-client combobox button {"
                                        " min-height: 0; padding-top: 0; padding-bottom: 0; }"
                                        ".pd-client frame > border { border-radius: 0; }"
                                        ".pd-client radiobutton, .pd-client checkbutton {"
                                        " min-height: 0; padding-top: 0; padding-bottom: 0; }"
                                        ".pd-client radio, .pd-client check {"
                                        " margin-top: 0; margin-bottom: 0; }",
                                        -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(p),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return p;
    }();
    (void)css;
    m_fixed = gtk_fixed_new();
    // The template's font and sizes are the client area's; the title bar keeps the theme's.
    gtk_style_context_add_class(gtk_widget_get_style_context(m_fixed), "pd-client");
    UseDialogFont(m_fixed, desc.fontFace, desc.fontPoints);
    gtk_container_add(GTK_CONTAINER(m_window), m_fixed);
    m_font = FontOf(m_fixed);
    MeasureFont(desc);
    m_client = GdkRectangle{0, 0, static_cast<int>(desc.clientSize.cx * m_unitX + 0.5),
                            static_cast<int>(desc.clientSize.cy * m_unitY + 0.5)};

    GSList* radioGroup = nullptr;
    GtkWidget* lastLabel = nullptr;
    m_controls.reserve(desc.controls.size());
    m_listsLeft = m_client.width;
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
            g_signal_connect(widget, "changed", G_CALLBACK(OnComboChanged), this);
            if (lastLabel != nullptr)
                gtk_label_set_mnemonic_widget(GTK_LABEL(lastLabel), widget);
        } else if (IsClass(c.className, "STATIC")) {
            widget = gtk_label_new_with_mnemonic(MnemonicLabel(c.text).c_str());
            gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
            gtk_label_set_yalign(GTK_LABEL(widget), 0.0f);
            lastLabel = widget;
        } else {
            widget = gtk_label_new(c.text.c_str());
        }
        control.base = Scaled(c.rect);
        if (GTK_IS_COMBO_BOX(widget)) {
            m_listsLeft = std::min(m_listsLeft, control.base.x);
            m_listsRight = std::max(m_listsRight, control.base.x + control.base.width);
        }
        gtk_fixed_put(GTK_FIXED(m_fixed), widget, control.base.x, control.base.y);
        if ((c.style & WS_VISIBLE) == 0 && (c.style & WS_CHILD) != 0)
            gtk_widget_set_no_show_all(widget, TRUE);
        control.widget = widget;
        m_controls.push_back(std::move(control));
    }
    g_signal_connect(m_window, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(OnKey), this);
    for (const Control& c : m_controls)
        Refresh(c.desc.id);
    gtk_widget_show_all(m_fixed); // hidden widgets measure nothing
    GrowRows();
    Widen();
    Layout();
    gtk_widget_show_all(m_window);
    CenterOnParent(GTK_WINDOW(m_window), parent);
}

// The dialog base units of the template's font as GTK draws it: the average width of the
// Latin letters and the line height, in GTK units (the same at every GDK_SCALE; larger with
// GDK_DPI_SCALE, whose larger text then gets a larger dialog).
void GtkDialogView::MeasureFont(const display::DialogDesc& desc) {
    GtkWidget* probe = gtk_label_new(nullptr);
    gtk_container_add(GTK_CONTAINER(m_fixed), probe);
    PangoLayout* layout = gtk_widget_create_pango_layout(
        probe, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    gtk_widget_destroy(probe);
    double baseX = (width / 26.0 + 1) / 2.0;
    if (width <= 0 || height <= 0 || desc.baseUnitX <= 0 || desc.baseUnitY <= 0)
        return;
    m_unitX = baseX / desc.baseUnitX;
    m_unitY = static_cast<double>(height) / desc.baseUnitY;
}

// With a small enough text, a list's arrow or a radio button's mark is taller than the row
// the template gives it: every row grows by the same factor, so the dialog keeps its shape.
void GtkDialogView::GrowRows() {
    double factor = 1.0;
    for (const Control& c : m_controls) {
        if (!GTK_IS_COMBO_BOX(c.widget) && !GTK_IS_BUTTON(c.widget))
            continue;
        int minimum = 0;
        int natural = 0;
        gtk_widget_get_preferred_height(c.widget, &minimum, &natural);
        factor = std::max(factor, static_cast<double>(minimum) / std::max(1, c.base.height));
    }
    if (factor <= 1.0)
        return;
    for (Control& c : m_controls) {
        int bottom = static_cast<int>(std::ceil((c.base.y + c.base.height) * factor));
        c.base.y = static_cast<int>(std::ceil(c.base.y * factor));
        c.base.height = bottom - c.base.y;
    }
    m_client.height = static_cast<int>(m_client.height * factor + 0.5);
}

// A template rectangle in GTK units. Edges are scaled, not sizes, so controls that touch in
// the template touch here too and never overlap by a rounding.
GdkRectangle GtkDialogView::Scaled(const RECT& r) const {
    auto x = [this](LONG v) { return static_cast<int>(std::lround(v * m_unitX)); };
    auto y = [this](LONG v) { return static_cast<int>(std::lround(v * m_unitY)); };
    return GdkRectangle{x(r.left), y(r.top), std::max(1, x(r.right) - x(r.left)),
                        std::max(1, y(r.bottom) - y(r.top))};
}

int GtkDialogView::NaturalWidth(GtkWidget* widget, int height) const {
    int wanted = 0;
    int natural = 0;
    gtk_widget_set_size_request(widget, -1, height);
    gtk_widget_get_preferred_width(widget, &wanted, &natural);
    return natural;
}

// The label column grows until every label fits on one line beside its list, and the list
// column until every list shows its longest item; a column only ever grows, so the dialog
// does not jump back and forth as lists are filled.
void GtkDialogView::Widen() {
    int labelGrow = m_labelGrow;
    int listGrow = m_listGrow;
    for (const Control& c : m_controls) {
        if (GTK_IS_LABEL(c.widget) && c.base.x < m_listsLeft) {
            int room = m_listsLeft - c.base.x - kLabelGap;
            labelGrow = std::max(labelGrow, NaturalWidth(c.widget, c.base.height) - room);
        } else if (GTK_IS_COMBO_BOX(c.widget)) {
            listGrow = std::max(listGrow, NaturalWidth(c.widget, c.base.height) - c.base.width);
        }
    }
    m_labelGrow = std::max(m_labelGrow, labelGrow);
    m_listGrow = std::max(m_listGrow, listGrow);
}

// Each control at its template place, moved right past a grown label column and widened
// across a grown list column; the push buttons below stay centred.
void GtkDialogView::Layout() {
    for (Control& c : m_controls) {
        GdkRectangle r = c.base;
        bool pushButton = GTK_IS_BUTTON(c.widget) && !GTK_IS_TOGGLE_BUTTON(c.widget);
        if (pushButton) {
            r.x += (m_labelGrow + m_listGrow) / 2;
        } else {
            if (r.x >= m_listsLeft)
                r.x += m_labelGrow;
            else if (r.x + r.width > m_listsLeft)
                r.width += m_labelGrow;
            if (c.base.x + c.base.width >= m_listsRight && c.base.x < m_listsRight)
                r.width += m_listGrow;
        }
        if (GTK_IS_LABEL(c.widget) && c.base.x < m_listsLeft)
            r.width = std::max(r.width, m_listsLeft + m_labelGrow - r.x - kLabelGap);
        gtk_fixed_move(GTK_FIXED(m_fixed), c.widget, r.x, r.y);
        gtk_widget_set_size_request(c.widget, r.width, r.height);
    }
    gtk_widget_set_size_request(m_fixed, m_client.width + m_labelGrow + m_listGrow,
                                m_client.height);
}

bool GtkDialogView::Shown() const {
    return gtk_widget_get_mapped(m_window) && gtk_widget_get_allocated_width(m_fixed) > 1;
}

std::vector<std::pair<int, GdkRectangle>> GtkDialogView::Allocations() const {
    std::vector<std::pair<int, GdkRectangle>> result;
    GtkAllocation client; // below the title bar, inside the border
    gtk_widget_get_allocation(m_fixed, &client);
    for (const Control& c : m_controls) {
        GtkAllocation a;
        gtk_widget_get_allocation(c.widget, &a);
        a.x -= client.x;
        a.y -= client.y;
        result.emplace_back(c.desc.id, a);
    }
    return result;
}

GtkDialogView::~GtkDialogView() {
    // Destroying the window also destroys the controls inside it.
    if (m_window != nullptr)
        gtk_widget_destroy(m_window);
}

GtkDialogView::Control* GtkDialogView::ByWidget(GtkWidget* widget) {
    for (Control& c : m_controls)
        if (c.widget == widget)
            return &c;
    // Reached for widgets that are not template controls themselves, such as the button GTK
    // creates inside a combo box; callers must handle null.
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
            if (m_fixed != nullptr && gtk_widget_get_visible(m_window)) {
                Widen();
                Layout();
            }
        } else if (GTK_IS_TOGGLE_BUTTON(c.widget)) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.widget), m_host->IsChecked(id));
        }
    }
    m_syncing = false;
}

namespace {

bool Intersect(const GdkRectangle& a, const GdkRectangle& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

} // namespace

std::string GtkDialogView::Summary() const {
    int lists = 0;
    int filled = 0;
    for (const Control& c : m_controls) {
        if (GTK_IS_COMBO_BOX_TEXT(c.widget)) {
            ++lists;
            filled += c.everFilled ? 1 : 0;
        }
    }
    // Texts as laid out: pairs of controls (group boxes aside, which hold the others) whose
    // allocations overlap, and labels and lists narrower than their text.
    int overlaps = 0;
    int cut = 0;
    std::vector<GdkRectangle> placed;
    for (const Control& c : m_controls) {
        if (GTK_IS_FRAME(c.widget) || !gtk_widget_get_visible(c.widget))
            continue;
        GtkAllocation a;
        gtk_widget_get_allocation(c.widget, &a);
        for (const GdkRectangle& other : placed)
            overlaps += Intersect(a, other) ? 1 : 0;
        placed.push_back(a);
        if (GTK_IS_LABEL(c.widget) || GTK_IS_COMBO_BOX(c.widget)) {
            int minimum = 0;
            int natural = 0;
            gtk_widget_get_preferred_width(c.widget, &minimum, &natural);
            cut += natural > a.width ? 1 : 0;
        }
    }
    return "dialog \"" + m_title + "\" lists " + std::to_string(lists) + " filled " +
           std::to_string(filled) + " overlaps " + std::to_string(overlaps) + " cut " +
           std::to_string(cut) + " font " + m_font;
}

void GtkDialogView::OnComboChanged(GtkComboBox* combo, gpointer data) {
    auto* self = static_cast<GtkDialogView*>(data);
    Control* c = self->ByWidget(GTK_WIDGET(combo));
    if (self->m_syncing || c == nullptr)
        return;
    // Everything the closure needs is copied here, because the view may be deleted before it runs.
    // The index is the choice at the time of the signal, and -1, no selection, is dropped when the
    // closure runs.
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
    // The m_syncing test matters for check and radio buttons, which arrive here through OnToggled
    // when Refresh sets them.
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
    // Returning TRUE stops GTK from destroying the window, so m_window stays valid for the
    // destructor.
    return TRUE; // the dialog code ends the dialog
}

// Runs before the window passes the key to the focused widget. TRUE consumes the key; FALSE leaves
// it to GTK, as for Tab and the mnemonics.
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
        // Radio buttons, check boxes and the button inside a combo box are all toggle buttons, so
        // Enter on them goes to the default push button instead.
        if (focus != nullptr && GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus) &&
            self->ByWidget(focus) != nullptr)
            return FALSE;
        // IDOK stands in when the template has no default push button; if it has several, the last
        // one wins.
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
// Frames, fonts and places of dialogs and message boxes

// As tall as a window manager's title bar, and no border for resizing (the dialogs keep their
// size): the theme's header bar and border would push a tall dialog's buttons off a small
// screen.
void InstallTitleBarStyle() {
    static GtkCssProvider* css = [] {
        GtkCssProvider* p = gtk_css_provider_new();
        gtk_css_provider_load_from_data(p,
                                        "window.pd-dialog-frame decoration { padding: 0; }"
                                        "headerbar.pd-titlebar { min-height: 0; padding: 0 4px; }"
                                        "headerbar.pd-titlebar button.titlebutton {"
                                        " min-height: 0; min-width: 0; padding: 1px; }",
                                        -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(p),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return p;
    }();
    (void)css;
}

// Some window managers (openbox) draw minimise and maximise buttons whatever the hints say:
// with a title bar of its own the window gets no title bar from them at all.
void KeepDialogFrame(GtkWindow* window) {
    g_signal_connect(window, "realize", G_CALLBACK(OnRealizeDialogFrame), nullptr);
    InstallTitleBarStyle();
    gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                "pd-dialog-frame");
    GtkWidget* bar = gtk_header_bar_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "pd-titlebar");
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), gtk_window_get_title(window));
    gtk_header_bar_set_has_subtitle(GTK_HEADER_BAR(bar), FALSE);
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), kDialogButtons);
    gtk_widget_show(bar);
    gtk_window_set_titlebar(window, bar);
}

void UseDialogFont(GtkWidget* window, const std::string& face, int points) {
    if (face.empty() || points <= 0)
        return;
    static std::map<std::string, GtkCssProvider*> providers;
    std::string cssClass = "pd-font-" + std::to_string(providers.size());
    std::string key = face + "/" + std::to_string(points);
    auto it = providers.find(key);
    if (it == providers.end()) {
        std::string quoted;
        for (char c : face)
            if (c != '"' && c != '\\')
                quoted += c;
        std::string css = "." + cssClass + ", ." + cssClass + " * { font-family: \"" + quoted +
                          "\"; font-size: " + std::to_string(points) + "pt; }";
        GtkCssProvider* p = gtk_css_provider_new();
        gtk_css_provider_load_from_data(p, css.c_str(), -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(p),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
        it = providers.emplace(key, p).first;
        g_object_set_data_full(G_OBJECT(p), "pd-class", g_strdup(cssClass.c_str()), g_free);
    }
    const char* name =
        static_cast<const char*>(g_object_get_data(G_OBJECT(it->second), "pd-class"));
    gtk_style_context_add_class(gtk_widget_get_style_context(window), name);
}

// Centred on the owner's frame, the window's own title bar and border counted in its size,
// and kept on the owner's monitor.
void CenterOnParent(GtkWindow* window, GtkWindow* parent) {
    GdkWindow* owner = parent != nullptr ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
    if (owner == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(parent))) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        return;
    }
    GdkRectangle frame;
    gdk_window_get_frame_extents(owner, &frame);
    GtkRequisition outer;
    gtk_widget_get_preferred_size(GTK_WIDGET(window), nullptr, &outer);
    int outerWidth = outer.width;
    int outerHeight = outer.height;
    int x = frame.x + (frame.width - outerWidth) / 2;
    int y = frame.y + (frame.height - outerHeight) / 2;
    GdkRectangle work;
    gdk_monitor_get_workarea(
        gdk_display_get_monitor_at_window(gdk_window_get_display(owner), owner), &work);
    x = std::clamp(x, work.x, std::max(work.x, work.x + work.width - outerWidth));
    y = std::clamp(y, work.y, std::max(work.y, work.y + work.height - outerHeight));
    // GTK places a window it decorates itself by the corner inside the border it draws.
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    int border = std::max(0, (outerWidth - width) / 2);
    gtk_window_move(window, x + border, y + border);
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
    // Queued closures look the dialog up by handle here, so a click still waiting when CloseDialog
    // runs is dropped instead of reaching the host.
    return m_dialogs.count(dialog) != 0;
}

} // namespace pd::win32::gtk
