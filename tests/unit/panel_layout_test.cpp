// The panel layer's model: where each control lands, and what clicks,
// typing and drags do to its value. No window is needed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gl/panel.h"

namespace {

using namespace panel;

// The 72 zeroed bytes are aligned to 8. ref hands out a LiveRef of any kind that points at the
// start of the same block, so refs of different kinds taken from one Storage alias each other.
struct Storage {
    alignas(8) unsigned char block[8 + 64] = {};
    LiveRef ref(LiveKind k) { return LiveRef{k, block}; }
};

// A plain function stands in for on_change, so it cannot capture, and the ids go to this
// file-level vector. SetUp empties it before each test.
std::vector<int32_t> changes;
void record_change(Control* c) { changes.push_back(c->id); }

struct PanelTest : ::testing::Test {
    PanelWindow w{"test"};
    void SetUp() override {
        changes.clear();
        w.on_change = record_change;
    }
    // A press and a release of button 0 at the same point count as one click.
    void click(int x, int y) {
        w.mouse(0, true, x, y);
        w.mouse(0, false, x, y);
    }
};

// One column starts at x 8 and is 200 wide. Each row is 24 high, and the separator takes one row
// (32 to 56). The three radio buttons take 72, and the rotation and translation pads take 120
// each.
TEST_F(PanelTest, EveryControlKindTakesItsRowsInOneColumn) {
    Storage s;
    std::vector<std::pair<Control*, Rect>> cases;
    auto row = [](int y, int h = kRow) { return Rect{8, y, 200, h}; };
    cases.push_back({w.add_static_text(nullptr, "text"), row(8)});
    w.add_separator(nullptr);
    cases.push_back({w.add_button(nullptr, "button", 0), row(56)});
    cases.push_back({w.add_checkbox(nullptr, "check", s.ref(LiveKind::Bool), 1), row(80)});
    cases.push_back({w.add_spinner(nullptr, "spin", IntData, s.ref(LiveKind::Int), 2), row(104)});
    cases.push_back({w.add_edittext(nullptr, "edit", FloatData, s.ref(LiveKind::Real), 3), row(128)});
    cases.push_back({w.add_listbox(nullptr, "list", s.ref(LiveKind::Int), 4), row(152)});
    Control* radio = w.add_radiogroup(nullptr, s.ref(LiveKind::Int), 5);
    w.add_radiobutton(radio, "a");
    w.add_radiobutton(radio, "b");
    w.add_radiobutton(radio, "c");
    cases.push_back({radio, row(176, 72)});
    cases.push_back({w.add_rotation(nullptr, "rot", s.ref(LiveKind::Transform), 6), row(248, 120)});
    cases.push_back({w.add_translation(nullptr, "tr", TransXY, s.ref(LiveKind::TransXY), 7), row(368, 120)});
    for (auto& [c, r] : cases) {
        SCOPED_TRACE(c->label);
        EXPECT_EQ(c->rect.x, r.x);
        EXPECT_EQ(c->rect.y, r.y);
        EXPECT_EQ(c->rect.w, r.w);
        EXPECT_EQ(c->rect.h, r.h);
    }
    // parts of a row
    Control* spin = cases[3].first;
    // The field runs from 88 to 168, the minus button from 168 to 188 and the plus button from 188
    // to 208, the column's right edge.
    EXPECT_EQ(spin->field().x, 88);
    EXPECT_EQ(spin->field().w, 80);
    EXPECT_EQ(spin->minus_button().x, 168);
    EXPECT_EQ(spin->plus_button().x, 188);
    EXPECT_EQ(cases[4].first->field().w, 120);  // no buttons on an edit field
    // 176 + 2·24.
    EXPECT_EQ(radio->children[2]->rect.y, 224);
    // cases[7] is the rotation row at y 248, so its pad starts one row lower.
    EXPECT_EQ(cases[7].first->pad().y, 272);
    EXPECT_EQ(cases[7].first->pad().w, 96);
    // 8 + 200 + 8 across, and down to 368 + 120 = 488, plus an 8 margin.
    EXPECT_EQ(w.width(), 216);
    EXPECT_EQ(w.height(), 488 + 8);
}

TEST_F(PanelTest, ColumnsPanelsAndWidths) {
    Control* t = w.add_static_text(nullptr, "left");
    Control* p = w.add_panel(nullptr, "box", PanelEmbossed);
    Control* inner = w.add_button(p, "in", 0);
    Control* nested = w.add_panel(p, "nested", PanelNone);
    Control* deep = w.add_button(nested, "deep", 1);
    w.add_column(nullptr, true);
    Control* right = w.add_button(nullptr, "right", 2);
    w.add_column(p, false);
    Control* inner_right = w.add_button(p, "inner right", 3);

    struct Case {
        Control* c;
        Rect r;
    } cases[] = {
        // the panel holds two columns: 216 (the nested panel) + 8 + 200, plus 8 each side
        {t, {8, 8, 440, 24}},
        {p, {8, 32, 440, 96}},
        {inner, {16, 56, 216, 24}},
        {nested, {16, 80, 216, 48}},
        {deep, {24, 104, 200, 24}},
        {inner_right, {240, 56, 200, 24}},
        {right, {456, 8, 200, 24}},
    };
    // The panel starts at 32 and its header takes one row, so its first child sits at 56. The
    // nested panel's 48 is its own header plus one button.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.c->label);
        EXPECT_EQ(k.c->rect.x, k.r.x);
        EXPECT_EQ(k.c->rect.y, k.r.y);
        EXPECT_EQ(k.c->rect.w, k.r.w);
        EXPECT_EQ(k.c->rect.h, k.r.h);
    }
    // set_w widens its column and moves the next one
    w.set_w(t, 500);
    EXPECT_EQ(t->rect.w, 500);
    EXPECT_EQ(right->rect.x, 8 + 500 + 8);
    EXPECT_EQ(w.width(), 8 + 500 + 8 + 200 + 8);
    w.set_w(t, 10);  // never narrower than 200 or the widest panel
    // The clamp brings the first column back to the panel's 440, so the right column returns to 8
    // + 440 + 8.
    EXPECT_EQ(right->rect.x, 456);
}

// A closed rollout takes only its header row, so the button below sits at 32. Opening it places
// its child there and pushes the button below to 56.
TEST_F(PanelTest, RolloutOpensOnItsHeaderAndHidesItsChildrenWhenClosed) {
    Control* r = w.add_rollout(nullptr, "more", false);
    Control* in = w.add_button(r, "in", 0);
    Control* below = w.add_button(nullptr, "below", 1);
    EXPECT_FALSE(in->shown);
    EXPECT_EQ(below->rect.y, 32);
    click(100, 20);
    EXPECT_TRUE(r->open);
    EXPECT_TRUE(in->shown);
    EXPECT_EQ(in->rect.y, 32);
    EXPECT_EQ(below->rect.y, 56);
    click(100, 44);
    // The header clicks add nothing to changes; only the button inside reports, with id 0.
    EXPECT_EQ(changes, std::vector<int32_t>{0});
    click(100, 20);
    EXPECT_FALSE(r->open);
    click(100, 44);  // now the button below the closed rollout
    EXPECT_EQ(changes, (std::vector<int32_t>{0, 1}));
}

// x 198 hits the plus button and x 178 the minus button, both on the first row at y 20.
TEST_F(PanelTest, SpinnerStepsAndLimits) {
    Storage s;
    Control* c = w.add_spinner(nullptr, "n", IntData, s.ref(LiveKind::Int), 9);
    struct Step {
        const char* what;
        int x;
        int32_t want;
    };
    w.set_int_limits(c, 0, 10);
    w.set_speed(c, 0.4f);  // an int spinner still moves by at least 1
    Step steps[] = {{"plus", 198, 1}, {"plus", 198, 2}, {"minus", 178, 1}, {"minus", 178, 0}, {"minus at 0", 178, 0}};
    for (const Step& k : steps) {
        SCOPED_TRACE(k.what);
        click(k.x, 20);
        EXPECT_EQ(c->int_value, k.want);
        EXPECT_EQ(s.ref(LiveKind::Int).get_int(), k.want);
    }
    // Every click reports a change, including the minus click held at the limit 0.
    EXPECT_EQ(changes.size(), 5u);
    w.set_speed(c, 3);
    for (int i = 0; i < 5; ++i) click(198, 20);
    // At speed 3, five steps from 0 would reach 15, so the upper limit 10 holds it.
    EXPECT_EQ(c->int_value, 10);

    Storage f;
    Control* r = w.add_spinner(nullptr, "r", FloatData, f.ref(LiveKind::Real), 10);
    w.set_speed(r, 0.25f);
    // The float spinner is the second row, so y 44. Two steps of 0.25 give 0.5.
    click(198, 44);
    click(198, 44);
    EXPECT_EQ(r->float_value[0], 0.5f);
    w.set_float_limits(r, -1.0f, 0.3f);  // the value is clamped at once
    float v;
    f.ref(LiveKind::Real).get_floats(&v, 1);
    EXPECT_EQ(v, 0.3f);
}

TEST_F(PanelTest, IntSpinnerStepsAndTypedValuesHoldAtTheEndsOfTheIntRange) {
    Storage s;
    LiveRef live = s.ref(LiveKind::Int);
    Control* c = w.add_spinner(nullptr, "n", IntData, live, 9);
    struct Case {
        const char* what;
        int32_t start;
        float speed;
        int x;  // 198 "+", 178 "-"
        int32_t want;
    };
    const Case cases[] = {
        {"plus at the top", INT32_MAX, 1, 198, INT32_MAX},
        {"plus below the top", INT32_MAX - 1, 1, 198, INT32_MAX},
        {"big step past the top", 5, 3e9f, 198, INT32_MAX},
        {"minus at the bottom", INT32_MIN, 1, 178, INT32_MIN},
        {"big step past the bottom", -5, 2147483647.0f, 178, INT32_MIN},
        {"a big step that fits", -5, 2147483647.0f, 198, INT32_MAX - 5},
        {"a speed that is no number", 7, std::nanf(""), 198, 8},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The value is written to the storage and pulled into the control with sync_live before
        // each click, so every case starts from its own value.
        live.set_int(k.start);
        w.sync_live();
        w.set_speed(c, k.speed);
        click(k.x, 20);
        // The NaN case shows a NaN speed falling back to a step of 1: 7 becomes 8.
        EXPECT_EQ(c->int_value, k.want);
        EXPECT_EQ(live.get_int(), k.want);
    }
    // Limits at the ends of the range hold the value as given.
    w.set_speed(c, 1);
    w.set_int_limits(c, INT32_MIN, INT32_MAX);
    live.set_int(INT32_MAX);
    w.sync_live();
    click(198, 20);
    EXPECT_EQ(live.get_int(), INT32_MAX);
    // Typed numbers beyond the range are held at its ends.
    const std::pair<const char*, int32_t> typed[] = {
        {"99999999999", INT32_MAX}, {"-99999999999", INT32_MIN}, {"2147483647", INT32_MAX}, {"-12", -12}};
    for (const auto& [text, want] : typed) {
        SCOPED_TRACE(text);
        // x 150 lies in the field, which starts editing. Twenty backspaces (key 8) clear the shown
        // value, and Return commits.
        click(150, 20);
        ASSERT_EQ(w.editing(), c);
        for (size_t i = 0; i < 20; ++i) w.key(8);
        for (const char* p = text; *p; ++p) w.key(static_cast<unsigned char>(*p));
        w.key('\r');
        EXPECT_EQ(live.get_int(), want);
    }
}

// The int field is on the first row and the text field on the second. The text field's LiveRef is
// empty, so its text is kept only in the control.
TEST_F(PanelTest, EditFieldsCommitOnReturnOrLeavingAndHold300Characters) {
    Storage s;
    Control* n = w.add_edittext(nullptr, "n", IntData, s.ref(LiveKind::Int), 0);
    Control* t = w.add_edittext(nullptr, "t", TextData, LiveRef{}, 1);
    click(150, 20);
    ASSERT_EQ(w.editing(), n);
    w.key(8);  // the 0
    for (char ch : std::string("42")) w.key(static_cast<unsigned char>(ch));
    EXPECT_EQ(s.ref(LiveKind::Int).get_int(), 0);  // nothing before the commit
    w.key('\r');
    EXPECT_EQ(s.ref(LiveKind::Int).get_int(), 42);
    click(150, 44);
    for (int i = 0; i < 350; ++i) w.key('x');
    // Typing stops adding characters at kTextArea, though 350 are sent.
    EXPECT_EQ(w.edit_buffer().size(), kTextArea);
    // Leaving commits the text field first (id 1) and then begins editing the int field, so each
    // field reported once.
    click(150, 20);  // leaving the field commits it, and starts the other
    EXPECT_EQ(t->text.size(), kTextArea);
    EXPECT_EQ(w.editing(), n);
    EXPECT_EQ(changes, (std::vector<int32_t>{0, 1}));
}

// Adding the first item makes it current. Later items do not change the value.
TEST_F(PanelTest, ListBoxShowsItsItemsBelowAndChoosesOne) {
    Storage s;
    Control* l = w.add_listbox(nullptr, "l", s.ref(LiveKind::Int), 0);
    w.add_item(l, 7, "seven");
    w.add_item(l, 0, "zero");
    w.add_item(l, 5, "five");
    EXPECT_EQ(l->int_value, 7);  // the first item is current
    EXPECT_EQ(w.height(), 8 + 24 + 8);
    click(150, 20);
    EXPECT_TRUE(l->open);
    // The open list draws its three items in rows below the header, and the window grows to hold
    // them.
    EXPECT_EQ(w.height(), 8 + 4 * 24 + 8);  // room for the open list
    // The items start at y 32, so y 85 falls in the third row, from 80 to 104, which is "five".
    click(150, 8 + 3 * 24 + 5);
    EXPECT_FALSE(l->open);
    EXPECT_EQ(s.ref(LiveKind::Int).get_int(), 5);
    click(150, 20);
    click(20, 200);  // outside: closes without choosing
    EXPECT_FALSE(l->open);
    // Only the choice of "five" reported; opening and the outside click did not.
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(PanelTest, DragsOnThePads) {
    Storage s, r;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    r.ref(LiveKind::Transform).set_floats(identity, 16);
    Control* t = w.add_translation(nullptr, "t", TransXY, s.ref(LiveKind::TransXY), 0);
    Control* rot = w.add_rotation(nullptr, "r", r.ref(LiveKind::Transform), 1);
    w.set_speed(t, 0.5f);
    // right and up are positive
    w.mouse(0, true, 50, 80);
    w.motion(60, 80);
    w.motion(60, 70);
    w.mouse(0, false, 60, 70);
    float xy[2];
    s.ref(LiveKind::TransXY).get_floats(xy, 2);
    EXPECT_EQ(xy[0], 5.0f);
    EXPECT_EQ(xy[1], 5.0f);
    w.motion(100, 100);  // no drag after the release
    s.ref(LiveKind::TransXY).get_floats(xy, 2);
    EXPECT_EQ(xy[0], 5.0f);
    // arcball: dragging right from the centre turns +z towards +x
    Rect pad = rot->pad();
    // The arcball is pressed at the exact centre of its pad.
    int cx = pad.x + pad.w / 2, cy = pad.y + pad.h / 2;
    w.mouse(0, true, cx, cy);
    w.motion(cx + 24, cy);
    w.mouse(0, false, cx + 24, cy);
    float m[16];
    r.ref(LiveKind::Transform).get_floats(m, 16);
    // The values 0.5 and 0.8660254 are the sine and cosine of 30°, so a 24-pixel drag right turns
    // +z that far towards +x, with no tilt into y.
    EXPECT_NEAR(m[8], 0.5f, 1e-5);    // column 2 (the image of +z): x
    EXPECT_NEAR(m[10], 0.8660254f, 1e-5);
    EXPECT_NEAR(m[1], 0.0f, 1e-6);
    // Two reports come from the translation drag and one from the arcball.
    EXPECT_EQ(changes, (std::vector<int32_t>{0, 0, 1}));
}

TEST_F(PanelTest, DisabledControlsPanelsAndWindowsIgnoreInput) {
    Control* p = w.add_panel(nullptr, "p", PanelEmbossed);
    Control* b = w.add_button(p, "b", 0);
    Control* c = w.add_checkbox(nullptr, "c", LiveRef{}, 1);
    struct Case {
        const char* what;
        Control* off;
        bool window;
        size_t changes;
    } cases[] = {{"button", b, true, 1}, {"its panel", p, true, 1}, {"window", nullptr, false, 0}, {"all on", nullptr, true, 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        changes.clear();
        if (k.off) w.set_enabled(k.off, false);
        w.enabled = k.window;
        click(100, 44);
        click(100, c->rect.y + 5);
        EXPECT_EQ(changes.size(), k.changes);
        // The control is enabled again so the next case starts with everything on.
        if (k.off) w.set_enabled(k.off, true);
    }
}

TEST_F(PanelTest, SyncLiveReadsTheStorageBackIntoTheControls) {
    Storage s;
    Control* c = w.add_checkbox(nullptr, "c", s.ref(LiveKind::Bool), 0);
    s.ref(LiveKind::Bool).set_int(1);
    // A write to the storage does not reach the control until sync_live.
    EXPECT_EQ(c->int_value, 0);
    w.sync_live();
    EXPECT_EQ(c->int_value, 1);
    // The click toggles from the synced 1 to 0 and writes the result back to the storage.
    click(100, 20);
    EXPECT_EQ(s.ref(LiveKind::Bool).get_int(), 0);
}

}  // namespace
