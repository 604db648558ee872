// NameList: the sortable list of names behind the directory chooser's
// listing. An array of owned texts with a count and a capacity that grows
// by 50 entries at a time; a text that finds no room (no memory) is left
// out and the list stays as it was. Sorting is by unsigned byte values, so
// letter case counts and every capital letter sorts before every small one.
#pragma once

#include <memory>
#include <string>

class NameList {
public:
    NameList();
    ~NameList(); // empties the list
    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;

    // Appends a copy of text; a null text is ignored.
    void Add(const char* text);
    void Add(const std::string& text) { Add(text.c_str()); }

    // Ascending by unsigned byte values; equal texts keep no particular order.
    void Sort();

    int GetCount() const { return m_nCount; }
    int GetCapacity() const { return m_nCapacity; }

    // The text at index; "<error>" outside 0 to count - 1.
    const std::string& operator[](int index) const;

    // Releases every text and the array; count and capacity become 0.
    void Empty();

private:
    static constexpr int kGrowBy = 50; // entries added when the array is full

    std::unique_ptr<std::string[]> m_pNames; // the texts, m_nCapacity places
    int m_nCount;                            // texts in use
    int m_nCapacity;                         // places allocated
};
