#pragma once
// What the X server shows, asked over a connection of the test's own (Xlib's
// macros stay out of the test files).

// Top-level windows mapped with override-redirect, as popup menus are; -1
// when the display cannot be opened.
int override_redirect_windows();
