// Panel windows on screen: each PanelWindow gets a GLUT window of its own
// and a Dear ImGui context that draws it. GL thread only.
#pragma once
#include "gl/panel.h"

// Makes a panel window with its GLUT window; null when freeglut cannot
// start (no display).
panel::PanelWindow* create_panel_window(const char* title);
void show_panel_window(panel::PanelWindow* w, bool show);
void position_panel_window(panel::PanelWindow* w, int x, int y);
