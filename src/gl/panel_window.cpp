/*
 * Draws panels of controls in GLUT windows of their own, each with its own Dear ImGui context, and
 * limits how often each one is redrawn. create_panel_window pairs a PanelWindow with a Screen and
 * stores it in a map keyed by GLUT window id. It installs callbacks that find the panel through
 * the current GLUT window. Input callbacks pass events straight to the panel, and a change reaches
 * redraw through on_redraw, which resizes the window at once and schedules one timer-driven
 * repost. display_callback draws nothing before interval_left reaches zero, so every path to the
 * screen passes the same rate limit, and it records each pass's end and length for the next check.
 */
#include "gl/panel_window.h"

#include <GL/glew.h>
#include <GL/freeglut.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "gl/glthread.h"
#include "imgui.h"
#include "backends/imgui_impl_opengl2.h"

namespace {

// Per-panel drawing state, kept in PanelWindow::user and created in create_panel_window.
struct Screen {
    ImGuiContext* context = nullptr;
    // The size last passed to glutReshapeWindow; redraw compares it with the panel's content size,
    // so the window is resized only when that size changes.
    int width = 0, height = 0;
    // A redraw is scheduled and not yet posted.
    bool redraw_due = false;
    // When the last pass ended, and how long it took.
    std::chrono::steady_clock::time_point drawn{};
    // drawn starts at the clock's epoch, so the first pass is never delayed; pass feeds the
    // stretched interval in interval_left.
    std::chrono::steady_clock::duration pass{};
};

// A panel is drawn at most once per display interval: a burst of changes
// (a script adding controls one by one, several threads at once) costs one
// pass, not one pass per change, which grows with the panel. A pass that
// is slow (a tall panel on a software renderer, a loaded machine) stretches
// the interval, so that drawing takes at most a fifth of the GL thread's
// time and the requests of other windows and threads still get through.
constexpr long long kDisplayIntervalMs = 17;
// Multiplier on the last pass's length: a 6 ms pass makes the interval 30 ms, of which drawing
// uses a fifth.
constexpr long long kPassShare = 5;

// Panels by GLUT window id. The map is a function-local static, so it exists before any creation
// or callback uses it.
std::map<int, panel::PanelWindow*>& panels() {
    static std::map<int, panel::PanelWindow*> m;
    return m;
}

// Null when the current GLUT window is not a panel; every callback checks for this before touching
// a panel.
panel::PanelWindow* current_panel() {
    auto it = panels().find(glutGetWindow());
    return it == panels().end() ? nullptr : it->second;
}

Screen* screen(panel::PanelWindow* w) { return static_cast<Screen*>(w->user); }

ImU32 grey(int v, int a = 255) { return IM_COL32(v, v, v, a); }

void draw_label(ImDrawList* dl, int x, int y, const std::string& text, bool active) {
    dl->AddText(ImVec2(static_cast<float>(x), static_cast<float>(y + 5)), active ? grey(230) : grey(130),
                text.c_str());
}

ImVec2 v(int x, int y) { return ImVec2(static_cast<float>(x), static_cast<float>(y)); }

// With round set it draws a ring with a dot when on; otherwise a square with a smaller filled
// square when on.
void draw_box(ImDrawList* dl, int x, int y, bool on, bool round) {
    if (round) {
        dl->AddCircle(v(x + 10, y + 12), 6, grey(200));
        if (on) dl->AddCircleFilled(v(x + 10, y + 12), 3, grey(230));
        return;
    }
    dl->AddRect(v(x + 4, y + 6), v(x + 16, y + 18), grey(200));
    if (on) dl->AddRectFilled(v(x + 7, y + 9), v(x + 13, y + 15), grey(230));
}

// The clip rectangle keeps long text inside the field. While editing, a trailing underscore marks
// the end of the buffer.
void draw_field(ImDrawList* dl, const panel::Rect& f, const std::string& text, bool active, bool editing) {
    dl->AddRectFilled(v(f.x, f.y + 2), v(f.x + f.w, f.y + f.h - 2), editing ? grey(70) : grey(45));
    dl->AddRect(v(f.x, f.y + 2), v(f.x + f.w, f.y + f.h - 2), grey(110));
    std::string shown = editing ? text + "_" : text;
    dl->PushClipRect(v(f.x, f.y), v(f.x + f.w, f.y + f.h), true);
    draw_label(dl, f.x + 3, f.y, shown, active);
    dl->PopClipRect();
}

void draw_control(ImDrawList* dl, panel::PanelWindow* w, panel::Control* c) {
    using namespace panel;
    // Hidden controls and the main panel draw nothing; the main panel only has the window
    // background.
    if (!c->shown || c->type == MainPanel) return;
    bool active = c->active();
    const Rect& r = c->rect;
    bool editing = w->editing() == c;
    // While a control is being edited, its field shows the uncommitted edit buffer instead of the
    // stored value.
    std::string field = editing ? w->edit_buffer() : c->field_text();
    switch (c->type) {
    case StaticText:
        draw_label(dl, r.x, r.y, c->text, active);
        break;
    case Separator:
        dl->AddLine(v(r.x, r.y + kRow / 2), v(r.x + r.w, r.y + kRow / 2), grey(120));
        break;
    case Column:
        if (c->bar) dl->AddLine(v(r.x + kColumnGap / 2, r.y), v(r.x + kColumnGap / 2, r.y + r.h), grey(120));
        break;
    case Button:
        dl->AddRectFilled(v(r.x, r.y + 2), v(r.x + r.w, r.y + kRow - 2), grey(80));
        // The label is centred: a 100-pixel button with 40-pixel text starts the text 30 pixels
        // in.
        dl->AddText(v(r.x + (r.w - static_cast<int>(ImGui::CalcTextSize(c->label.c_str()).x)) / 2, r.y + 5),
                    active ? grey(240) : grey(130), c->label.c_str());
        break;
    case CheckBox:
        draw_box(dl, r.x, r.y, c->int_value != 0, false);
        draw_label(dl, r.x + kBoxWidth + 4, r.y, c->label, active);
        break;
    case RadioButton: {
        Control* g = c->parent;
        // The button's position among its parent's children is compared with the parent's value to
        // tell whether it is selected; the index stays 0 if the control is not found.
        int32_t index = 0;
        for (size_t k = 0; k < g->children.size(); ++k)
            if (g->children[k].get() == c) index = static_cast<int32_t>(k);
        draw_box(dl, r.x, r.y, g->int_value == index, true);
        draw_label(dl, r.x + kBoxWidth + 4, r.y, c->label, active);
        break;
    }
    case Spinner: {
        draw_label(dl, r.x, r.y, c->label, active);
        draw_field(dl, c->field(), field, active, editing);
        Rect m = c->minus_button(), p = c->plus_button();
        dl->AddRectFilled(v(m.x + 1, m.y + 2), v(m.x + m.w - 1, m.y + m.h - 2), grey(80));
        dl->AddRectFilled(v(p.x + 1, p.y + 2), v(p.x + p.w - 1, p.y + p.h - 2), grey(80));
        draw_label(dl, m.x + 7, m.y, "-", active);
        draw_label(dl, p.x + 6, p.y, "+", active);
        break;
    }
    case EditText:
    case ListBox:
        draw_label(dl, r.x, r.y, c->label, active);
        draw_field(dl, c->field(), field, active, editing);
        break;
    case Rotation:
    case Translation: {
        draw_label(dl, r.x, r.y, c->label, active);
        Rect p = c->pad();
        dl->AddRectFilled(v(p.x, p.y), v(p.x + p.w, p.y + p.h), grey(40));
        if (c->type == Rotation) {
            dl->AddCircle(v(p.x + p.w / 2, p.y + p.h / 2), p.w / 2.0f, grey(150), 48);
            // the rotated x, y and z axes, seen along -z
            const ImU32 colours[3] = {IM_COL32(220, 80, 80, 255), IM_COL32(80, 220, 80, 255),
                                      IM_COL32(90, 120, 240, 255)};
            // The x and y components at float_value[4a] and [4a+1] are drawn from the pad's
            // centre; y is subtracted because screen y grows downward.
            float cx = p.x + p.w / 2.0f, cy = p.y + p.h / 2.0f, s = p.w / 2.0f - 4;
            for (int a = 0; a < 3; ++a)
                dl->AddLine(ImVec2(cx, cy), ImVec2(cx + s * c->float_value[4 * a], cy - s * c->float_value[4 * a + 1]),
                            colours[a], 2.0f);
        } else {
            dl->AddLine(v(p.x + p.w / 2, p.y + 8), v(p.x + p.w / 2, p.y + p.h - 8), grey(120));
            dl->AddLine(v(p.x + 8, p.y + p.h / 2), v(p.x + p.w - 8, p.y + p.h / 2), grey(120));
            char buf[64];
            // A two-dimensional translation shows two numbers, any other kind shows only the
            // first.
            if (c->trans_kind == TransXY)
                std::snprintf(buf, sizeof buf, "%g %g", static_cast<double>(c->float_value[0]),
                              static_cast<double>(c->float_value[1]));
            else
                std::snprintf(buf, sizeof buf, "%g", static_cast<double>(c->float_value[0]));
            draw_label(dl, p.x + p.w + 6, p.y + p.h / 2 - 12, buf, active);
        }
        break;
    }
    case Panel:
    case Rollout: {
        // Rollouts always get a border and plain panels get one only when embossed; a rollout also
        // gets a header bar whose sign shows whether it is open.
        if (c->type == Rollout || c->panel_type == PanelEmbossed)
            dl->AddRect(v(r.x, r.y + 2), v(r.x + r.w, r.y + r.h), grey(110));
        if (c->type == Rollout) {
            dl->AddRectFilled(v(r.x + 1, r.y + 3), v(r.x + r.w - 1, r.y + kRow - 1), grey(70));
            draw_label(dl, r.x + 6, r.y, (c->open ? "- " : "+ ") + c->label, active);
        } else {
            draw_label(dl, r.x + 6, r.y, c->label, active);
        }
        break;
    }
    default:
        break;
    }
}

void draw_open_list(ImDrawList* dl, panel::Control* c) {
    for (size_t k = 0; k < c->items.size(); ++k) {
        panel::Rect r = c->item_rect(k);
        // The item whose key equals int_value is highlighted.
        bool current = c->items[k].first == c->int_value;
        dl->AddRectFilled(v(r.x, r.y), v(r.x + r.w, r.y + r.h), current ? grey(90) : grey(60));
        draw_label(dl, r.x + 3, r.y, c->items[k].second, true);
    }
}

long long interval_left(Screen* s);
void schedule_redraw(panel::PanelWindow* w, long long wait);

void display_callback() {
    panel::PanelWindow* w = current_panel();
    if (!w) return;
    Screen* s = screen(w);
    // Too soon after the last pass (a burst of changes, resizes, exposes):
    // one pass later stands for all of them.
    if (long long wait = interval_left(s); wait > 0) {
        // The remaining wait becomes the timer's delay, so the deferred pass lands just when the
        // interval has run out.
        schedule_redraw(w, wait);
        return;
    }
    ImGui::SetCurrentContext(s->context);
    ImGuiIO& io = ImGui::GetIO();
    // The display size follows the GLUT window on each pass, so a reshape takes effect on the next
    // draw.
    io.DisplaySize = ImVec2(static_cast<float>(glutGet(GLUT_WINDOW_WIDTH)), static_cast<float>(glutGet(GLUT_WINDOW_HEIGHT)));
    auto start = std::chrono::steady_clock::now();
    ImGui_ImplOpenGL2_NewFrame();
    ImGui::NewFrame();
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    dl->AddRectFilled(ImVec2(0, 0), io.DisplaySize, grey(30));
    w->for_each([&](panel::Control* c) { draw_control(dl, w, c); });
    // Open list boxes are drawn in a second sweep after all controls, so their dropped-down items
    // cover whatever lies below them.
    w->for_each([&](panel::Control* c) {
        if (c->type == panel::ListBox && c->open && c->shown) draw_open_list(dl, c);
    });
    ImGui::Render();
    glViewport(0, 0, static_cast<int>(io.DisplaySize.x), static_cast<int>(io.DisplaySize.y));
    glClearColor(0.12f, 0.12f, 0.12f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    glutSwapBuffers();
    // The pass is timed from before frame setup to after the buffer swap, so a slow swap also
    // stretches the next interval.
    s->drawn = std::chrono::steady_clock::now();
    s->pass = s->drawn - start;
}

void mouse_callback(int button, int state, int x, int y) {
    // The left button becomes 0 and any other button becomes 1.
    if (panel::PanelWindow* w = current_panel()) w->mouse(button == GLUT_LEFT_BUTTON ? 0 : 1, state == GLUT_DOWN, x, y);
}

void motion_callback(int x, int y) {
    if (panel::PanelWindow* w = current_panel()) w->motion(x, y);
}

void keyboard_callback(unsigned char key, int, int) {
    if (panel::PanelWindow* w = current_panel()) w->key(key);
}

// A resize only asks for a redraw; display_callback decides when it happens.
void reshape_callback(int, int) { glutPostRedisplay(); }

// The time left until the panel may be drawn again.
long long interval_left(Screen* s) {
    using std::chrono::milliseconds;
    long long since = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - s->drawn).count();
    // The interval is the larger of 17 ms and five times the last pass, so a 6 ms pass gives 30
    // ms. With 10 ms since the last pass, 20 ms remain; once past the interval the difference
    // turns negative and is clamped to 0.
    long long interval = std::max(kDisplayIntervalMs, kPassShare * std::chrono::duration_cast<milliseconds>(s->pass).count());
    return std::clamp(interval - since, 0LL, interval);
}

void post_redraw(int id) {
    auto it = panels().find(id);
    // The timer may fire after the panel's entry is gone; then nothing happens.
    if (it == panels().end()) return;
    Screen* s = screen(it->second);
    if (!s) return;
    // Cleared before posting, so a change arriving after this point schedules a new timer instead
    // of being absorbed.
    s->redraw_due = false;
    // glutPostRedisplay acts on the current window, so the panel's window is made current and the
    // previous one restored; a value of 0 means none was current.
    int keep = glutGetWindow();
    glutSetWindow(id);
    glutPostRedisplay();
    if (keep > 0 && keep != id) glutSetWindow(keep);
}

// One redraw `wait` ms from now; changes made before it runs join it.
void schedule_redraw(panel::PanelWindow* w, long long wait) {
    Screen* s = screen(w);
    // At most one timer is pending per panel; calls before it fires are covered by its single
    // redraw.
    if (s->redraw_due) return;
    s->redraw_due = true;
    // The timer gets the GLUT id rather than the pointer, so post_redraw can check that the panel
    // still exists.
    glutTimerFunc(static_cast<unsigned>(wait), post_redraw, w->glut_id);
}

// After a change: fit the window to its content at once (scripts and users
// click where the controls are), and draw again when the interval allows.
void redraw(panel::PanelWindow* w) {
    Screen* s = screen(w);
    // A panel without a Screen or a GLUT window has nothing to draw.
    if (!s || w->glut_id < 0) return;
    if (s->width != w->width() || s->height != w->height()) {
        int keep = glutGetWindow();
        // glutReshapeWindow acts on the current window, hence the switch and restore around it.
        glutSetWindow(w->glut_id);
        s->width = w->width();
        s->height = w->height();
        glutReshapeWindow(s->width, s->height);
        if (keep > 0 && keep != w->glut_id) glutSetWindow(keep);
    }
    schedule_redraw(w, interval_left(s));
}

}  // namespace

panel::PanelWindow* create_panel_window(const char* title) {
    // glutGetWindow is asked only once freeglut is running; 0 means there is no window to restore.
    int keep = glut_object().freeglut_started() ? glutGetWindow() : 0;
    auto* w = new panel::PanelWindow(title);
    // The initial size has to be set before the window is created. It is reset to 300 by 300
    // afterwards, so later windows do not inherit the panel's size.
    glutInitWindowSize(w->width(), w->height());
    int id = glut_object().create_plain_window(title);
    glutInitWindowSize(300, 300);
    if (id < 0) {
        // Without a GLUT window the panel is discarded and the caller gets null.
        delete w;
        return nullptr;
    }
    w->glut_id = id;
    auto* s = new Screen;
    s->width = w->width();
    s->height = w->height();
    s->context = ImGui::CreateContext();
    ImGui::SetCurrentContext(s->context);
    // A null ini file name stops Dear ImGui from reading or writing its settings file.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    // The OpenGL2 backend is set up while this panel's context is current.
    ImGui_ImplOpenGL2_Init();
    w->user = s;
    w->on_redraw = redraw;
    panels()[id] = w;
    // GLUT registers callbacks on the current window, so they are set before the previous window
    // is made current again.
    glutDisplayFunc(display_callback);
    glutMouseFunc(mouse_callback);
    glutMotionFunc(motion_callback);
    glutKeyboardFunc(keyboard_callback);
    glutReshapeFunc(reshape_callback);
    if (keep > 0) glutSetWindow(keep);
    return w;
}

void show_panel_window(panel::PanelWindow* w, bool show) {
    // Null panels and panels without a GLUT window are ignored.
    if (!w || w->glut_id < 0) return;
    int keep = glutGetWindow();
    glutSetWindow(w->glut_id);
    if (show)
        glutShowWindow();
    else
        glutHideWindow();
    // The caller's current window is restored, so its own GL work continues unaffected.
    if (keep > 0) glutSetWindow(keep);
}

void position_panel_window(panel::PanelWindow* w, int x, int y) {
    if (!w || w->glut_id < 0) return;
    int keep = glutGetWindow();
    glutSetWindow(w->glut_id);
    glutPositionWindow(x, y);
    if (keep > 0) glutSetWindow(keep);
}
