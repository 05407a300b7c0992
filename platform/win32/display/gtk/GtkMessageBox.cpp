// Message boxes as modal GTK message dialogs over the owner (or the main window, or alone):
// the caption, the text with its line breaks, the icon set explicitly (GTK 3 shows none by
// default) and the buttons of the MB_ type with its default button.
#include <vector>

#include "platform/win32/Win32.h"
#include "platform/win32/display/gtk/GtkInternal.h"

namespace pd::win32::gtk {
namespace {

constexpr guint kAutomatedAnswerMs = 1000;

// Shows a message box and blocks until it is answered, returning the id of a button.
// ShowMessageBox takes its buttons from ButtonsOf and its icon from IconOf, both chosen by masked
// bits of the request type. The ids double as GTK response codes, so a click needs no translation,
// while GTK's own negative codes mark a box closed without a button.
struct ButtonSpec {
    const char* label;
    int id;
};

// The order matters beyond layout: the default-button bits index this list. Plain MB_OK and
// unknown types take the default branch, so the list is never empty.
std::vector<ButtonSpec> ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{"_OK", IDOK}, {"_Cancel", IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{"_Abort", IDABORT}, {"_Retry", IDRETRY}, {"_Ignore", IDIGNORE}};
    case MB_YESNOCANCEL:
        return {{"_Yes", IDYES}, {"_No", IDNO}, {"_Cancel", IDCANCEL}};
    case MB_YESNO:
        return {{"_Yes", IDYES}, {"_No", IDNO}};
    case MB_RETRYCANCEL:
        return {{"_Retry", IDRETRY}, {"_Cancel", IDCANCEL}};
    case MB_CANCELTRYCONTINUE:
        return {{"_Cancel", IDCANCEL}, {"_Try Again", IDTRYAGAIN}, {"_Continue", IDCONTINUE}};
    default:
        return {{"_OK", IDOK}};
    }
}

struct IconSpec {
    GtkMessageType type;
    const char* iconName;
};

// A type without icon bits gets GTK_MESSAGE_OTHER and a null name, and the caller then adds no
// image.
IconSpec IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
        return {GTK_MESSAGE_ERROR, "dialog-error"};
    case MB_ICONWARNING:
        return {GTK_MESSAGE_WARNING, "dialog-warning"};
    case MB_ICONQUESTION:
        return {GTK_MESSAGE_QUESTION, "dialog-question"};
    case MB_ICONINFORMATION:
        return {GTK_MESSAGE_INFO, "dialog-information"};
    default:
        return {GTK_MESSAGE_OTHER, nullptr};
    }
}

} // namespace

int GtkBackend::ShowMessageBox(const display::MessageBoxRequest& request) {
    m_session.RecordMessageBox(request.type, request.caption, request.text);
    GtkWindow* parent = request.owner != nullptr ? ParentFor(request.owner) : ParentFor(nullptr);
    IconSpec icon = IconOf(request.type);
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        icon.type, GTK_BUTTONS_NONE, "%s", request.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.caption.c_str());
    KeepDialogFrame(GTK_WINDOW(dialog));
    if (icon.iconName != nullptr) {
        GtkWidget* image = gtk_image_new_from_icon_name(icon.iconName, GTK_ICON_SIZE_DIALOG);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), image);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_widget_show(image);
    }
    std::vector<ButtonSpec> buttons = ButtonsOf(request.type);
    for (const ButtonSpec& b : buttons)
        gtk_dialog_add_button(GTK_DIALOG(dialog), b.label, b.id);
    size_t def = (request.type & MB_DEFMASK) >> 8;
    if (def >= buttons.size())
        def = 0;
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), buttons[def].id);
    gtk_widget_show_all(gtk_dialog_get_content_area(GTK_DIALOG(dialog)));
    CenterOnParent(GTK_WINDOW(dialog), parent);

    // An automated run has no one to answer: the box is shown for a moment and answered
    // with its default button, as the headless backend answers it.
    guint autoAnswer = 0;
    if (m_session.Automated())
        autoAnswer = g_timeout_add(
            kAutomatedAnswerMs,
            [](gpointer data) -> gboolean {
                GtkDialog* d = GTK_DIALOG(data);
                gtk_dialog_response(d, gtk_dialog_get_response_for_widget(
                                           d, gtk_window_get_default_widget(GTK_WINDOW(d))));
                return G_SOURCE_REMOVE;
            },
            dialog);
    ++m_modalDepth;
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (autoAnswer != 0 && g_main_context_find_source_by_id(nullptr, autoAnswer) != nullptr)
        g_source_remove(autoAnswer);
    --m_modalDepth;
    gtk_widget_destroy(dialog);
    // Closed by the frame or Esc: Cancel where there is one, else the only button (OK).
    if (response < 0) {
        response = buttons.size() == 1 ? buttons[0].id : 0;
        for (const ButtonSpec& b : buttons)
            if (b.id == IDCANCEL)
                response = IDCANCEL;
        if (response == 0)
            response = buttons[def].id;
    }
    ReleaseStaleKeys(request.owner != nullptr ? request.owner : MainWindow());
    return response;
}

} // namespace pd::win32::gtk
