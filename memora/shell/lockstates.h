// CLockStates: whether Caps Lock, Num Lock and Scroll Lock are on, for the
// three indicator panes of the status bar.
//
// The display server knows: under X11 the keyboard extension (XKB) reports
// the indicators "Caps Lock", "Num Lock" and "Scroll Lock", on a local
// screen as on Xvfb, VNC or a remote display. Where there is no X11 display
// (offscreen, or a display server that does not answer), the kernel's
// keyboard LEDs under /sys/class/leds stand in; without those the states
// read as off. It reads, it never changes a state.
#pragma once

struct CLockStates {
    bool bCaps = false;
    bool bNum = false;
    bool bScroll = false;

    // The states now, from the display the application runs on, else from
    // the LEDs.
    static CLockStates Current();
    // The states an X11 display reports (pDisplay is its Display*); false
    // when the display has no keyboard extension or no such indicators.
    static bool FromX11(void* pDisplay, CLockStates& states);
    // The states the kernel's keyboard LEDs report.
    static CLockStates FromLeds();
};
