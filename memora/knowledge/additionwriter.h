// CAdditionWriter: the writer of a walk's additions to a knowledge base
// (walkwriter.h), each batch one committed group (CKnowledgeBase::AddGroup).
//
// A walk commits its additions in groups: a group is due once it holds
// CEngineOptions' nGroupAdditions additions or its first addition has
// waited groupTime. The walk also closes the open group at its end, on
// Cancel, on an error and on a signal that ends the run (Finish); nothing is
// reported as added before its group is committed, and a run killed outright
// loses at most the open group.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "memora/knowledge/engineoptions.h"
#include "memora/knowledge/filefingerprint.h"
#include "memora/knowledge/filereading.h"
#include "memora/knowledge/walkwriter.h"

class CKnowledgeBase;

// One file to add: its fingerprint (invalid for a file that could not be
// read) under the path it is reported under, with its reading: none, or
// one naming its record for a file taken as stored without reading it.
struct CAddition {
    std::string strPath;
    CFileFingerprint fp;
    CFileReading reading;
};

// A committed group, in the order of its additions.
struct CAddedGroup {
    std::vector<std::string> paths; // as reported
    std::vector<bool> added;        // AddGroup's answer for each
    std::size_t nAppended = 0;      // the records the group appended
};

using CAdditionWriter = CWalkWriter<CAddition, CAddedGroup>;

// Commits group into base at once, taking its additions apart. Throws
// CDbException when the engine fails: then none of the group is stored.
CAddedGroup CommitAdditions(CKnowledgeBase& base, std::vector<CAddition>& group);

// A writer of additions into base (not owned; it must outlive the writer),
// in groups as options give them, on a thread of its own with bOwnThread;
// then, for a server base, on up to nServerWriters connections at once,
// base's and others the writer opens on its address and closes with it.
std::unique_ptr<CAdditionWriter> MakeAdditionWriter(CKnowledgeBase& base,
                                                    const CEngineOptions& options, bool bOwnThread);
