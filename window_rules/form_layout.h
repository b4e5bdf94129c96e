#pragma once

// Where each control of the main window goes, the same in every window. The
// design's client area is the window's first and smallest; beyond it the
// list takes the width, the list and the tree the height, and the buttons
// keep their distance from the right edge.

namespace window_rules {

enum class FormControl { Label1, Button1, Edit1, ListBox1, DirectoryOutline1, Button2, ListNote };

// The design's client area at 96 DPI.
inline constexpr int kFormWidth = 610;
inline constexpr int kFormHeight = 274;

struct ControlPlace {
    int left, top, width, height;
    bool operator==(const ControlPlace&) const = default;
};

// In pixels, for a client area of that size at `dpi`; a client area smaller
// than the design's gets the design's places. With `noteShown`, the list
// gives the bottom of its place to ListNote, a line under its rows.
ControlPlace PlaceOf(FormControl control, int clientWidth, int clientHeight, int dpi = 96,
                     bool noteShown = false);

}  // namespace window_rules
