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

// The table must not be empty: the mask would then be all ones and the first probe out of bounds.
// The probe ends because Add keeps at least half the slots free.
std::size_t CContentKeySet::FindSlot(uint64_t nKey) const {
    const std::size_t nMask = m_slots.size() - 1;
    // Bits 32 and up of the product depend on the key's low and high halves alike; the low 32 bits
    // would be 0 for every key of the form i << 32.
    std::size_t nSlot = std::size_t((nKey * kSpread) >> 32) & nMask;
    while (m_slots[nSlot] != kFreeSlot && m_slots[nSlot] != nKey)
        nSlot = (nSlot + 1) & nMask;
    return nSlot;
}

std::size_t CContentKeySet::Add(uint64_t nKey) {
    nKey = Stored(nKey);
    // Growing comes before the search, since it moves slots. With 1024 slots and 512 keys, (512 +
    // 1) * 2 = 1026 grows the table, even if nKey is already held.
    if ((m_nCount + 1) * 2 > m_slots.size())
        Grow();
    const std::size_t nSlot = FindSlot(nKey);
    if (m_slots[nSlot] == kFreeSlot) {
        m_slots[nSlot] = nKey;
        m_marks[nSlot] = NoMark;
        ++m_nCount;
    }
    return nSlot;
}

void CContentKeySet::Insert(uint64_t nKey) {
    Add(nKey);
}

void CContentKeySet::Mark(uint64_t nKey, int32_t nMark) {
    int32_t& nSlotMark = m_marks[Add(nKey)];
    // Marking a marked key again replaces its mark without counting it twice.
    m_nMarked += nSlotMark == NoMark ? 1 : 0;
    nSlotMark = nMark;
}

bool CContentKeySet::Contains(uint64_t nKey) const {
    return !m_slots.empty() && m_slots[FindSlot(Stored(nKey))] != kFreeSlot;
}

int32_t CContentKeySet::TakeMark(uint64_t nKey) {
    // This also covers the empty table, which FindSlot cannot search.
    if (m_nMarked == 0)
        return NoMark;
    const std::size_t nSlot = FindSlot(Stored(nKey));
    if (m_slots[nSlot] == kFreeSlot || m_marks[nSlot] == NoMark)
        return NoMark;
    --m_nMarked;
    const int32_t nMark = m_marks[nSlot];
    m_marks[nSlot] = NoMark;
    return nMark;
}

std::vector<int32_t> CContentKeySet::TakeAllMarks() {
    std::vector<int32_t> marks;
    // Stops once the last mark is taken.
    for (std::size_t i = 0; m_nMarked > 0 && i < m_marks.size(); ++i) {
        if (m_slots[i] != kFreeSlot && m_marks[i] != NoMark) {
            marks.push_back(m_marks[i]);
            m_marks[i] = NoMark;
            --m_nMarked;
        }
    }
    return marks;
}

void CContentKeySet::Grow() {
    const std::size_t nSlots = m_slots.empty() ? kFirstSlots : m_slots.size() * 2;
    std::vector<uint64_t> oldSlots(nSlots, kFreeSlot);
    std::vector<int32_t> oldMarks(nSlots, NoMark);
    // After the swaps the members are the new, free table, so FindSlot below probes that one; both
    // counts stay valid.
    oldSlots.swap(m_slots);
    oldMarks.swap(m_marks);
    for (std::size_t i = 0; i < oldSlots.size(); ++i) {
        if (oldSlots[i] != kFreeSlot) {
            const std::size_t nSlot = FindSlot(oldSlots[i]);
            m_slots[nSlot] = oldSlots[i];
            m_marks[nSlot] = oldMarks[i];
        }
    }
}
