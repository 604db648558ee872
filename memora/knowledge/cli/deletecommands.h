// memora-cli's two deletions, the desktop program's "Delete files in left
// box" from a script:
//
//   memora-cli delete-known [--dry-run] [--trash] DB PATH...
//       deletes each file under PATH that DB knows through a record of
//       another file (the left box after a check);
//   memora-cli delete-copies [--dry-run] [--trash] DIR1 DIR2
//       deletes each file of DIR1 that has a copy in DIR2 (the left box
//       after a directory comparison).
//
// First the list is made (the check walk, or the comparison), then the
// files are taken from the last listed to the first, as the desktop takes
// its left box, each checked again just before it goes (CFileDeletion), so
// both programs keep the same files. Before a file goes, "deleted: PATH" is
// written and flushed to standard output; a write that fails stops the run
// there. A file kept is named on standard error with the reason ("kept
// (REASON): PATH"). --dry-run deletes nothing and writes "would delete:
// PATH<tab>copy of: PARTNER" or "<tab>known as: RECORD" instead; --trash
// moves the files to the freedesktop Trash instead of removing them.
// Exit codes: 0 every listed file went (would go), 1 some file was kept or
// a directory could not be read, 2 bad usage, no database, an engine
// failure or output that could not be written.
#pragma once

#include <string>

class CFileWalker;
class CKnowledgeBase;

// What the deletions take from the rest of memora-cli.
struct CCliTools {
    std::string (*escape)(const std::string& strName); // a name as every line shows it
    std::string (*absolutePath)(const char* pszPath);  // as additions store paths
    std::string (*treePattern)(const char* pszDir);    // the walk pattern of a tree
    void (*runWalk)(CFileWalker& walker, const std::string* pPattern); // with progress
    // Writes out standard output, remembering why the first failed write did.
    void (*flushOutput)();
    // Opens an existing knowledge base for the command; 0, or the exit code
    // after the reason has been said.
    int (*openExisting)(CKnowledgeBase& base, const char* pszAddress);
};

// What the command line asked of a deletion.
struct CDeleteRequest {
    bool bDryRun = false; // --dry-run: list what would go, delete nothing
    bool bTrash = false;  // --trash: to the freedesktop Trash, not removed
};

// The operands: DB and one PATH or more; the exit code.
int RunDeleteKnown(const CDeleteRequest& request, int nOperands, char** ppszOperands,
                   const CCliTools& tools);
// The exit code.
int RunDeleteCopies(const CDeleteRequest& request, const char* pszDir1, const char* pszDir2,
                    const CCliTools& tools);
