// NameList: a growing array of texts, sorted with std::sort.
#include "memora/shell/namelist.h"

#include <algorithm>
#include <new>

NameList::NameList() : m_nCount(0), m_nCapacity(0) {}

NameList::~NameList() {
    Empty();
}

void NameList::Add(const char* text) {
    if (text == nullptr)
        return;
    // Also true of an empty list, 0 of 0, so the first Add allocates. If that fails, the list
    // stays as it was.
    if (m_nCount == m_nCapacity) {
        std::unique_ptr<std::string[]> grown(new (std::nothrow) std::string[m_nCapacity + kGrowBy]);
        if (!grown)
            return;
        std::move(m_pNames.get(), m_pNames.get() + m_nCount, grown.get());
        m_pNames = std::move(grown);
        m_nCapacity += kGrowBy;
    }
    try {
        m_pNames[m_nCount] = text;
    } catch (const std::bad_alloc&) {
        return;
    }
    // Counted only after the copy succeeded; a failed one stays outside the list.
    ++m_nCount;
}

void NameList::Sort() {
    // std::string compares through char_traits<char>, which orders as
    // unsigned char.
    std::sort(m_pNames.get(), m_pNames.get() + m_nCount);
}

// A returned entry's reference dies when Add grows the array or Empty frees it.
const std::string& NameList::operator[](int index) const {
    static const std::string error = "<error>";
    return index >= 0 && index < m_nCount ? m_pNames[index] : error;
}

void NameList::Empty() {
    m_pNames.reset();
    m_nCount = 0;
    // Must drop to 0 with the array, or the next Add would write through null.
    m_nCapacity = 0;
}
