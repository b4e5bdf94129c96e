/*
 * Computes where a main window control goes, in pixels, from the client size and the DPI. PlaceOf
 * scales the design's rectangle, then adds the room beyond the scaled design to the left edge,
 * width or height, as the control's flags say.
 */
#include "window_rules/form_layout.h"

#include <algorithm>

namespace window_rules {

namespace {

// Rounded as Windows' MulDiv rounds, so that both windows agree at any DPI.
int Scaled(int pixels96, int dpi) { return (pixels96 * dpi + 48) / 96; }

// The note's line: the design's text and a margin.
constexpr int kNoteHeight = 18;

}  // namespace

ControlPlace PlaceOf(FormControl control, int clientWidth, int clientHeight, int dpi,
                     bool noteShown) {
    // The inner call leaves noteShown false, so it goes no deeper. At 96 DPI and design size the
    // list's height of 217 splits into 199 for the list and 18 for the note, whose top is 247.
    if (control == FormControl::ListNote || (control == FormControl::ListBox1 && noteShown)) {
        const ControlPlace list = PlaceOf(FormControl::ListBox1, clientWidth, clientHeight, dpi);
        const int note = Scaled(kNoteHeight, dpi);
        if (control == FormControl::ListBox1)
            return {list.left, list.top, list.width, list.height - note};
        return {list.left, list.top + list.height - note, list.width, note};
    }
    struct Design {
        ControlPlace place;
        bool movesRight, growsWide, growsTall;
    };
    const Design design = [control]() -> Design {
        switch (control) {
            case FormControl::Label1:
                return {{24, 8, 248, 12}, false, false, false};
            case FormControl::Button1:
                return {{392, 16, 97, 25}, true, false, false};
            case FormControl::Edit1:
                return {{16, 24, 361, 20}, false, true, false};
            case FormControl::ListBox1:
                return {{200, 48, 401, 217}, false, true, true};
            case FormControl::DirectoryOutline1:
                return {{16, 48, 177, 217}, false, false, true};
            // ListNote was answered above; it is listed only to complete the switch. Button2 takes
            // the place returned after it.
            case FormControl::Button2:
            case FormControl::ListNote:
                break;
        }
        return {{504, 16, 99, 25}, true, false, false};
    }();
    // At 144 DPI the design is 915 wide, so a client width of 1000 leaves 85 to share out. A
    // smaller window gives 0, never a negative width.
    const int wider = std::max(0, clientWidth - Scaled(kFormWidth, dpi));
    const int taller = std::max(0, clientHeight - Scaled(kFormHeight, dpi));
    const ControlPlace& at = design.place;
    return {Scaled(at.left, dpi) + (design.movesRight ? wider : 0), Scaled(at.top, dpi),
            Scaled(at.width, dpi) + (design.growsWide ? wider : 0),
            Scaled(at.height, dpi) + (design.growsTall ? taller : 0)};
}

}  // namespace window_rules
