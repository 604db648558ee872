// Tests of the checks made just before a listed file is deleted.
#include "memora/knowledge/deletecheck.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "memora/knowledge/knowledgebase.h"
#include "memora/knowledge/scratchdir_test.h"

TEST(DeleteCheck, PairHoldsWhileThePartnerIsAnotherFileWithTheSameBytes) {
    struct Case {
        const char* name;
        std::function<std::string(const CScratchDir&, const std::string& left)> partner;
        EDeleteCheck expected;
    } cases[] = {
        {"an equal copy",
         [](const CScratchDir& d, const std::string&) { return d.File("q/a", "same bytes"); },
         EDeleteCheck::Deletable},
        {"partner deleted",
         [](const CScratchDir& d, const std::string&) {
             std::string p = d.File("q/a", "same bytes");
             ::unlink(p.c_str());
             return p;
         },
         EDeleteCheck::PartnerGone},
        {"partner now a directory",
         [](const CScratchDir& d, const std::string&) {
             d.File("q/a/inside", "same bytes");
             return d.Path("q/a");
         },
         EDeleteCheck::PartnerGone},
        {"the file through another spelling",
         [](const CScratchDir& d, const std::string&) { return d.Path("p/./a"); },
         EDeleteCheck::PartnerSameFile},
        {"a hard link to the file",
         [](const CScratchDir& d, const std::string& left) {
             std::string p = d.Path("p/link");
             EXPECT_EQ(::link(left.c_str(), p.c_str()), 0);
             return p;
         },
         EDeleteCheck::PartnerSameFile},
        {"a byte changed",
         [](const CScratchDir& d, const std::string&) { return d.File("q/a", "same bYtes"); },
         EDeleteCheck::PartnerDiffers},
        {"partner grew",
         [](const CScratchDir& d, const std::string&) {
             return d.File("q/a", "same bytes, and more");
         },
         EDeleteCheck::PartnerDiffers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScratchDir dir;
        const std::string left = dir.File("p/a", "same bytes");
        EXPECT_EQ(CheckPairBeforeDelete(left, c.partner(dir, left)), c.expected);
    }
}

TEST(DeleteCheck, KnownHoldsWhileARecordOfAnotherFileMatches) {
    struct Case {
        const char* name;
        std::vector<std::string> stored; // relative paths added, in order
        bool bChangeAfter;               // the file changes after the check
        bool bRemoveStored;              // the stored copies are deleted afterwards
        EDeleteCheck expected;
        bool bRemovedNow = false; // ... by this very deletion
    } cases[] = {
        {"a copy elsewhere", {"store/x"}, false, false, EDeleteCheck::Deletable},
        {"the copy since deleted", {"store/x"}, false, true, EDeleteCheck::Deletable},
        {"only its own record", {"p/x"}, false, false, EDeleteCheck::KnownOnlyAsItself},
        {"its own record under another spelling",
         {"p/./x"},
         false,
         false,
         EDeleteCheck::KnownOnlyAsItself},
        {"its own record and a copy", {"p/x", "store/x"}, false, false, EDeleteCheck::Deletable},
        {"the copy deleted just now",
         {"store/x"},
         false,
         true,
         EDeleteCheck::KnownOnlyThroughRemoved,
         true},
        {"the copy deleted just now, stored under another spelling",
         {"store/./x"},
         false,
         true,
         EDeleteCheck::KnownOnlyThroughRemoved,
         true},
        {"its own record and a copy deleted just now",
         {"p/x", "store/x"},
         false,
         true,
         EDeleteCheck::KnownOnlyThroughRemoved,
         true},
        {"content changed since", {"store/x"}, true, false, EDeleteCheck::NotKnown},
        {"never known", {}, false, false, EDeleteCheck::NotKnown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScratchDir dir;
        const std::string path = dir.File("p/x", "the content of x");
        dir.File("store/x", "the content of x");
        CKnowledgeBase base;
        ASSERT_TRUE(base.Open(dir.Path("k.mdb").c_str()));
        for (const std::string& rel : c.stored)
            ASSERT_TRUE(base.AddPath(dir.Path(rel).c_str()));
        if (c.bChangeAfter)
            dir.File("p/x", "the content of X");
        if (c.bRemoveStored)
            ::unlink(dir.Path("store/x").c_str());
        std::set<std::string> removed;
        if (c.bRemovedNow)
            removed.insert(dir.Path("store/x"));
        EXPECT_EQ(CheckKnownBeforeDelete(base, path, removed), c.expected);
    }
}
