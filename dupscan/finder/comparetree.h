// The compare pass: the walker that looks up every file of the second
// expression in the file table of a LoadTree.
//
// For each file it asks the LoadTree for the first matching record. Unless
// that record is the file itself (the same device and inode, or the same
// path where a file cannot be found), it prints
//   equal: <recorded path> <path of this file>
// and, under /Kill1 or /Kill2, deletes the recorded file or this one,
// printing "<path> killed." or the system's message for the path. A file
// whose partner is the same file is never reported, so never deleted; and
// just before a deletion the pair is looked at again through the open
// files (dos::twofiles): a file that may be its partner seen through
// another mount (an overlay, FUSE or network view) is not deleted, and
// standard error says why, as "<path>: not deleted, ...".
//
// Every callback polls the keyboard; ESC stops the walk, and the lines
// printed so far stand.
#pragma once

#include "dupscan/dirtree/dirtree.h"

class LoadTree;

class CompareTree : public dirtree {
public:
    explicit CompareTree(LoadTree* loadtree); // searches loadtree's table
    ~CompareTree() override;

    int searchtree(const char* root) override;
    int found(const char* fullname) override;
    int entering(const char* path) override;

private:
    void kill(const char* path, const char* partner); // deletes path, the partner's pair
    bool recorded(const dos::ffblk& f) const;         // the load pass would take f into its table

    LoadTree* loadtree; // the table's owner; not owned
    int32_t files = 0;  // entries of this walk that the load pass would have recorded
};
