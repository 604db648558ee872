// CContentKeySet: linear probing from a multiplicative hash of the key,
// doubling the table whenever it would pass half full.
#include "memora/knowledge/contentkeyset.h"

namespace {

constexpr uint64_t kFreeSlot = 0;                   // what a free slot holds
constexpr uint64_t kKeyForFree = 1;                 // the key stored for key kFreeSlot
constexpr std::size_t kFirstSlots = 1024;           // the table's first length
constexpr uint64_t kSpread = 0x9E3779B97F4A7C15ULL; // 2^64 over the golden ratio

uint64_t Stored(uint64_t nKey) {
    return nKey == kFreeSlot ? kKeyForFree : nKey;
}

} // namespace

std::size_t CContentKeySet::FindSlot(uint64_t nKey) const {
    const std::size_t nMask = m_slots.size() - 1;
    std::size_t nSlot = std::size_t((nKey * kSpread) >> 32) & nMask;
    while (m_slots[nSlot] != kFreeSlot && m_slots[nSlot] != nKey)
        nSlot = (nSlot + 1) & nMask;
    return nSlot;
}

void CContentKeySet::Insert(uint64_t nKey) {
    nKey = Stored(nKey);
    if ((m_nCount + 1) * 2 > m_slots.size())
        Grow();
    const std::size_t nSlot = FindSlot(nKey);
    if (m_slots[nSlot] == kFreeSlot) {
        m_slots[nSlot] = nKey;
        ++m_nCount;
    }
}

bool CContentKeySet::Contains(uint64_t nKey) const {
    return !m_slots.empty() && m_slots[FindSlot(Stored(nKey))] != kFreeSlot;
}

void CContentKeySet::Grow() {
    std::vector<uint64_t> old(m_slots.empty() ? kFirstSlots : m_slots.size() * 2, kFreeSlot);
    old.swap(m_slots);
    for (uint64_t nKey : old)
        if (nKey != kFreeSlot)
            m_slots[FindSlot(nKey)] = nKey;
}
