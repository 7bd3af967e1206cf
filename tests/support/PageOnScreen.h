// The real page inside a plug-in window, driven and read as a user does it: pointer and keys
// through the X server's test extension, and the page's controls found on a screenshot by the
// colours the page's style gives them.
//
// Include after ScreenAndProcesses.h (with JUCE_GUI_BASICS_INCLUDE_XHEADERS set to 1).
#pragma once

#include "ScreenAndProcesses.h"

#include <dlfcn.h>

#include <optional>
#include <utility>

namespace pagescreen
{
// The page's colours: outlines (--line), the white keys of the three zones, a pressed key, the
// fill of a button (--panel2).
const juce::Colour line (0xff2e3428);
const juce::Colour callWhite (0xfff0b592), voiceWhite (0xffd9d2bc), modifierWhite (0xffb9cc98);
const juce::Colour pressed (0xffe8642c);
const juce::Colour buttonFill (0xff1b1f18);

// ---- input ---------------------------------------------------------------------------------
struct XTest
{
    using Motion = int (*) (::Display*, int, int, int, unsigned long);
    using Button = int (*) (::Display*, unsigned int, int, unsigned long);
    using Key = int (*) (::Display*, unsigned int, int, unsigned long);

    static XTest& get()
    {
        static XTest t;
        return t;
    }

    bool available() const { return motion != nullptr && button != nullptr && key != nullptr; }

    Motion motion = nullptr;
    Button button = nullptr;
    Key key = nullptr;

private:
    XTest()
    {
        if (auto* lib = dlopen ("libXtst.so.6", RTLD_LAZY))
        {
            motion = (Motion) dlsym (lib, "XTestFakeMotionEvent");
            button = (Button) dlsym (lib, "XTestFakeButtonEvent");
            key = (Key) dlsym (lib, "XTestFakeKeyEvent");
        }
    }
};

inline ::Display* display() { return juce::XWindowSystem::getInstance()->getDisplay(); }
inline void flush() { juce::X11Symbols::getInstance()->xFlush (display()); }

inline void moveTo (juce::Point<int> p)
{
    XTest::get().motion (display(), -1, p.x, p.y, 0);
    flush();
}

// Button 1 is the left button; 4 and 5 turn the wheel up and down.
inline void press (juce::Point<int> p, unsigned int button = 1)
{
    moveTo (p);
    XTest::get().button (display(), button, 1, 0);
    flush();
}

inline void release (unsigned int button = 1)
{
    XTest::get().button (display(), button, 0, 0);
    flush();
}

inline void click (juce::Point<int> p, unsigned int button = 1)
{
    press (p, button);
    release (button);
}

// Types plain text: lower-case letters, digits, space; '\n' is Return and '\x1b' Escape.
inline void type (const char* text)
{
    auto* x = juce::X11Symbols::getInstance();
    for (const char* c = text; *c != 0; ++c)
    {
        const KeySym symbol = *c == '\n' ? 0xff0d : *c == '\x1b' ? 0xff1b : (KeySym) (unsigned char) *c;
        const auto code = x->xKeysymToKeycode (display(), symbol);
        XTest::get().key (display(), code, 1, 0);
        XTest::get().key (display(), code, 0, 0);
    }
    flush();
}

// ---- finding the page's controls -------------------------------------------------------------
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3) { return webtest::near (a, b, tolerance); }

// A run of `length` pixels of the colour going right (or down) from (x, y).
inline bool run (const juce::Image& s, int x, int y, juce::Colour c, int length, bool down = false)
{
    for (int i = 0; i < length; ++i)
        if (! near (s.getPixelAt (down ? x : x + i, down ? y + i : y), c))
            return false;
    return true;
}

// Rows of horizontal outlines (20 pixels or more of the line colour from x) in column x, from
// `top` down to `bottom`; a thicker outline counts once.
inline std::vector<int> outlinesInColumn (const juce::Image& s, int x, int top, int bottom)
{
    std::vector<int> rows;
    for (int y = top; y < bottom; ++y)
        if (run (s, x, y, line, 20) && (rows.empty() || rows.back() < y - 1))
            rows.push_back (y);
        else if (! rows.empty() && rows.back() == y - 1 && run (s, x, y, line, 20))
            rows.back() = y;
    return rows;
}

// Controls of the page at its standard layout, in screen pixels; `page` is where the web view
// shows on the screen.
struct Layout
{
    juce::Rectangle<int> page;

    // The user-preset name field at the foot of the beast list (a box outlined in the line colour,
    // below the list's separator).
    std::optional<juce::Point<int>> nameField (const juce::Image& s) const
    {
        const auto rows = outlinesInColumn (s, page.getX() + 30, page.getY(), page.getBottom());
        if (rows.size() < 3)
            return std::nullopt;
        const int bottom = rows[rows.size() - 1], top = rows[rows.size() - 2];
        return juce::Point<int> (page.getX() + 60, (top + bottom) / 2);
    }

    // The name field shows its focus by an outline in the page's accent colour.
    bool fieldHasFocus (const juce::Image& s, juce::Point<int> field) const
    {
        for (int dy = -25; dy <= 25; ++dy)
            if (near (s.getPixelAt (page.getX() + 30, field.y + dy), pressed, 10))
                return true;
        return false;
    }

    // The last preset of the list, just above the separator that heads the name field (the list
    // scrolled to its end).
    std::optional<juce::Point<int>> lastPreset (const juce::Image& s) const
    {
        const auto rows = outlinesInColumn (s, page.getX() + 30, page.getY(), page.getBottom());
        if (rows.size() < 3)
            return std::nullopt;
        return juce::Point<int> (page.getX() + 60, rows[rows.size() - 3] - 22 - 17);
    }

    // The round info button, last in the header: the first stretch of its fill met going left
    // along the header's middle row.
    std::optional<juce::Point<int>> infoButton (const juce::Image& s) const
    {
        const auto rows = outlinesInColumn (s, page.getRight() - 40, page.getY(), page.getY() + 200);
        if (rows.empty())
            return std::nullopt;
        const int y = (page.getY() + rows[0]) / 2;
        for (int x = page.getRight() - 1; x > page.getRight() - 120; --x)
            if (run (s, x - 10, y, buttonFill, 10))
                return juce::Point<int> (x - 17, y);
        return std::nullopt;
    }

    // "Export this beast", the first button of the info dialog. While a dialog is open its
    // backdrop shades the page (the header's corner turns almost black), so the first unshaded
    // outline on the middle row is the dialog's box; the button is the first box inside it.
    std::optional<juce::Point<int>> exportButton (const juce::Image& s) const
    {
        if (s.getPixelAt (page.getX() + 2, page.getY() + 2).getBrightness() > 0.06f)
            return std::nullopt;
        const int y = page.getCentreY();
        int left = -1;
        for (int x = page.getX(); x < page.getCentreX() && left < 0; ++x)
            if (run (s, x, y, line, 6, true))
                left = x;
        if (left < 0)
            return std::nullopt;
        const auto rows = outlinesInColumn (s, left + 60, page.getY(), page.getBottom());
        if (rows.size() < 3)
            return std::nullopt;
        return juce::Point<int> (left + 60, (rows[1] + rows[2]) / 2);
    }
};

// The on-screen keyboard: 28 white keys of equal width, the calls' first and the modifiers'
// last, in the footer at the foot of the page.
struct Keyboard
{
    int left = 0, right = 0, row = 0;

    static bool isWhite (int note)
    {
        const int n = note % 12;
        return n == 0 || n == 2 || n == 4 || n == 5 || n == 7 || n == 9 || n == 11;
    }

    // A point on the lower part of white key `note` (36 to 83), clear of its label and cap.
    juce::Point<int> whiteKey (int note) const
    {
        int index = 0;
        for (int n = 36; n < note; ++n)
            index += isWhite (n) ? 1 : 0;
        const double width = (right - left) / 28.0;
        return { left + (int) std::lround ((index + 0.25) * width), row };
    }

    // Pixels of the key's cap (the computer key's letter at its foot) that are not the key's own
    // colour: none when the caps are hidden.
    int capPixels (const juce::Image& s, int note, juce::Colour keyColour, int pageBottom) const
    {
        const auto p = whiteKey (note);
        const int centre = p.x + (int) std::lround ((right - left) / 28.0 * 0.25);
        int ink = 0;
        for (int y = pageBottom - 26; y < pageBottom - 14; ++y)
            for (int x = centre - 5; x <= centre + 5; ++x)
                ink += near (s.getPixelAt (x, y), keyColour, 10) ? 0 : 1;
        return ink;
    }

    bool isPressed (const juce::Image& s, int note) const
    {
        const auto p = whiteKey (note);
        return near (s.getPixelAt (p.x, p.y), pressed, 6);
    }
};

// Finds the keyboard on a row 30 pixels above the page's foot (below the black keys, above the
// caps): from the first call key's colour to the last modifier key's.
inline std::optional<Keyboard> keyboardOn (const juce::Image& s, juce::Rectangle<int> page)
{
    Keyboard k;
    k.row = page.getBottom() - 30;
    int first = -1, last = -1;
    for (int x = page.getX(); x < page.getRight() && first < 0; ++x)
        if (near (s.getPixelAt (x, k.row), callWhite, 6))
            first = x;
    for (int x = page.getRight() - 1; x > page.getX() && last < 0; --x)
        if (near (s.getPixelAt (x, k.row), modifierWhite, 6))
            last = x;
    if (first < 0 || last < first + 28 * 10)
        return std::nullopt;
    // Each white key has a one-pixel border on either side.
    k.left = first - 1;
    k.right = last + 2;
    return k;
}

// The largest stretch of the page's canvas colour on column x, as [top, bottom).
inline juce::Range<int> canvasRun (const juce::Image& s, int x, int top, int bottom, int skipRuns)
{
    const juce::Colour canvas (0xff080a07);
    int start = -1, seen = 0;
    for (int y = top; y <= bottom; ++y)
    {
        const bool in = y < bottom && near (s.getPixelAt (x, y), canvas, 2);
        if (in && start < 0)
            start = y;
        else if (! in && start >= 0)
        {
            if (y - start >= 100 && seen++ == skipRuns)
                return { start, y };
            start = -1;
        }
    }
    return {};
}

// The throat drawing: the second tall canvas of the beast's card (the sonogram is the first),
// found on a column just inside the card's left edge, where both show bare canvas.
inline std::optional<juce::Rectangle<int>> throatArea (const juce::Image& s, juce::Rectangle<int> page)
{
    const int x = page.getX() + 300;
    const auto rows = canvasRun (s, x, page.getY(), page.getBottom(), 1);
    if (rows.isEmpty())
        return std::nullopt;
    int right = x;
    while (right < page.getRight() && near (s.getPixelAt (right, rows.getStart() + 2), juce::Colour (0xff080a07), 2))
        ++right;
    return juce::Rectangle<int> (x, rows.getStart(), right - x, rows.getLength());
}

// How many pixels of `area` differ between two screenshots.
inline int changedPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int changed = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            changed += near (a.getPixelAt (x, y), b.getPixelAt (x, y), 4) ? 0 : 1;
    return changed;
}

// Clicks the name field until it shows its focus (the first click can be taken by the window
// around the page, before the web view has the keyboard), then types `text` into it.
inline bool typeIntoNameField (const Layout& layout, const char* text)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        std::optional<juce::Point<int>> field;
        webtest::pumpUntil ([&] { return (field = layout.nameField (webtest::captureScreen())).has_value(); }, 5000);
        if (! field.has_value())
            return false;
        click (*field);
        if (webtest::pumpUntil ([&] { return layout.fieldHasFocus (webtest::captureScreen(), *field); }, 1500))
        {
            type (text);
            return true;
        }
    }
    return false;
}

// Looks at the screen until `find` finds its control there (the page may still be painting).
template <typename Find>
std::optional<juce::Point<int>> waitToFind (Find find, int timeoutMs = 5000)
{
    std::optional<juce::Point<int>> found;
    webtest::pumpUntil ([&] {
        found = find (webtest::captureScreen());
        return found.has_value();
    }, timeoutMs);
    return found;
}

// Looks until `find` finds its control at the same place on two looks 200 ms apart: the page
// has finished scrolling or moving it (a busy machine paints a scroll late).
template <typename Find>
std::optional<juce::Point<int>> waitToSettle (Find find, int timeoutMs = 5000)
{
    std::optional<juce::Point<int>> last, found;
    auto lookAt = juce::Time::getMillisecondCounter();
    webtest::pumpUntil ([&] {
        if (juce::Time::getMillisecondCounter() < lookAt)
            return false;
        lookAt = juce::Time::getMillisecondCounter() + 200;
        last = std::exchange (found, find (webtest::captureScreen()));
        return found.has_value() && found == last;
    }, timeoutMs);
    return found.has_value() && found == last ? found : std::nullopt;
}

// ---- windows ---------------------------------------------------------------------------------
// The top-level windows (children of the root: the suite's display has no window manager) whose
// title is `name`.
inline std::vector<::Window> windowsNamed (const juce::String& name)
{
    using GetName = int (*) (::Display*, ::Window, XTextProperty*);
    static auto getName = (GetName) dlsym (dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL), "XGetWMName");
    auto* x = juce::X11Symbols::getInstance();
    std::vector<::Window> found;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (getName == nullptr || x->xQueryTree (display(), x->xRootWindow (display(), x->xDefaultScreen (display())), &root,
                                             &parent, &children, &count) == 0)
        return found;
    for (unsigned int i = 0; i < count; ++i)
    {
        XTextProperty title {};
        if (getName (display(), children[i], &title) != 0 && title.value != nullptr)
        {
            if (juce::String::fromUTF8 ((const char*) title.value, (int) title.nitems) == name)
                found.push_back (children[i]);
            x->xFree (title.value);
        }
    }
    if (children != nullptr)
        x->xFree (children);
    return found;
}

// Where a window is on the screen.
inline juce::Rectangle<int> boundsOf (::Window w)
{
    XWindowAttributes a {};
    juce::X11Symbols::getInstance()->xGetWindowAttributes (display(), w, &a);
    return { a.x, a.y, a.width, a.height };
}

// Asks a window to close, as a window manager's close button does.
inline void askToClose (::Window w)
{
    auto* x = juce::X11Symbols::getInstance();
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = x->xInternAtom (display(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) x->xInternAtom (display(), "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    x->xSendEvent (display(), w, False, NoEventMask, &event);
    flush();
}
} // namespace pagescreen
