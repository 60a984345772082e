/*
 * Builds, lays out and drives the tree of controls for one panel window, without drawing anything
 * itself. The builders hang each new Control under a container, read its value from the live
 * variable, and then lay the window out again in two passes. measure sizes controls from the
 * leaves upwards. place then hands out rectangles from the root downwards, splitting each
 * container's children into columns at Column markers. Mouse, motion and key calls reach the
 * innermost shown control through hit, and a user change goes through clamp, write_live, on_change
 * and on_redraw in that order. The window keeps the control being edited and the one being
 * dragged, and later calls drop either one once it is no longer active.
 */
#include "gl/panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/handler_io.h"
#include "core/strings.h"

namespace panel {

namespace {

// One column of a container, holding the children between two Column markers, or between a marker
// and the container's edge.
struct ColumnGroup {
    Control* marker = nullptr;  // the column control that starts it (none for the first)
    // Members in child order, which is also their top-to-bottom stacking order.
    std::vector<Control*> members;
    // Starts at kColumnWidth, so a column is never narrower than 200 px even when all its members
    // are narrower.
    int w = kColumnWidth;
    // Sum of the members' measured heights, because they stack with no gaps.
    int h = 0;
};

// The first group always exists and has no marker; each Column child opens a new group and is not
// itself a member. For children [A 24 high, B 24 high, Column, C 250 wide and 120 high] this gives
// {A,B} at w 200, h 48 and {C} at w 250, h 120. Children must already be measured.
std::vector<ColumnGroup> columns_of(Control* c) {
    std::vector<ColumnGroup> cols(1);
    for (auto& k : c->children) {
        if (k->type == Column) {
            cols.emplace_back();
            cols.back().marker = k.get();
            continue;
        }
        ColumnGroup& g = cols.back();
        g.members.push_back(k.get());
        g.w = std::max(g.w, k->measured_width);
        g.h += k->measured_height;
    }
    return cols;
}

int content_width(const std::vector<ColumnGroup>& cols) {
    int w = 0;
    // A gap goes only between columns, so for widths 200 and 250 the result is 200 + 8 + 250 =
    // 458.
    for (size_t i = 0; i < cols.size(); ++i) w += cols[i].w + (i ? kColumnGap : 0);
    return w;
}

int content_height(const std::vector<ColumnGroup>& cols) {
    int h = 0;
    // The tallest column sets the height, which is 120 in the columns_of example.
    for (const ColumnGroup& g : cols) h = std::max(h, g.h);
    return h;
}

std::string format_float(float f) {
    char buf[64];
    // %g keeps six significant digits and drops trailing zeros, so 0.5 shows as "0.5" and 1234567
    // as "1.23457e+06".
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
    return buf;
}

// Column-major 4 x 4 product a * b.
void multiply(const float a[16], const float b[16], float out[16]) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float s = 0;
            // Element (row r, column c) lives at index 4c + r. out is written while a and b are
            // still being read, so it must not share storage with either of them.
            for (int k = 0; k < 4; ++k) s += a[4 * k + r] * b[4 * c + k];
            out[4 * c + r] = s;
        }
}

// A point of the pad on the unit arcball sphere (x right, y up, z out).
void sphere_point(const Rect& pad, int px, int py, double v[3]) {
    // The sphere is the circle inscribed in the pad; with the 96 px pad the radius is 48 and the
    // centre is at pad.x + 48, pad.y + 48.
    double r = pad.w / 2.0;
    double x = (px - (pad.x + r)) / r;
    // Screen y points down, so it is flipped here to make up positive.
    double y = ((pad.y + r) - py) / r;
    double d = x * x + y * y;
    // A point outside the circle is pulled back onto its rim at z = 0. A point inside is lifted
    // onto the sphere: x = 0.5, y = 0 gives z = sqrt(0.75), about 0.866.
    if (d > 1.0) {
        double n = std::sqrt(d);
        v[0] = x / n;
        v[1] = y / n;
        v[2] = 0;
    } else {
        v[0] = x;
        v[1] = y;
        v[2] = std::sqrt(1.0 - d);
    }
}

// The rotation taking unit vector a to unit vector b, column-major.
void rotation_between(const double a[3], const double b[3], float m[16]) {
    // The cross product a × b gives the axis, and its length s is the sine of the angle; the dot
    // product c is the cosine.
    double axis[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    double s = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    std::fill(m, m + 16, 0.0f);
    m[15] = 1;
    // When the cross product is practically zero the axis is undefined, and the result is left as
    // the identity.
    if (s < 1e-12) {
        m[0] = m[5] = m[10] = 1;
        return;
    }
    double x = axis[0] / s, y = axis[1] / s, z = axis[2] / s, t = 1 - c;
    // Rodrigues' formula for a rotation about the unit axis (x, y, z) with t = 1 - cos. It is
    // written row by row here and transposed into column-major order below.
    double r[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                      {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                      {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) m[4 * col + row] = static_cast<float>(r[row][col]);
}

}  // namespace

// ---- layout -----------------------------------------------------------------------------

void measure(Control* c) {
    // Children are measured first because a container's size is built from their measured sizes.
    for (auto& k : c->children) measure(k.get());
    switch (c->type) {
    case MainPanel:
    case Panel:
    case Rollout: {
        auto cols = columns_of(c);
        // Panels and rollouts add kIndent on each side, so one 200 px column gives 216 px unless
        // set_width is larger.
        int inner = c->type == MainPanel ? 0 : 2 * kIndent;
        c->measured_width = std::max(content_width(cols) + inner, c->set_width);
        // The main panel has no header row. A closed rollout is a single header row even though
        // its children were measured above; every other container is one header row plus its
        // tallest column.
        if (c->type == MainPanel)
            c->measured_height = content_height(cols);
        else if (c->type == Rollout && !c->open)
            c->measured_height = kRow;
        else
            c->measured_height = kRow + content_height(cols);
        return;
    }
    case RadioGroup:
        c->measured_width = c->set_width;
        // One row per radio button, so three buttons take 72 px.
        c->measured_height = kRow * static_cast<int>(c->children.size());
        return;
    case Rotation:
    case Translation:
        c->measured_width = c->set_width;
        c->measured_height = kRow + kPad;
        return;
    case Column:
        // A Column marker takes up no space of its own; the gap is added by content_width.
        c->measured_width = 0;
        c->measured_height = 0;
        return;
    default:
        c->measured_width = c->set_width;
        c->measured_height = kRow;
        return;
    }
}

void place(Control* c, int x, int y, int width) {
    // The width comes from the parent's column, not from the control's own measure, so every
    // member of a column stretches to that column's width.
    c->rect = Rect{x, y, width, c->measured_height};
    if (c->type == RadioGroup) {
        int row = 0;
        for (auto& k : c->children) {
            // Radio buttons stack one row each and take the group's visibility, since place is not
            // called on them.
            k->rect = Rect{x, y + kRow * row++, width, kRow};
            k->shown = c->shown;
        }
        return;
    }
    if (!c->is_container()) return;
    // Hiding passes downwards: a hidden container, or a closed rollout, hides everything inside
    // it.
    bool inner_shown = c->shown && !(c->type == Rollout && !c->open);
    int cx = x + (c->type == MainPanel ? 0 : kIndent);
    // Children begin below the header row, except in the main panel, which has no header.
    int y0 = y + (c->type == MainPanel ? 0 : kRow);
    auto cols = columns_of(c);
    int h = content_height(cols);
    for (size_t i = 0; i < cols.size(); ++i) {
        if (i) cx += kColumnGap;
        if (cols[i].marker) {
            // The marker is given the 8 px gap to the left of its column, stretched to the
            // container's content height, so a bar can be drawn there.
            cols[i].marker->rect = Rect{cx - kColumnGap, y0, kColumnGap, h};
            cols[i].marker->shown = inner_shown;
        }
        int cy = y0;
        for (Control* k : cols[i].members) {
            k->shown = inner_shown;
            place(k, cx, cy, cols[i].w);
            cy += k->measured_height;
        }
        cx += cols[i].w;
    }
}

// ---- controls ---------------------------------------------------------------------------

bool Control::active() const {
    // A control is active only if its window is enabled, it and all its ancestors are enabled, and
    // it is shown.
    if (!window || !window->enabled) return false;
    for (const Control* c = this; c; c = c->parent)
        if (!c->enabled) return false;
    return shown;
}

Rect Control::field() const {
    // On a 200 px spinner the field runs from x+80 and is 80 px wide; the minus button is at x+160
    // and the plus button at x+180, each 20 px wide.
    int right = type == Spinner ? kSpinButtons : 0;
    return Rect{rect.x + kLabelWidth, rect.y, std::max(0, rect.w - kLabelWidth - right), kRow};
}

Rect Control::minus_button() const { return Rect{rect.x + rect.w - kSpinButtons, rect.y, kSpinButtons / 2, kRow}; }
Rect Control::plus_button() const { return Rect{rect.x + rect.w - kSpinButtons / 2, rect.y, kSpinButtons / 2, kRow}; }
Rect Control::pad() const { return Rect{rect.x, rect.y + kRow, kPad, kPad}; }

Rect Control::item_rect(size_t k) const {
    Rect f = field();
    // Item k sits k+1 rows below the field, so item 0 is in the first row under it.
    return Rect{f.x, f.y + kRow * static_cast<int>(k + 1), f.w, kRow};
}

std::string Control::field_text() const {
    if (type == ListBox) {
        // A list box shows the text of the item whose id equals int_value, or nothing if no item
        // has that id.
        for (auto& it : items)
            if (it.first == int_value) return it.second;
        return "";
    }
    if (data_type == IntData) return std::to_string(int_value);
    if (data_type == FloatData) return format_float(float_value[0]);
    return text;
}

// ---- the window -------------------------------------------------------------------------

PanelWindow::PanelWindow(std::string title) : title_(std::move(title)) {
    // Laying out at once gives a valid window size straight away; an empty window comes to 216 by
    // 40 px.
    root_.type = MainPanel;
    root_.window = this;
    layout();
}

Control* PanelWindow::place_new(Control* parent, std::unique_ptr<Control> c) {
    // A null parent means the main panel.
    if (!parent) parent = &root_;
    c->parent = parent;
    c->window = this;
    Control* raw = c.get();
    // The parent's vector takes ownership. The returned raw pointer stays valid as long as the
    // parent keeps the child, because moving unique_ptrs does not move the Control.
    parent->children.push_back(std::move(c));
    // The live value is read before layout and redraw, so the first frame already shows the
    // variable's current value.
    read_live(raw);
    layout();
    redraw();
    return raw;
}

Control* PanelWindow::add(Control* parent, ControlType type, const std::string& label) {
    auto c = std::make_unique<Control>();
    c->type = type;
    // Labels are cut to kLabelLength (75) characters.
    c->label = label.substr(0, kLabelLength);
    return place_new(parent, std::move(c));
}

Control* PanelWindow::add_static_text(Control* parent, const std::string& text) {
    Control* c = add(parent, StaticText, text);
    // The shown text copies the already shortened label.
    c->text = c->label;
    return c;
}

Control* PanelWindow::add_panel(Control* parent, const std::string& name, int32_t panel_type) {
    auto c = std::make_unique<Control>();
    c->type = Panel;
    c->label = name.substr(0, kLabelLength);
    c->panel_type = panel_type;
    return place_new(parent, std::move(c));
}

Control* PanelWindow::add_rollout(Control* parent, const std::string& name, bool open) {
    auto c = std::make_unique<Control>();
    c->type = Rollout;
    c->label = name.substr(0, kLabelLength);
    c->open = open;
    return place_new(parent, std::move(c));
}

void PanelWindow::add_column(Control* parent, bool bar) {
    auto c = std::make_unique<Control>();
    c->type = Column;
    c->bar = bar;
    place_new(parent, std::move(c));
}

void PanelWindow::add_separator(Control* parent) { add(parent, Separator, ""); }

namespace {
std::unique_ptr<Control> make_control(ControlType type, const std::string& label, LiveRef live, int32_t id) {
    auto c = std::make_unique<Control>();
    c->type = type;
    c->label = label.substr(0, kLabelLength);
    c->live = live;
    c->id = id;
    return c;
}
}  // namespace

Control* PanelWindow::add_button(Control* parent, const std::string& name, int32_t id) {
    return place_new(parent, make_control(Button, name, {}, id));
}

Control* PanelWindow::add_checkbox(Control* parent, const std::string& name, LiveRef live, int32_t id) {
    return place_new(parent, make_control(CheckBox, name, live, id));
}

Control* PanelWindow::add_spinner(Control* parent, const std::string& name, int32_t data_type, LiveRef live,
                                  int32_t id) {
    auto c = make_control(Spinner, name, live, id);
    c->data_type = data_type;
    return place_new(parent, std::move(c));
}

Control* PanelWindow::add_rotation(Control* parent, const std::string& name, LiveRef live, int32_t id) {
    return place_new(parent, make_control(Rotation, name, live, id));
}

Control* PanelWindow::add_translation(Control* parent, const std::string& name, int32_t kind, LiveRef live,
                                      int32_t id) {
    auto c = make_control(Translation, name, live, id);
    c->trans_kind = kind;
    // The default float_value is an identity matrix, so the two translation components are zeroed
    // before read_live may replace them.
    c->float_value[0] = c->float_value[1] = 0;
    return place_new(parent, std::move(c));
}

Control* PanelWindow::add_edittext(Control* parent, const std::string& name, int32_t data_type, LiveRef live,
                                   int32_t id) {
    auto c = make_control(EditText, name, live, id);
    c->data_type = data_type;
    return place_new(parent, std::move(c));
}

Control* PanelWindow::add_edittext(Control* parent, const std::string& name, StringHeader* text, int32_t id) {
    auto c = make_control(EditText, name, {}, id);
    c->data_type = TextData;
    // With no LiveRef, read_live and write_live go through text_string, which they check first.
    c->text_string = text;
    return place_new(parent, std::move(c));
}

Control* PanelWindow::add_listbox(Control* parent, const std::string& name, LiveRef live, int32_t id) {
    return place_new(parent, make_control(ListBox, name, live, id));
}

Control* PanelWindow::add_radiogroup(Control* parent, LiveRef live, int32_t id) {
    return place_new(parent, make_control(RadioGroup, "", live, id));
}

void PanelWindow::add_radiobutton(Control* group, const std::string& name) {
    // Calls for anything but a radio group are ignored. The button is not created through
    // place_new, so nothing is read from the live variable and the group's value stays as it is.
    if (!group || group->type != RadioGroup) return;
    auto c = std::make_unique<Control>();
    c->type = RadioButton;
    c->label = name.substr(0, kLabelLength);
    c->parent = group;
    c->window = this;
    group->children.push_back(std::move(c));
    layout();
    redraw();
}

void PanelWindow::add_item(Control* listbox, int32_t id, const std::string& text) {
    if (!listbox || listbox->type != ListBox) return;
    listbox->items.emplace_back(id, text.substr(0, kLabelLength));
    // The first item becomes the selection and is written to the live variable at once; later
    // items leave the selection as it is.
    if (listbox->items.size() == 1) {
        listbox->int_value = id;
        write_live(listbox);
    }
    layout();
    redraw();
}

void PanelWindow::set_w(Control* c, int w) {
    // A negative width counts as 0, which means not set.
    c->set_width = std::max(0, w);
    layout();
    redraw();
}

void PanelWindow::set_speed(Control* c, float v) {
    // Only spinners and translations use speed; calls for other control types do nothing.
    if (c->type == Spinner || c->type == Translation) c->speed = v;
}

void PanelWindow::set_int_limits(Control* c, int32_t low, int32_t high) {
    if (c->type != Spinner) return;
    c->limits = IntData;
    c->low = static_cast<float>(low);
    c->high = static_cast<float>(high);
    // The current value is clamped and written to the live variable at once, without calling
    // on_change.
    clamp(c);
    write_live(c);
    redraw();
}

void PanelWindow::set_float_limits(Control* c, float low, float high) {
    if (c->type != Spinner) return;
    c->limits = FloatData;
    c->low = low;
    c->high = high;
    clamp(c);
    write_live(c);
    redraw();
}

void PanelWindow::set_text(Control* c, const std::string& text) {
    if (c->type != StaticText) return;
    c->text = c->label = text.substr(0, kLabelLength);
    redraw();
}

void PanelWindow::set_enabled(Control* c, bool on) {
    c->enabled = on;
    // Disabling the edited control or one of its ancestors drops the edit without committing it,
    // so the typed text is lost.
    if (!on && editing_ && !editing_->active()) {
        editing_ = nullptr;
    }
    redraw();
}

void PanelWindow::clamp(Control* c) {
    // limits is 0 until one of the set_*_limits calls sets it.
    if (!c->limits) return;
    if (c->data_type == IntData) {
        int32_t lo = truncate_to_int32(c->low), hi = truncate_to_int32(c->high);
        // Limits given in reverse order are swapped, so low 10 and high 2 clamp to [2, 10].
        c->int_value = std::clamp(c->int_value, std::min(lo, hi), std::max(lo, hi));
    } else {
        // Any data type other than IntData clamps the first float.
        c->float_value[0] = std::clamp(c->float_value[0], std::min(c->low, c->high), std::max(c->low, c->high));
    }
}

void PanelWindow::read_live(Control* c) {
    if (c->text_string) {
        // The buffer has one byte more than kTextArea.
        char buf[kTextArea + 1];
        string_to_buffer(buf, c->text_string, static_cast<int>(kTextArea));
        c->text = buf;
        return;
    }
    // A control with no live reference keeps its own values.
    if (!c->live) return;
    switch (c->live.kind) {
    case LiveKind::Bool:
    case LiveKind::Int:
        c->int_value = c->live.get_int();
        break;
    case LiveKind::Transform:
        c->live.get_floats(c->float_value, 16);
        break;
    case LiveKind::TransXY:
        c->live.get_floats(c->float_value, 2);
        break;
    default:
        c->live.get_floats(c->float_value, 1);
        break;
    }
    // A check box stores 0 or 1, so a live value of 5 reads as 1.
    if (c->type == CheckBox) c->int_value = c->int_value != 0;
}

void PanelWindow::write_live(Control* c) {
    if (c->text_string) {
        char* chunk = new_chunk(c->text.data(), c->text.size());
        // If no chunk is returned, the String keeps its old text.
        if (chunk) replace_string_text(c->text_string, chunk);
        return;
    }
    if (!c->live) return;
    // The number of values written matches read_live for each kind: 16 for a transform, 2 for XY,
    // 1 otherwise.
    switch (c->live.kind) {
    case LiveKind::Bool:
    case LiveKind::Int:
        c->live.set_int(c->int_value);
        break;
    case LiveKind::Transform:
        c->live.set_floats(c->float_value, 16);
        break;
    case LiveKind::TransXY:
        c->live.set_floats(c->float_value, 2);
        break;
    default:
        c->live.set_floats(c->float_value, 1);
        break;
    }
}

void PanelWindow::sync_live() {
    // Every control is refreshed, the main panel included, and no change function is called.
    for_each([this](Control* c) { read_live(c); });
    redraw();
}

void PanelWindow::changed(Control* c) {
    // The live variable is written first, so on_change already sees the new value.
    write_live(c);
    if (on_change) on_change(c);
    redraw();
}

void PanelWindow::redraw() {
    if (on_redraw) on_redraw(this);
}

void PanelWindow::layout() {
    measure(&root_);
    // The root is placed at the margin and given its own measured width.
    place(&root_, kMargin, kMargin, root_.measured_width);
    int w = root_.measured_width + 2 * kMargin;
    int h = root_.measured_height + 2 * kMargin;
    for_each([&](Control* c) {
        if (c->type == ListBox && c->shown) {
            // An open, shown list box can reach below the content, so the window grows to hold its
            // last item. A box at y 8 with three items ends at 8 + 72 + 24 = 104, giving a height
            // of 112. With no items, the row of item 0 is used.
            Rect last = c->item_rect(c->items.size() ? c->items.size() - 1 : 0);
            if (c->open) h = std::max(h, last.y + last.h + kMargin);
        }
    });
    // At least one 200 px column and one row, plus the margins.
    width_ = std::max(w, 2 * kMargin + kColumnWidth);
    height_ = std::max(h, 2 * kMargin + kRow);
}

// ---- input ------------------------------------------------------------------------------

Control* PanelWindow::hit(int x, int y) {
    Control* found = nullptr;
    for_each([&](Control* c) {
        // The walk goes in drawing order, so a later control that contains the point replaces an
        // earlier one.
        if (c->type == MainPanel || c->type == Column || !c->shown) return;
        if (!c->rect.contains(x, y)) return;
        // Containers are hit on their header only; the innermost control wins.
        if (c->is_container() && y >= c->rect.y + kRow) return;
        found = c;
    });
    return found;
}

void PanelWindow::begin_edit(Control* c) {
    editing_ = c;
    // The buffer starts from what the field shows. Any edit already under way is not committed
    // here; mouse does that first.
    edit_buffer_ = c->field_text();
    redraw();
}

void PanelWindow::commit_edit() {
    Control* c = editing_;
    if (!c) return;
    // editing_ is cleared before changed runs, so during on_change the control no longer counts as
    // being edited.
    editing_ = nullptr;
    if (c->data_type == IntData) {
        long typed = std::strtol(edit_buffer_.c_str(), nullptr, 10);
        // Text that is not a number gives 0, and out-of-range text is held at the ends, so
        // "99999999999" becomes INT32_MAX.
        c->int_value = static_cast<int32_t>(std::clamp<long>(typed, INT32_MIN, INT32_MAX));
    } else if (c->data_type == FloatData) {
        c->float_value[0] = std::strtof(edit_buffer_.c_str(), nullptr);
    } else {
        c->text = edit_buffer_;
    }
    clamp(c);
    changed(c);
}

void PanelWindow::step_spinner(Control* c, int direction) {
    if (c->data_type == IntData) {
        // The step is the speed's whole part, at least 1; the sum is taken
        // in 64 bits and held at the ends of the Int range.
        int64_t step = std::max<int64_t>(1, truncate_to_int32(c->speed));
        int64_t v = int64_t{c->int_value} + direction * step;
        c->int_value = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    } else {
        // A float step is the speed itself, with no minimum, and can be fractional.
        c->float_value[0] += static_cast<float>(direction) * c->speed;
    }
    clamp(c);
    changed(c);
}

void PanelWindow::click(Control* c, int x, int y) {
    switch (c->type) {
    case Button:
        // A button has no value; the click only reports it, passing its id to on_change.
        changed(c);
        break;
    case CheckBox:
        c->int_value = !c->int_value;
        changed(c);
        break;
    case RadioButton: {
        Control* g = c->parent;
        for (size_t k = 0; k < g->children.size(); ++k)
            if (g->children[k].get() == c) g->int_value = static_cast<int32_t>(k);
        changed(g);
        break;
    }
    case Rollout:
        c->open = !c->open;
        // Opening or closing changes the sizes, so the layout is redone; this is not reported as a
        // change.
        layout();
        redraw();
        break;
    case Spinner:
        if (c->minus_button().contains(x, y))
            step_spinner(c, -1);
        else if (c->plus_button().contains(x, y))
            step_spinner(c, 1);
        else if (c->field().contains(x, y))
            begin_edit(c);
        break;
    case EditText:
        if (c->field().contains(x, y)) begin_edit(c);
        break;
    case ListBox:
        if (c->field().contains(x, y)) {
            c->open = true;
            // Layout is redone because an open list can make the window taller.
            layout();
            redraw();
        }
        break;
    case Rotation:
    case Translation:
        if (c->pad().contains(x, y)) {
            dragging_ = c;
            drag_x_ = x;
            drag_y_ = y;
            // All 16 floats are saved as the base for a rotation drag; a translation only uses the
            // press point.
            std::copy(c->float_value, c->float_value + 16, drag_start_);
        }
        break;
    default:
        break;
    }
}

void PanelWindow::mouse(int button, bool down, int x, int y) {
    if (button != 0) return;
    if (!down) {
        // Any left-button release ends a drag, whether one was in progress or not.
        dragging_ = nullptr;
        return;
    }
    // An open list box takes the click: an item chooses, anything else closes.
    Control* open_list = nullptr;
    for_each([&](Control* c) {
        if (c->type == ListBox && c->open) open_list = c;
    });
    if (open_list) {
        // The list closes before its items are checked, so a press on an item and a press
        // elsewhere both close it, and the press goes no further.
        open_list->open = false;
        for (size_t k = 0; k < open_list->items.size(); ++k)
            if (open_list->item_rect(k).contains(x, y) && open_list->active()) {
                open_list->int_value = open_list->items[k].first;
                layout();
                changed(open_list);
                return;
            }
        layout();
        redraw();
        return;
    }
    Control* c = hit(x, y);
    // A press anywhere else commits the edit, empty space included (c null).
    if (editing_ && c != editing_) commit_edit();
    // Pressing inside the field being edited keeps editing; pressing elsewhere on that control
    // goes on to click.
    if (editing_ && c == editing_ && c->field().contains(x, y)) return;
    if (!c || !c->active()) return;
    press_x_ = x;
    press_y_ = y;
    click(c, x, y);
}

void PanelWindow::motion(int x, int y) {
    if (!dragging_) return;
    // A drag stops once its control turns inactive, for example when it is disabled or its rollout
    // closes.
    if (!dragging_->active()) {
        dragging_ = nullptr;
        return;
    }
    drag(x, y);
}

void PanelWindow::drag(int x, int y) {
    Control* c = dragging_;
    if (c->type == Translation) {
        // Translation works in steps: each motion adds pixels × speed since the previous motion.
        // With speed 0.5, moving 4 px right and 2 px up gives dx 2 and dy 1.
        float dx = static_cast<float>(x - drag_x_) * c->speed;
        float dy = static_cast<float>(drag_y_ - y) * c->speed;
        drag_x_ = x;
        drag_y_ = y;
        if (dx == 0 && dy == 0) return;
        switch (c->trans_kind) {
        case TransX:
            // X ignores vertical-only motion, and Y and Z ignore horizontal-only motion, so
            // on_change does not fire for them.
            if (dx == 0) return;
            c->float_value[0] += dx;
            break;
        case TransY:
        case TransZ:
            if (dy == 0) return;
            c->float_value[0] += dy;
            break;
        default:
            c->float_value[0] += dx;
            c->float_value[1] += dy;
            break;
        }
        changed(c);
        return;
    }
    // Rotation is measured from the press point, because drag_x_ and drag_y_ are not updated here.
    // The result replaces the value as the rotation since the press applied to drag_start_.
    // Dragging right from the centre takes a = (0,0,1) to b = (x,0,z); the axis is +y, and +z
    // turns towards +x.
    double a[3], b[3];
    Rect p = c->pad();
    sphere_point(p, drag_x_, drag_y_, a);
    sphere_point(p, x, y, b);
    float r[16];
    rotation_between(a, b, r);
    multiply(r, drag_start_, c->float_value);
    changed(c);
}

void PanelWindow::key(unsigned char ch) {
    if (!editing_) return;
    // An editor that is no longer active is dropped without committing.
    if (!editing_->active()) {
        editing_ = nullptr;
        return;
    }
    if (ch == '\r' || ch == '\n') {
        commit_edit();
        return;
    }
    // Codes 8 and 127 both remove the last character. Other codes below 32 are ignored but still
    // trigger a redraw.
    if (ch == 8 || ch == 127) {
        if (!edit_buffer_.empty()) edit_buffer_.pop_back();
    } else if (ch >= 32) {
        // A full buffer refuses the key without a redraw. Bytes 128 and above are appended like
        // printable characters.
        if (edit_buffer_.size() >= kTextArea) return;
        edit_buffer_.push_back(static_cast<char>(ch));
    }
    redraw();
}

}  // namespace panel
