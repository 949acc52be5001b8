#pragma once
// Icons of the console: the desktop's icon theme first, the console's own drawings otherwise.

#include <QIcon>

// The theme icon `name` (freedesktop naming, e.g. "edit-delete"); falls back to the bundled
// drawing of the same name.
QIcon theme_icon(const char* name);

// The application icon (window and task bar).
QIcon app_icon();

// The console's look: the desktop's own style where its platform theme brings one, Fusion
// otherwise (never the bare "Windows" style), and dialog buttons without icons.
void apply_desktop_style();
