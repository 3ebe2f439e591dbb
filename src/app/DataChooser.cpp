/*
 * Turns the flat catalogue into rows with members and applies the choosing rules to them. The
 * choices live in the catalogue records themselves, in the bCheck slot of the current mode, so
 * install and delete choices do not mix. The constructor builds the rows once; clicks, names and
 * the select-all commands then write the slots through them. Afterwards the select-all state in
 * the catalogue is brought up to date, by CheckAll or, in Toggle, directly.
 */
#include "app/DataChooser.h"

#include "core/Text.h"
#include "operations/OprtData.h"

#include <algorithm>
#include <cstdint>

namespace kestrel {

// m_nCheck is computed from m_install, so m_install must stay declared before it in the class.
CDataChooser::CDataChooser(tagKSDataInfo& info, int nOperate)
    : m_info(info),
      m_data(info.pDataVers.get()),
      m_install(nOperate != OPRT_DELETE),
      m_nCheck(m_install ? CHECK_INSTALL : CHECK_DELETE) {
    // Records from the required list are never offered for deletion.
    const int start = m_install ? 0 : info.nNeedNum;
    // Points into m_rows, whose growth may move the rows; it stays usable because it is set anew
    // after each push_back.
    Row* top = nullptr;
    for (int i = std::max(0, start); m_data && i < info.nDataNum; ++i) {
        const tagKSDataVer& rec = m_data[i];
        // Delete mode hides what the server offers but the phone lacks; what a failed
        // install left behind without its stamp can still be deleted.
        if (!m_install && rec.szVer[0] && !rec.szPNDVer[0] && !rec.bPndLeft)
            continue;
        // Level 1 opens a row and level 2 joins the row opened last. A level 2 record before any
        // row, or a record of another level, is left out.
        if (rec.nLevel == 1) {
            m_rows.push_back({i, {}});
            top = &m_rows.back();
        } else if (rec.nLevel == 2 && top) {
            top->children.push_back(i);
        }
    }
    // Groups that offer nothing and kept no member are not shown.
    std::erase_if(m_rows, [&](const Row& r) { return !m_data[r.index].szVer[0] && r.children.empty(); });
    CheckAll();
}

bool CDataChooser::Click(int rowPos, int child) {
    if (rowPos < 0 || rowPos >= static_cast<int>(m_rows.size()))
        return false;
    Row& row = m_rows[static_cast<std::size_t>(rowPos)];
    const int index = child < 0 ? row.index : row.children.at(static_cast<std::size_t>(child));
    if (m_install && IsSame(index))
        return false;
    if (Value(index) == CHOOSE_LOCKED)
        return false;
    // Any value other than 0 counts as chosen here and flips to 0; the locked value has already
    // been turned away.
    std::int32_t chosen = Value(index) == 0 ? 1 : 0;
    if (child < 0) {
        bool changed = false;
        for (int c : row.children) {
            if (SkipChild(c))
                continue;
            Ref(c) = chosen;
            changed = true;
        }
        // A group whose members are all current on the phone has nothing to install, so its own
        // box stays unticked.
        if (!row.children.empty() && !changed)
            chosen = 0;
        Ref(row.index) = chosen;
    } else {
        Ref(index) = chosen;
        // The group stays ticked while any member is: with A and B chosen, unticking A leaves it
        // at 1, and unticking B as well brings it to 0.
        const bool any =
            std::any_of(row.children.begin(), row.children.end(), [&](int c) { return Value(c) != 0; });
        Ref(row.index) = chosen == 1 || any ? 1 : 0;
    }
    CheckAll();
    return true;
}

// Sets each row to target, or flips it when invert is set (target is then unused). A group's own
// value is not flipped but derived from its members: after inverting it is 1 if at least one
// member ended up chosen, and it is 0 if all were skipped.
bool CDataChooser::SetAll(bool invert, std::int32_t target) {
    bool any = false;
    for (Row& row : m_rows) {
        std::int32_t v = 0;
        for (int c : row.children) {
            if (SkipChild(c))
                continue;
            if (invert) {
                Ref(c) = Value(c) == 0 ? 1 : 0;
                if (Value(c) == 1)
                    v = 1;
            } else {
                Ref(c) = target;
                v = target;
            }
        }
        if (row.children.empty()) {
            if (m_install && IsSame(row.index))
                v = 0;
            else
                v = invert ? (Value(row.index) == 0 ? 1 : 0) : target;
        }
        Ref(row.index) = v;
        any = any || v == 1;
    }
    return any;
}

// The target is the same for all rows, so the new state follows from any without a recount.
bool CDataChooser::Toggle() {
    const bool any = SetAll(false, State() == 0 ? 1 : 0);
    m_info.nCheckState[m_nCheck] = any ? 1 : 0;
    return any;
}

bool CDataChooser::Invert() {
    const bool any = SetAll(true, 0);
    CheckAll();
    return any;
}

bool CDataChooser::ChooseAll() {
    const bool any = SetAll(false, 1);
    CheckAll();
    return any;
}

// Unlike Click, this sets rather than flips, so choosing a row twice keeps it chosen.
void CDataChooser::ChooseRow(Row& row) {
    if (m_install && IsSame(row.index))
        return;
    if (Value(row.index) == CHOOSE_LOCKED)
        return;
    std::int32_t chosen = 1;
    if (!row.children.empty()) {
        bool changed = false;
        for (int c : row.children) {
            if (SkipChild(c))
                continue;
            Ref(c) = 1;
            changed = true;
        }
        if (!changed)
            chosen = 0;
    }
    Ref(row.index) = chosen;
}

void CDataChooser::ChooseChild(Row& parent, int child) {
    if (SkipChild(child) || Value(child) == CHOOSE_LOCKED)
        return;
    Ref(child) = 1;
    Ref(parent.index) = 1;
}

// Names need not be unique: the search goes on after a hit and chooses each match. The result
// tells that the name is shown, even if the record was current or locked and nothing changed.
bool CDataChooser::Pick(std::u16string_view name) {
    bool found = false;
    for (Row& row : m_rows) {
        if (U16View(m_data[row.index].szName) == name) {
            found = true;
            ChooseRow(row);
        }
        for (int c : row.children) {
            if (U16View(m_data[c].szName) == name) {
                found = true;
                ChooseChild(row, c);
            }
        }
    }
    CheckAll();
    return found;
}

int CDataChooser::CheckAll() {
    bool all = true, none = true;
    // Only what can be chosen counts: a row current on the phone (install mode) or locked
    // never gets ticked, and must not keep the box at "some" when everything else is.
    auto look = [&](int index) {
        if (SkipChild(index) || Value(index) == CHOOSE_LOCKED)
            return;
        if (Value(index) != 0)
            none = false;
        else
            all = false;
    };
    for (const Row& row : m_rows) {
        if (row.children.empty()) {
            look(row.index);
            continue;
        }
        for (int c : row.children)
            look(c);
    }
    // none is tested before all, because both are still true when nothing can be chosen, and the
    // state must then be 0. One ticked of three choosable rows clears both flags and gives 2.
    const int state = m_rows.empty() || none ? 0 : all ? 1 : 2;
    m_info.nCheckState[m_nCheck] = state;
    return state;
}

// Members count only when the record's own size is 0, and a negative member size counts as 0:
// members of 300, -1 and 200 give 500.
std::int64_t RowSize(const tagKSDataVer* recs, int index, const std::vector<int>& children) {
    std::int64_t size = recs[index].nSize;
    if (size == 0)
        for (const int child : children)
            if (__builtin_add_overflow(size, std::max<std::int64_t>(0, recs[child].nSize), &size))
                return INT64_MAX;  // a catalogue of absurd sizes
    return size;
}

}  // namespace kestrel
