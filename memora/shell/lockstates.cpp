// CLockStates: XKB named indicators through Xlib, the kernel's LEDs else.
// Xlib's macros stay inside this file.
#include "memora/shell/lockstates.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <iterator>

#include <X11/XKBlib.h>

namespace {

// Both tables and the fields in StateOf share one index, so their order must stay Caps, Num,
// Scroll.
const char* const kIndicatorNames[] = {"Caps Lock", "Num Lock", "Scroll Lock"};
const char* const kLedSuffixes[] = {"capslock", "numlock", "scrolllock"};

bool* StateOf(CLockStates& states, size_t i) {
    bool* const fields[] = {&states.bCaps, &states.bNum, &states.bScroll};
    return fields[i];
}

// The lock state the kernel's keyboard LEDs report; false when none tells.
bool LedIsOn(const char* pszSuffix) {
    const QDir leds(QStringLiteral("/sys/class/leds"));
    const QStringList names = leds.entryList({QStringLiteral("*::") + QLatin1String(pszSuffix)},
                                             QDir::Dirs | QDir::System);
    for (const QString& name : names) {
        QFile brightness(leds.filePath(name) + QStringLiteral("/brightness"));
        // One lit LED among several keyboards is enough. A file that can't be opened or holds no
        // number counts as off.
        if (brightness.open(QIODevice::ReadOnly) && brightness.readAll().trimmed().toInt() > 0)
            return true;
    }
    return false;
}

Display* ApplicationDisplay() {
    // nativeInterface gives null when the application does not run on X11, which sends Current to
    // the LEDs.
    auto* pX11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return pX11 ? pX11->display() : nullptr;
}

} // namespace

CLockStates CLockStates::Current() {
    CLockStates states;
    if (Display* pDisplay = ApplicationDisplay(); pDisplay && FromX11(pDisplay, states))
        return states;
    return FromLeds();
}

bool CLockStates::FromX11(void* pDisplay, CLockStates& states) {
    auto* pX = static_cast<Display*>(pDisplay);
    // The version numbers go in as the ones compiled against and come back as the server's.
    int nOpcode, nEvent, nError, nMajor = XkbMajorVersion, nMinor = XkbMinorVersion;
    if (!XkbQueryExtension(pX, &nOpcode, &nEvent, &nError, &nMajor, &nMinor))
        return false;
    bool bAny = false;
    for (size_t i = 0; i < std::size(kIndicatorNames); ++i) {
        // True asks for an existing atom only, so a name the server does not know gives None and
        // is skipped.
        const Atom name = XInternAtom(pX, kIndicatorNames[i], True);
        int nIndex = 0;
        Bool bOn = False;
        if (name != None && XkbGetNamedIndicator(pX, name, &nIndex, &bOn, nullptr, nullptr)) {
            *StateOf(states, i) = bOn;
            // One known indicator makes the reading count; the others keep the value the caller
            // passed in.
            bAny = true;
        }
    }
    return bAny;
}

CLockStates CLockStates::FromLeds() {
    CLockStates states;
    for (size_t i = 0; i < std::size(kLedSuffixes); ++i)
        *StateOf(states, i) = LedIsOn(kLedSuffixes[i]);
    return states;
}
