// The check made again just before a listed file is deleted. A list shown
// to a person may be minutes old when they act on it: the partner of an
// identical pair may be gone or changed, or be the listed file itself seen
// through another name, and a file may be "known" only through the record
// made from it. Deleting on such a list would delete the only copy.
//
// Two questions, one per kind of list:
// - CheckPairBeforeDelete: a comparison said the file equals partner. It
//   may go only while the partner still exists as a regular file, is not the
//   same file (device and inode) and still equals it byte for byte.
// - CheckKnownBeforeDelete: a check said the knowledge holds the file's
//   content. It may go only while the content still matches a record whose
//   stored name is not the file itself, nor a file this very deletion has
//   already removed (a file and its copy, both listed, are each known
//   through the other: the second must stay).
// Neither deletes anything; the caller does, for EDeleteCheck::Deletable.
#pragma once

#include <set>
#include <string>

class CKnowledgeBase;

enum class EDeleteCheck {
    Deletable,               // what the list claimed still holds
    PartnerGone,             // the identical file no longer exists
    PartnerSameFile,         // the identical file is this very file
    PartnerDiffers,          // the identical file no longer has the same bytes
    NotKnown,                // the content matches no record any more
    KnownOnlyAsItself,       // the only records of the content name this very file
    KnownOnlyThroughRemoved, // the other records name files deleted just now
};

EDeleteCheck CheckPairBeforeDelete(const std::string& path, const std::string& partner);
// removed: the files this deletion has removed so far, as listed.
EDeleteCheck CheckKnownBeforeDelete(CKnowledgeBase& base, const std::string& path,
                                    const std::set<std::string>& removed = {});
