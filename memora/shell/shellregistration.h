// Registration of the document type with the desktop: a freedesktop desktop
// entry for the program and a shared-mime-info type for the documents, under
// the user's data folder ($XDG_DATA_HOME, default ~/.local/share).
//
// The type itself and the program as its open handler are always written;
// the extension is tied to the type only while no other type claims it.
// An installed program needs none of this: its installation put the entry,
// the type and the icons into the system's data folders.
#pragma once

#include <QString>

struct CShellTypeInfo {
    QString strTypeId;      // "Memora.Document"
    QString strDescription; // "Memora Document"
    QString strExtension;   // ".mdb"
    QString strProgram;     // absolute path of the program
};

class CShellRegistration {
public:
    // The MIME type name under which the type is registered.
    static QString MimeTypeName(const CShellTypeInfo& info);
    // Writes the desktop entry and the MIME package (only files whose text
    // changes are rewritten). False when a file could not be written.
    static bool Register(const CShellTypeInfo& info);
    // The desktop entry that an installation put into the data folder that
    // belongs to the program's folder (bin/../share); empty when there is
    // none, as for a program run from its build folder.
    static QString InstalledDesktopEntry(const QString& strProgram);
    // True when the extension (".mdb") names no type yet, or names ours.
    static bool ExtensionIsFree(const CShellTypeInfo& info);
    // The texts Register writes, for the given decision on the extension.
    static QString DesktopEntryText(const CShellTypeInfo& info);
    static QString MimePackageText(const CShellTypeInfo& info, bool bWithGlob);
};
