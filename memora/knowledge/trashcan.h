// The freedesktop.org Trash, as file managers keep it: a file goes to the
// home trash ($XDG_DATA_HOME/Trash, by default ~/.local/share/Trash) when
// it lies on the same file system, else to the trash of its own volume
// ($topdir/.Trash/$UID when an administrator made a sticky .Trash there,
// otherwise $topdir/.Trash-$UID, made on first use). Each trashed file
// gets an info file (info/NAME.trashinfo with its original path and the
// date) written before the file itself is renamed into files/NAME, so a
// file manager can restore it. A file is never copied across file systems:
// where no trash can take it by a rename, it stays where it is.
#pragma once

#include <string>

// Moves the entry strName of the open folder hDir, whose absolute path is
// strPath, into the Trash. False, with errno set, when it stays: no trash
// on its file system can be had, or the rename failed.
bool MoveToTrash(int hDir, const std::string& strName, const std::string& strPath);
