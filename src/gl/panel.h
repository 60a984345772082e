// The panel layer: control panels in windows of their own, laid out on a
// fixed grid and drawn with Dear ImGui. This header is the model (controls,
// layout, input); panel_window.cpp puts a PanelWindow on screen.
//
// Every function here runs on the GL thread (the model has no lock).
//
// Layout (window pixels, y down):
// - The window's main panel starts 8 px from the window's left and top
//   edges; the window is as large as its content plus 8 px on each side
//   (and the rows an open list box shows below itself).
// - Controls stack downwards in columns of 24 px rows. A column is 200 px
//   wide, or as wide as its widest set_w or the widest panel inside it.
//   `column` starts the next column 8 px to the right of the previous one,
//   at the top of its container (a bar, when asked for, is drawn in that
//   8 px gap).
// - One row each: static text, separator, button (the whole row clicks),
//   check box (box in the row's first 20 px; the whole row clicks), spinner,
//   edit text and list box (label in the first 80 px, field to the right).
//   A spinner's last 40 px hold "-" then "+" (20 px each); each click
//   changes the value by the speed (default 1; at least 1 for an int
//   spinner), within the limits when set.
// - A radio group takes one row per button (the box in its first 20 px).
// - Rotation and translation: a label row, then a 96 x 96 pad at the
//   column's left edge.
// - Panel and rollout: a header row, then the children in the rows below,
//   in columns of their own starting 8 px further right; the container is
//   as wide as its column, at least its columns plus 8 px on each side.
//   Clicking a rollout's header opens or closes it; a closed rollout shows
//   only its header.
// - An open list box shows its items in the rows below its field, over
//   whatever is there; clicking an item chooses it and closes the list,
//   clicking anywhere else closes it.
// - Clicking an edit field (or a spinner's field) starts editing it; typed
//   text goes to the field (an edit area holds 300 characters and refuses
//   more), Backspace removes the last character, Return or a click
//   anywhere else commits it.
// - Translation: a drag over the pad adds pixels x speed (default 1; right
//   and up positive) to the value: X horizontal, Y and Z vertical, XY both.
// - Rotation: an arcball on the circle inscribed in the pad; dragging to
//   the right turns +z towards +x.
// A change by the user writes the control's live variable, then calls the
// window's change function once. Disabled controls, controls in disabled
// panels and disabled windows ignore input.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gl/glui_live.h"

struct StringHeader;

namespace panel {

enum ControlType : int32_t {
    CheckBox = 1,
    Button = 2,
    RadioGroup = 4,
    StaticText = 6,
    EditText = 7,
    Panel = 9,
    Spinner = 10,
    ListBox = 13,
    Rotation = 15,
    Translation = 16,
    Rollout = 17,
    // layout elements and parts without a code of their own
    Column = 100,
    Separator = 101,
    RadioButton = 102,
    MainPanel = 103,
};

enum DataType : int32_t { TextData = 1, IntData = 2, FloatData = 3 };
enum TransKind : int32_t { TransXY = 0, TransZ = 1, TransX = 2, TransY = 3 };
enum PanelType : int32_t { PanelNone = 0, PanelEmbossed = 1 };

constexpr int kMargin = 8;
constexpr int kRow = 24;
constexpr int kColumnWidth = 200;
constexpr int kColumnGap = 8;
constexpr int kIndent = 8;
constexpr int kBoxWidth = 20;
constexpr int kLabelWidth = 80;
constexpr int kSpinButtons = 40;
constexpr int kPad = 96;
constexpr size_t kTextArea = 300;
constexpr size_t kLabelLength = 75;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

class PanelWindow;

struct Control {
    ControlType type = StaticText;
    std::string label;
    Control* parent = nullptr;
    PanelWindow* window = nullptr;
    std::vector<std::unique_ptr<Control>> children;
    int32_t id = -1;       // passed to the change function; -1: none
    bool enabled = true;
    int set_width = 0;     // set_w; 0: not set

    // The control's own value and what it is tied to.
    LiveRef live;
    StringHeader* text_string = nullptr;  // an edit field over a String
    int32_t data_type = 0;
    int32_t trans_kind = 0;
    int32_t int_value = 0;
    float float_value[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::string text;

    float speed = 1.0f;
    int limits = 0;  // 0 none, IntData or FloatData
    float low = 0, high = 0;
    bool open = false;  // rollout open; list box showing its items
    int32_t panel_type = PanelEmbossed;
    bool bar = false;   // column: draw a bar
    std::vector<std::pair<int32_t, std::string>> items;

    // Layout (set by PanelWindow::layout).
    Rect rect;
    bool shown = true;  // false inside a closed rollout
    int measured_width = 0;
    int measured_height = 0;

    bool is_container() const { return type == Panel || type == Rollout || type == MainPanel; }
    bool active() const;
    // Field part of a spinner, edit text or list box; "-" and "+" of a spinner;
    // the pad of a rotation or translation.
    Rect field() const;
    Rect minus_button() const;
    Rect plus_button() const;
    Rect pad() const;
    Rect item_rect(size_t k) const;  // an open list box's item k
    // The text a field shows.
    std::string field_text() const;
};

using ChangeFn = void (*)(Control* control);

class PanelWindow {
public:
    explicit PanelWindow(std::string title);

    const std::string& title() const { return title_; }
    Control* main_panel() { return &root_; }
    int glut_id = -1;
    int main_gfx_window = -1;
    bool enabled = true;
    ChangeFn on_change = nullptr;
    // Called when the window's size or look changed (redisplay, resize).
    void (*on_redraw)(PanelWindow* w) = nullptr;
    void* user = nullptr;  // the screen side's state

    // Builders: parent null for the main panel; the parent must be a panel
    // or rollout of this window. They read the live variable.
    Control* add(Control* parent, ControlType type, const std::string& label);
    Control* add_static_text(Control* parent, const std::string& text);
    Control* add_panel(Control* parent, const std::string& name, int32_t panel_type);
    Control* add_rollout(Control* parent, const std::string& name, bool open);
    void add_column(Control* parent, bool bar);
    void add_separator(Control* parent);
    Control* add_button(Control* parent, const std::string& name, int32_t id);
    Control* add_checkbox(Control* parent, const std::string& name, LiveRef live, int32_t id);
    Control* add_spinner(Control* parent, const std::string& name, int32_t data_type, LiveRef live, int32_t id);
    Control* add_rotation(Control* parent, const std::string& name, LiveRef live, int32_t id);
    Control* add_translation(Control* parent, const std::string& name, int32_t kind, LiveRef live, int32_t id);
    Control* add_edittext(Control* parent, const std::string& name, int32_t data_type, LiveRef live, int32_t id);
    // An edit field over the text of a String (which must stay alive).
    Control* add_edittext(Control* parent, const std::string& name, StringHeader* text, int32_t id);
    Control* add_listbox(Control* parent, const std::string& name, LiveRef live, int32_t id);
    Control* add_radiogroup(Control* parent, LiveRef live, int32_t id);
    void add_radiobutton(Control* group, const std::string& name);
    void add_item(Control* listbox, int32_t id, const std::string& text);

    // Control settings.
    void set_w(Control* c, int w);
    void set_speed(Control* c, float v);
    void set_int_limits(Control* c, int32_t low, int32_t high);
    void set_float_limits(Control* c, float low, float high);
    void set_text(Control* c, const std::string& text);
    void set_enabled(Control* c, bool on);

    // Reads every live variable back into its control.
    void sync_live();

    // Input, in window pixels (y down). Buttons: 0 left; others ignored.
    void mouse(int button, bool down, int x, int y);
    void motion(int x, int y);
    void key(unsigned char c);

    // Lays the controls out; the window's size.
    void layout();
    int width() const { return width_; }
    int height() const { return height_; }

    // The control being edited / dragged, if any.
    Control* editing() const { return editing_; }
    const std::string& edit_buffer() const { return edit_buffer_; }
    // Every control in drawing order (containers before their children).
    template <typename F>
    void for_each(F f) {
        walk(&root_, f);
    }

private:
    template <typename F>
    static void walk(Control* c, F& f) {
        f(c);
        for (auto& k : c->children) walk(k.get(), f);
    }
    Control* place_new(Control* parent, std::unique_ptr<Control> c);
    void changed(Control* c);
    void redraw();
    void read_live(Control* c);
    void write_live(Control* c);
    void commit_edit();
    void begin_edit(Control* c);
    Control* hit(int x, int y);
    void click(Control* c, int x, int y);
    void clamp(Control* c);
    void step_spinner(Control* c, int direction);
    void drag(int x, int y);

    std::string title_;
    Control root_;
    int width_ = 0, height_ = 0;
    Control* editing_ = nullptr;
    std::string edit_buffer_;
    Control* dragging_ = nullptr;
    int drag_x_ = 0, drag_y_ = 0;
    float drag_start_[16] = {};
    int press_x_ = 0, press_y_ = 0;
};

// Measures and places a container's children (exposed for tests through
// PanelWindow::layout).
void measure(Control* c);
void place(Control* c, int x, int y, int width);

}  // namespace panel
