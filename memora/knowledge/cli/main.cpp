// memora-cli: knowledge databases from the command line.
//
//   memora-cli add DB FILE...     fingerprint the files and add them
//   memora-cli check DB FILE...   "known: PATH" or "unknown: PATH" per file
//   memora-cli count DB           the number of records
//   memora-cli dump DB            one line per record
//
// The same engine as the desktop program, without any user interface. Added
// files are stored under their absolute path. Exit codes: 0 success (check:
// every file known), 1 some file unknown or not added, 2 a database that
// cannot be opened or created, an engine failure, or bad usage.
#include "memora/knowledge/dbexception.h"
#include "memora/knowledge/knowledgebase.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

const char kCannotOpen[] = "Cannot open or create a Memora database, maybe access not permitted";

const int kExitOk = 0;      // everything done, every file known
const int kExitPartial = 1; // a file unknown or not added
const int kExitTrouble = 2; // no database, engine failure, usage

struct CCommand {
    const char* pszName;                         // first argument
    bool bTakesFiles;                            // FILE... follows DB
    int (*pfnRun)(CKnowledgeBase&, int, char**); // runs over the files
};

int Usage() {
    std::fprintf(stderr, "usage: memora-cli add DB FILE...\n"
                         "       memora-cli check DB FILE...\n"
                         "       memora-cli count DB\n"
                         "       memora-cli dump DB\n");
    return kExitTrouble;
}

// The path made absolute against the working directory, taken lexically.
std::string AbsolutePath(const char* pszPath) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(pszPath, ec);
    if (ec)
        return pszPath;
    return path.lexically_normal().string();
}

// The name with backslash, tab, CR and newline escaped, so a line stays a record.
std::string EscapeName(const std::string& strName) {
    std::string strOut;
    for (char c : strName) {
        switch (c) {
        case '\\':
            strOut += "\\\\";
            break;
        case '\t':
            strOut += "\\t";
            break;
        case '\n':
            strOut += "\\n";
            break;
        case '\r':
            strOut += "\\r";
            break;
        default:
            strOut += c;
        }
    }
    return strOut;
}

int RunAdd(CKnowledgeBase& base, int nFiles, char** ppszFiles) {
    int nExit = kExitOk;
    for (int i = 0; i < nFiles; ++i) {
        if (!base.AddPath(AbsolutePath(ppszFiles[i]).c_str())) {
            std::fprintf(stderr, "not added (empty or unreadable): %s\n", ppszFiles[i]);
            nExit = kExitPartial;
        }
    }
    return nExit;
}

int RunCheck(CKnowledgeBase& base, int nFiles, char** ppszFiles) {
    int nExit = kExitOk;
    for (int i = 0; i < nFiles; ++i) {
        bool bKnown = base.IsKnown(ppszFiles[i]);
        std::printf("%s: %s\n", bKnown ? "known" : "unknown", ppszFiles[i]);
        if (!bKnown)
            nExit = kExitPartial;
    }
    return nExit;
}

int RunCount(CKnowledgeBase& base, int, char**) {
    std::printf("%ld\n", long(base.GetRecordCount()));
    return kExitOk;
}

// NAME <tab> SIZE <tab> 84 hex digits of the samples <tab> ten checksums
int RunDump(CKnowledgeBase& base, int, char**) {
    base.ForEachRecord([](const CFileFingerprint& fp) {
        std::string strLine = EscapeName(fp.GetName()) + '\t' + std::to_string(fp.GetSize()) + '\t';
        char szHex[3];
        for (int i = 0; i < CFileFingerprint::SampleBytes; ++i) {
            std::snprintf(szHex, sizeof szHex, "%02x", fp.GetSamples()[i]);
            strLine += szHex;
        }
        for (int i = 0; i < CFileFingerprint::ChecksumCount; ++i)
            strLine += (i == 0 ? '\t' : ' ') + std::to_string(fp.GetChecksums()[i]);
        std::printf("%s\n", strLine.c_str());
        return true;
    });
    return kExitOk;
}

const CCommand kCommands[] = {
    {"add", true, RunAdd},
    {"check", true, RunCheck},
    {"count", false, RunCount},
    {"dump", false, RunDump},
};

const CCommand* FindCommand(const char* pszName) {
    for (const CCommand& command : kCommands)
        if (std::strcmp(command.pszName, pszName) == 0)
            return &command;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return Usage();
    const CCommand* pCommand = FindCommand(argv[1]);
    if (!pCommand || (pCommand->bTakesFiles ? argc < 4 : argc != 3))
        return Usage();
    try {
        CKnowledgeBase base;
        if (!base.Open(argv[2])) {
            std::fprintf(stderr, "%s\n", kCannotOpen);
            return kExitTrouble;
        }
        int nExit = pCommand->pfnRun(base, argc - 3, argv + 3);
        std::fflush(stdout);
        return nExit;
    } catch (const CDbException& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "memora-cli: %s\n", e.GetErrorMessage());
        return kExitTrouble;
    }
}
