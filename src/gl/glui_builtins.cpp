// The panel module's built-ins: panel windows (Glui), controls (Gluic),
// live values, choosing files.
//
// Every handler owns one reference to each handle argument: it passes on
// the one it returns, keeps the ones a new control holds for ever (the
// parent, the live value, a String edited in place) and releases the
// others, on the error paths too. All panel-layer work runs on the GL
// thread, at once when the caller is the GL interpreter, else as a job in
// the order the calls were made.
#include <GL/glew.h>
#include <GL/freeglut.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base_types.h"
#include "core/event_ring.h"
#include "core/handler_io.h"
#include "core/interpreter.h"
#include "core/lists.h"
#include "core/map.h"
#include "core/registrations.h"
#include "core/strings.h"
#include "core/type_indices.h"
#include "core/typetable.h"
#include "gl/glthread.h"
#include "gl/glui_binding.h"
#include "gl/glui_files.h"
#include "gl/glui_live.h"
#include "gl/panel.h"
#include "gl/panel_window.h"
#include "gl/windows.h"

namespace {

constexpr int kNoGlWindow = 427;
constexpr int kNotAContainer = 204;
constexpr int kUnsuitable = 228;

// Gives back the one reference this handler owns for an argument; every path through a handler
// must do this for each argument it neither returns nor keeps.
void release_arg(const ArgSlot& a) { release_value(a.type, a.value); }

void release_args(int argc, ArgSlot* args, int from = 0) {
    for (int j = from; j < argc; ++j) release_arg(args[j]);
}

// Unwraps a handle argument to its box without touching the reference count; the handler still
// owns that argument's reference.
GluiBox* glui_arg(const ArgSlot& a) { return static_cast<GluiBox*>(value_pointer(a.value)); }
GluicBox* gluic_arg(const ArgSlot& a) { return static_cast<GluicBox*>(value_pointer(a.value)); }

// A label: the String's first line, at most 75 characters.
std::string label_of(const ArgSlot& a, size_t n = panel::kLabelLength) {
    // One byte more than the limit, so the terminating NUL fits after n characters; the returned
    // string ends at that NUL.
    std::vector<char> buf(n + 1);
    string_to_buffer(buf.data(), string_value(a.value), static_cast<int>(n));
    return buf.data();
}

// Runs panel-layer work on the GL thread and waits for it.
template <typename F>
void on_gl_and_wait(Interpreter* ip, F work) {
    // Because the caller waits, the work may capture the handler's locals by reference, as the
    // builders' [&] lambdas do.
    glut_object().run_job(ip, std::function<void()>(work), true);
}

template <typename F>
void on_gl(Interpreter* ip, F work) {
    // Does not wait: the handler may return before the job runs, so callers capture copies (window
    // pointer, flag, coordinates, text), never references to locals.
    glut_object().run_job(ip, std::function<void()>(work), false);
}

// Returns the first argument and releases the others.
void return_first(int argc, ArgSlot* args, Interpreter* ip) {
    // Releases args[1] onward only; args[0]'s reference is handed to the result, so the same
    // handle comes back without changing its count.
    release_args(argc, args, 1);
    push_value(ip, args[0].type, args[0].value);
}

// ---- panel windows ----------------------------------------------------------------------

// After a control changed: run its user function, redraw the main window.
void control_changed(panel::Control* c) {
    // Controls made without a callback record keep id -1, so they change silently.
    if (c->id >= 0) glui_control_callback(c->id);
    // main_gfx_window is set only by mainwindow; -1 (no Window given) and other non-positive
    // values skip the redraw.
    int main_window = c->window ? c->window->main_gfx_window : -1;
    if (main_window > 0 && gl_window_exists(main_window)) glutPostWindowRedisplay(main_window);
}

ZQ_HANDLER(glui_builtin) {
    // The title is copied out before the arguments are released, so the String can be freed before
    // the GL job reads it.
    std::string title = argc > 0 ? label_of(args[0]) : std::string("ZQ glui");
    release_args(argc, args);
    panel::PanelWindow* w = nullptr;
    on_gl_and_wait(ip, [&] {
        w = create_panel_window(title.c_str());
        // Every panel window created here routes its control changes through control_changed.
        if (w) w->on_change = control_changed;
    });
    if (!w) {
        report_error(ip, kNoGlWindow);
        return;
    }
    // The box starts at one reference, the one handed to the script by push_value.
    auto* box = static_cast<GluiBox*>(std::calloc(1, sizeof(GluiBox)));
    box->refcount = 1;
    box->window = w;
    push_value(ip, Gluityp, &box);
}

ZQ_HANDLER(glui_able_builtin) {
    panel::PanelWindow* w = glui_arg(args[0])->window;
    bool on = read_bool(args[1].value) != 0;
    on_gl(ip, [w, on] {
        w->enabled = on;
        // Some windows have no redraw hook, so only those with one repaint after the flag changes.
        if (w->on_redraw) w->on_redraw(w);
    });
    return_first(argc, args, ip);
}

ZQ_HANDLER(show_builtin) {
    panel::PanelWindow* w = glui_arg(args[0])->window;
    bool on = read_bool(args[1].value) != 0;
    on_gl(ip, [w, on] { show_panel_window(w, on); });
    return_first(argc, args, ip);
}

ZQ_HANDLER(glui_position_builtin) {
    panel::PanelWindow* w = glui_arg(args[0])->window;
    // load_arg reads both coordinates now; the job gets the copy p.
    Int2 p = load_arg<Int2>(args[1]);
    on_gl(ip, [w, p] { position_panel_window(w, p.x, p.y); });
    return_first(argc, args, ip);
}

ZQ_HANDLER(synclive_builtin) {
    panel::PanelWindow* w = glui_arg(args[0])->window;
    on_gl(ip, [w] { w->sync_live(); });
    return_first(argc, args, ip);
}

// ---- builders ---------------------------------------------------------------------------

enum class Builder { StaticText, Panel, Rollout, Column, Separator, Button, CheckBox, Spinner, Rotation, Translation,
                     TextMap, TextString, ListBox, Radio };

// The live kinds a builder accepts.
bool accepts(Builder b, LiveKind k) {
    switch (b) {
    case Builder::CheckBox:
        return k == LiveKind::Bool;
    case Builder::Spinner:
    case Builder::TextMap:
        return k == LiveKind::Int || k == LiveKind::Real;
    case Builder::Rotation:
        return k == LiveKind::Transform;
    case Builder::Translation:
        return k == LiveKind::TransX || k == LiveKind::TransY || k == LiveKind::TransZ || k == LiveKind::TransXY;
    case Builder::ListBox:
    case Builder::Radio:
        return k == LiveKind::Int;
    default:
        return false;
    }
}

// TextMap and TextString both make an EditText; Column and Separator fall to 0 because they make
// no control box.
int32_t control_code(Builder b) {
    switch (b) {
    case Builder::StaticText: return panel::StaticText;
    case Builder::Panel: return panel::Panel;
    case Builder::Rollout: return panel::Rollout;
    case Builder::Button: return panel::Button;
    case Builder::CheckBox: return panel::CheckBox;
    case Builder::Spinner: return panel::Spinner;
    case Builder::Rotation: return panel::Rotation;
    case Builder::Translation: return panel::Translation;
    case Builder::TextMap:
    case Builder::TextString: return panel::EditText;
    case Builder::ListBox: return panel::ListBox;
    case Builder::Radio: return panel::RadioGroup;
    default: return 0;
    }
}

bool has_record(Builder b) { return b >= Builder::Button; }

// Only called after accepts let a Translation through, so the default branch serves TransXY.
int32_t trans_kind(LiveKind k) {
    switch (k) {
    case LiveKind::TransZ: return panel::TransZ;
    case LiveKind::TransX: return panel::TransX;
    case LiveKind::TransY: return panel::TransY;
    default: return panel::TransXY;
    }
}

// Items of a list box: Lists (Int id, String text) and Strings (id 0).
std::vector<std::pair<int32_t, std::string>> listbox_items(ListCell* list) {
    // Example: ["a", [3, "b"], 5, [1]] gives (0, "a") and (3, "b"); the Int 5 and the malformed
    // pair [1] are skipped without error.
    std::vector<std::pair<int32_t, std::string>> items;
    int32_t n = list_length(list);
    ListCell* c = list;
    // The walk stops at the list's length or at a null next, whichever comes first.
    for (int32_t i = 0; i < n && c; ++i, c = c->next) {
        unsigned char* e = cell_element(c);
        if (c->element_type == Stringtyp) {
            items.emplace_back(0, label_of(ArgSlot{static_cast<int16_t>(Stringtyp), e}));
        } else if (c->element_type == Listtyp) {
            ListCell* pair = list_value(e);
            if (!pair || pair->element_type != Inttyp || !pair->next || pair->next->element_type != Stringtyp)
                continue;
            items.emplace_back(read_int(cell_element(pair)), label_of(ArgSlot{static_cast<int16_t>(Stringtyp), cell_element(pair->next)}));
        }
    }
    return items;
}

// Only String elements become buttons; anything else is dropped, so button positions count Strings
// only.
std::vector<std::string> radio_names(ListCell* list) {
    std::vector<std::string> names;
    int32_t n = list_length(list);
    ListCell* c = list;
    for (int32_t i = 0; i < n && c; ++i, c = c->next)
        if (c->element_type == Stringtyp) names.push_back(label_of(ArgSlot{static_cast<int16_t>(Stringtyp), cell_element(c)}));
    return names;
}

template <Builder B, bool Parent>
ZQ_HANDLER(builder) {
    // i is the cursor over the arguments: args[0] is the Glui, then the parent Gluic when Parent,
    // then this builder's own arguments.
    int i = 1;
    GluicBox* parent = Parent ? gluic_arg(args[i++]) : nullptr;
    GluiBox* glui = glui_arg(args[0]);

    std::string label;
    bool flag = B == Builder::Panel || B == Builder::Column;  // framed / bar default true; open default false
    ListCell* list = nullptr;
    MapNode* live_node = nullptr;
    StringHeader* live_text = nullptr;
    // Index of the optional callback-name String; the values List, if given, follows it.
    int callback_at = -1;

    switch (B) {
    case Builder::StaticText:
        if (i < argc) label = label_of(args[i]);
        break;
    case Builder::Panel:
    case Builder::Rollout:
        label = label_of(args[i++]);
        if (i < argc) flag = read_bool(args[i].value) != 0;
        break;
    case Builder::Column:
        if (i < argc) flag = read_bool(args[i].value) != 0;
        break;
    case Builder::Separator:
        break;
    case Builder::Button:
        label = label_of(args[i++]);
        // Example: button without a parent gets [Glui, label, name, values]; the label is args[1],
        // so callback_at is 2.
        callback_at = i;
        break;
    case Builder::Radio:
        list = list_value(args[i++].value);
        live_node = map_node_of(args[i++].value);
        callback_at = i;
        break;
    case Builder::ListBox:
        label = label_of(args[i++]);
        list = list_value(args[i++].value);
        live_node = map_node_of(args[i++].value);
        callback_at = i;
        break;
    case Builder::TextString:
        label = label_of(args[i++]);
        live_text = string_value(args[i++].value);
        callback_at = i;
        break;
    default:
        label = label_of(args[i++]);
        live_node = map_node_of(args[i++].value);
        callback_at = i;
        break;
    }

    // Live value.
    LiveRef live;
    // Live-taking builders resolve and check the live value even when map_node_of gave no node, so
    // accepts alone decides whether they go on.
    if (live_node || B == Builder::Radio || B == Builder::ListBox || (has_record(B) && B != Builder::Button &&
                                                                      B != Builder::TextString)) {
        live = live_ref(live_node);
        if (!accepts(B, live.kind)) {
            release_args(argc, args);
            report_error(ip, kUnsuitable);
            return;
        }
    }

    // Callback record.
    int32_t id = -1;
    GluiCallback* record = nullptr;
    if (has_record(B)) {
        // Zeroed, so callbackName is empty when no name was given; glui_control_callback then does
        // nothing for this control.
        record = static_cast<GluiCallback*>(std::calloc(1, sizeof(GluiCallback)));
        if (callback_at < argc) {
            // At most 31 characters, leaving the last of the 32 bytes as the terminator.
            string_to_buffer(record->callbackName, string_value(args[callback_at].value), 31);
            if (callback_at + 1 < argc) {
                record->values = list_value(args[callback_at + 1].value);  // the script's reference
                // Type 0 marks the slot as kept: both release loops skip it, and the record holds
                // that List's reference.
                args[callback_at + 1].type = 0;                             // kept: not released below
            }
        }
        // The id is the record's index and is given to the control so it can call back; it is
        // taken before the container check below.
        id = add_glui_callback(record);
    }

    // Parent.
    if (Parent && parent->code != panel::Panel && parent->code != panel::Rollout) {
        for (int j = 0; j < argc; ++j)
            if (args[j].type) release_arg(args[j]);
        report_error(ip, kNotAContainer);
        return;
    }

    // The edit area of a String.
    if (B == Builder::TextString) {
        // args[i - 1] is the String being edited; its text is cut to panel::kTextArea characters
        // and written back into the same String before the control is built on it.
        std::string text = label_of(args[i - 1], panel::kTextArea);
        if (char* chunk = new_chunk(text.data(), text.size())) replace_string_text(live_text, chunk);
    }

    std::vector<std::pair<int32_t, std::string>> items;
    std::vector<std::string> names;
    // Built from the script's List on the calling thread, so the GL job reads only these copies.
    if (B == Builder::ListBox) items = listbox_items(list);
    if (B == Builder::Radio) names = radio_names(list);

    panel::PanelWindow* w = glui->window;
    panel::Control* into = parent ? parent->control : nullptr;
    panel::Control* made = nullptr;
    GluicBox* box = nullptr;
    // Column and Separator make no control and get no box.
    if (B != Builder::Column && B != Builder::Separator) {
        box = static_cast<GluicBox*>(std::calloc(1, sizeof(GluicBox)));
        box->refcount = 1;
        box->code = control_code(B);
    }
    on_gl_and_wait(ip, [&] {
        switch (B) {
        case Builder::StaticText: made = w->add_static_text(into, label); break;
        case Builder::Panel: made = w->add_panel(into, label, flag ? panel::PanelEmbossed : panel::PanelNone); break;
        case Builder::Rollout: made = w->add_rollout(into, label, flag); break;
        case Builder::Column: w->add_column(into, flag); break;
        case Builder::Separator: w->add_separator(into); break;
        case Builder::Button: made = w->add_button(into, label, id); break;
        case Builder::CheckBox: made = w->add_checkbox(into, label, live, id); break;
        case Builder::Spinner:
            made = w->add_spinner(into, label, live.kind == LiveKind::Int ? panel::IntData : panel::FloatData, live, id);
            break;
        case Builder::Rotation: made = w->add_rotation(into, label, live, id); break;
        case Builder::Translation: made = w->add_translation(into, label, trans_kind(live.kind), live, id); break;
        case Builder::TextMap:
            made = w->add_edittext(into, label, live.kind == LiveKind::Int ? panel::IntData : panel::FloatData, live, id);
            break;
        case Builder::TextString: made = w->add_edittext(into, label, live_text, id); break;
        case Builder::ListBox:
            made = w->add_listbox(into, label, live, id);
            for (auto& it : items) w->add_item(made, it.first, it.second);
            break;
        case Builder::Radio:
            made = w->add_radiogroup(into, live, id);
            for (auto& n : names) w->add_radiobutton(made, n);
            break;
        }
        // The GL thread reads the record when the control calls back: fill
        // it here, before the control can be clicked.
        if (box) {
            box->control = made;
            if (record) {
                // The record's own reference; with the script's, the box now has two.
                retain_gluic_box(box);
                record->control = box;
            }
        }
    });

    // Column and Separator hand back the Glui itself, passing on args[0]'s reference.
    if (B == Builder::Column || B == Builder::Separator) {
        if (Parent) release_arg(args[1]);
        push_value(ip, Gluityp, args[0].value);
        return;
    }

    // Release what the control does not keep: the Glui, the label Strings,
    // the callback String, the items or names List. Kept for ever: the
    // parent, the live value, the String edited in place, the values List.
    release_arg(args[0]);
    for (int j = Parent ? 2 : 1; j < argc; ++j) {
        if (!args[j].type) continue;
        if (args[j].type == Maptyp) continue;
        // Example: text with a String and no parent gets [Glui, label, text, name]; after the
        // switch i is 3, so args[2], the edited String, is kept.
        if (B == Builder::TextString && j == i - 1) continue;
        release_arg(args[j]);
    }
    // box->control may be null if the panel layer made nothing; setters check for that.
    push_value(ip, Gluictyp, &box);
}

// ---- control setters --------------------------------------------------------------------

panel::Control* control_of(const ArgSlot& a) { return gluic_arg(a)->control; }

ZQ_HANDLER(setwidth_builtin) {
    panel::Control* c = control_of(args[0]);
    int32_t w = read_int(args[1].value);
    // A null control is skipped silently, but the handle is still returned.
    if (c) on_gl(ip, [c, w] { c->window->set_w(c, w); });
    return_first(argc, args, ip);
}

ZQ_HANDLER(setspeed_builtin) {
    panel::Control* c = control_of(args[0]);
    float v = static_cast<float>(read_real(args[1].value));
    if (c) on_gl(ip, [c, v] { c->window->set_speed(c, v); });
    return_first(argc, args, ip);
}

ZQ_HANDLER(setlimits_builtin) {
    panel::Control* c = control_of(args[0]);
    double low = read_real(args[1].value), high = read_real(args[2].value);
    // Only spinners take limits; for any other control the call just returns the handle.
    if (c && gluic_arg(args[0])->code == panel::Spinner)
        on_gl(ip, [c, low, high] {
            // Spinners made from an Int live value get integer limits, the Reals truncated to
            // int32.
            if (c->data_type == panel::FloatData)
                c->window->set_float_limits(c, static_cast<float>(low), static_cast<float>(high));
            else
                c->window->set_int_limits(c, truncate_to_int32(low), truncate_to_int32(high));
        });
    return_first(argc, args, ip);
}

ZQ_HANDLER(gluic_able_builtin) {
    panel::Control* c = control_of(args[0]);
    bool on = read_bool(args[1].value) != 0;
    if (c) on_gl(ip, [c, on] { c->window->set_enabled(c, on); });
    return_first(argc, args, ip);
}

ZQ_HANDLER(settext_builtin) {
    panel::Control* c = control_of(args[0]);
    std::string text = label_of(args[1]);
    // Only static text can be changed; other controls ignore the call.
    if (c && gluic_arg(args[0])->code == panel::StaticText) on_gl(ip, [c, text] { c->window->set_text(c, text); });
    return_first(argc, args, ip);
}

// The version is a float widened to double, so the Real carries float rounding.
ZQ_HANDLER(gluiversion_builtin) { deliver_real(ip, result, static_cast<double>(2.3f)); }

ZQ_HANDLER(mainwindow_builtin) {
    panel::PanelWindow* w = glui_arg(args[0])->window;
    auto* win = static_cast<Window*>(value_pointer(args[1].value));
    // A null Window gives -1, which control_changed treats as no main window.
    int32_t id = win ? win->glut_id : -1;
    on_gl(ip, [w, id] { w->main_gfx_window = id; });
    return_first(argc, args, ip);
}

// The panel layer keeps no idle function of its own: nothing to switch.
ZQ_HANDLER(setgluidle_builtin) {
    // Always answers Int 0.
    int32_t zero = 0;
    push_value(ip, Inttyp, &zero);
}

// ---- files ------------------------------------------------------------------------------

void push_text(Interpreter* ip, const std::string& text) {
    // If the String cannot be made, nothing is pushed.
    if (StringHeader* s = make_string(text.c_str(), ip)) push_string(ip, s);
}

void push_chosen_file(const char* start_dir, Interpreter* ip) {
    std::string path;
    // When choose_file returns false it has already reported the error, and nothing is pushed.
    if (choose_file(start_dir, ip, path)) push_text(ip, path);
}

ZQ_HANDLER(loadobjname_builtin) { push_chosen_file("media", ip); }
ZQ_HANDLER(loadimgname_builtin) { push_chosen_file("img", ip); }

ZQ_HANDLER(namefromfilename_builtin) {
    // The name is copied out before the argument is released. Example: "dir/model.obj" gives
    // "model".
    std::string path = string_file_name(string_value(args[0].value));
    release_args(argc, args);
    push_text(ip, name_from_filename(path));
}

void def(const char* name, int result, int min_args, int max_args, const ParamTypes& params, BuiltinFn handler) {
    define_function(name, result, min_args, max_args, params, handler, nullptr, TAG_NO_LIFT);
}

// The fourteen builders, with or without the parent control.
template <bool P>
void register_builders() {
    // Parameter types start with the Glui, then the parent Gluic for the P variant, then the
    // builder's own types.
    auto t = [](std::initializer_list<int> rest) {
        std::vector<int> v{Gluityp};
        if (P) v.push_back(Gluictyp);
        v.insert(v.end(), rest);
        return v;
    };
    // The last `optional` parameters may be left out. Example: checkbox without a parent has five
    // types and two optional, so it takes 3 to 5 arguments; with a parent, 4 to 6.
    auto d = [&](const char* name, int result, int optional, std::initializer_list<int> rest, BuiltinFn h) {
        std::vector<int> types = t(rest);
        int max = static_cast<int>(types.size());
        ParamTypes params(nullptr);
        params.present = true;
        for (int x : types) params.types.push_back(static_cast<int16_t>(x));
        def(name, result, max - optional, max, params, h);
    };
    d("column", Gluityp, 1, {Booltyp}, builder<Builder::Column, P>);
    d("separator", Gluityp, 0, {}, builder<Builder::Separator, P>);
    d("statictext", Gluictyp, 1, {Stringtyp}, builder<Builder::StaticText, P>);
    d("panel", Gluictyp, 1, {Stringtyp, Booltyp}, builder<Builder::Panel, P>);
    d("rollout", Gluictyp, 1, {Stringtyp, Booltyp}, builder<Builder::Rollout, P>);
    d("button", Gluictyp, 1, {Stringtyp, Stringtyp, Listtyp}, builder<Builder::Button, P>);
    d("checkbox", Gluictyp, 2, {Stringtyp, Maptyp, Stringtyp, Listtyp}, builder<Builder::CheckBox, P>);
    d("spinner", Gluictyp, 2, {Stringtyp, Maptyp, Stringtyp, Listtyp}, builder<Builder::Spinner, P>);
    d("rotation", Gluictyp, 2, {Stringtyp, Maptyp, Stringtyp, Listtyp}, builder<Builder::Rotation, P>);
    d("translation", Gluictyp, 2, {Stringtyp, Maptyp, Stringtyp, Listtyp}, builder<Builder::Translation, P>);
    // The two text variants differ in their third type: a Map live value gives a number field, a
    // String an edited text.
    d("text", Gluictyp, 2, {Stringtyp, Maptyp, Stringtyp, Listtyp}, builder<Builder::TextMap, P>);
    d("text", Gluictyp, 2, {Stringtyp, Stringtyp, Stringtyp, Listtyp}, builder<Builder::TextString, P>);
    d("listbox", Gluictyp, 2, {Stringtyp, Listtyp, Maptyp, Stringtyp, Listtyp}, builder<Builder::ListBox, P>);
    d("radio", Gluictyp, 2, {Listtyp, Maptyp, Stringtyp, Listtyp}, builder<Builder::Radio, P>);
}

}  // namespace

void glui_control_callback(int32_t id) {
    GluiCallback* record = glui_callback_record(id);
    // Controls without a name, or whose record has no control box yet, call nothing.
    if (!record || !record->callbackName[0] || !record->control) return;
    Interpreter* gl = glut_object().gl_interpreter.load(std::memory_order_acquire);
    // Changes that come before the GL interpreter exists are dropped.
    if (!gl) return;
    char name[32];
    // The name goes into a local buffer with its last byte forced to NUL before it is queued.
    std::memcpy(name, record->callbackName, sizeof name);
    name[31] = 0;
    open_event_record(gl->driver);
    GluicBox* box = record->control;
    // The event gets its own reference to the box, and retain_cell below gives it one to the
    // values, so the record keeps its references.
    retain_gluic_box(box);
    push_event_value(gl->driver, Gluictyp, &box);
    ListCell* values = record->values;
    retain_cell(values);
    push_event_value(gl->driver, Listtyp, &values);
    queue_event_callback(gl->driver, name);
}

void register_glui_functions() {
    def("glui", Gluityp, 0, 1, {Stringtyp}, glui_builtin);
    register_live_functions();
    // able is defined twice, once for Glui and once for Gluic; the first parameter's type picks
    // the handler.
    def("able", Gluityp, 2, 2, {Gluityp, Booltyp}, glui_able_builtin);
    def("show", Gluityp, 2, 2, {Gluityp, Booltyp}, show_builtin);
    def("position", Gluityp, 2, 2, {Gluityp, Int2typ}, glui_position_builtin);
    def("synclive", Gluityp, 1, 1, {Gluityp}, synclive_builtin);
    register_builders<false>();
    // Each builder is defined both without and with a parent control.
    register_builders<true>();
    def("setwidth", Gluictyp, 2, 2, {Gluictyp, Inttyp}, setwidth_builtin);
    def("setspeed", Gluictyp, 2, 2, {Gluictyp, Realtyp}, setspeed_builtin);
    def("setlimits", Gluictyp, 3, 3, {Gluictyp, Realtyp, Realtyp}, setlimits_builtin);
    def("able", Gluictyp, 2, 2, {Gluictyp, Booltyp}, gluic_able_builtin);
    def("gluiversion", Realtyp, 0, 0, nullptr, gluiversion_builtin);
    def("settext", Gluictyp, 2, 2, {Gluictyp, Stringtyp}, settext_builtin);
    def("mainwindow", Gluityp, 2, 2, {Gluityp, Windowtyp}, mainwindow_builtin);
    def("setgluidle", Inttyp, 0, 0, nullptr, setgluidle_builtin);
    def("loadobjname", Stringtyp, 0, 0, nullptr, loadobjname_builtin);
    def("loadimgname", Stringtyp, 0, 0, nullptr, loadimgname_builtin);
    def("namefromfilename", Stringtyp, 1, 1, {Stringtyp}, namefromfilename_builtin);
}
