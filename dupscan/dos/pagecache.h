// The pages of one work file kept in memory, behind a handle open for
// writing.
//
// The program's work files (the heap file, block files) are written and
// read through one handle each, by the program alone, in small pieces at
// scattered places. Their handles keep the last pages read here, sixteen
// pages of 4 KiB placed by page number, so a read near the last ones costs
// no host call. Writes go to the file at once and update the pages held;
// the cache never holds data the file does not. It also keeps the
// handle's position, so that a seek costs nothing until a transfer needs
// the host descriptor there. Only the DOS layer uses it.
#pragma once

#include <cstdint>
#include <memory>

namespace dos {

class pagecache {
public:
    static constexpr uint32_t PAGE = 4096; // bytes per page, pages start at multiples
    static constexpr int SLOTS = 16;       // pages held

    int64_t pos = 0;     // the handle's position, as the program sees it
    int64_t hostpos = 0; // where the host descriptor stands; -1 unknown

    // The bytes held from at on: a pointer and their count (up to the end
    // of the page, or of the file where the page holds it), or null when
    // the page is not held. end is set when the page holds the end of the
    // file and at lies on or past it.
    const char* find(int64_t at, uint32_t& count, bool& end) const;

    // A buffer of PAGE bytes for the page starting at start, to be read
    // into; held() then says how many bytes the read brought.
    char* take(int64_t start);
    void held(int64_t start, uint32_t bytes);

    // n bytes were written at at: the pages held take them.
    void wrote(int64_t at, const char* p, uint32_t n);

    void clear(); // forgets every page (the file was cut or is closed)

private:
    struct slot {
        int64_t start = -1;           // file position of the page; -1 = empty
        uint32_t bytes = 0;           // bytes of the page in the file when read
        std::unique_ptr<char[]> data; // PAGE bytes, made at the first use
    };
    slot& slotof(int64_t start) { return _slots[(start / PAGE) % SLOTS]; }
    const slot& slotof(int64_t start) const { return _slots[(start / PAGE) % SLOTS]; }

    slot _slots[SLOTS]; // by page number
};

} // namespace dos
