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
// just before a deletion the pair is looked at again. A pair found by
// content is deleted from only while both paths still name the very files
// that were read, unchanged (dos::recheck); any pair keeps both files when
// one may be the other seen through another mount (an overlay, FUSE or
// network view), or when the partner is no file any more. Standard error
// then says why, as "<path>: not deleted, ...".
//
// Each deletion's line is written out before the next deletion; once the
// output fails, the walk stops. Every callback polls the keyboard; ESC
// stops the walk, and the lines printed so far stand.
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
    // Deletes path, of the pair with partner (f and fpartner: the streams a
    // content comparison read them through, else null); false when the
    // output failed and the run is to stop.
    bool kill(const char* path, const char* partner, const dos::stream* f,
              const dos::stream* fpartner);
    bool recorded(const dos::ffblk& f) const; // the load pass would take f into its table

    LoadTree* loadtree; // the table's owner; not owned
    int32_t files = 0;  // entries of this walk that the load pass would have recorded
};
