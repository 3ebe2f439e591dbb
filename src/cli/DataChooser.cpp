/*
 * Builds the list of catalogue rows for one mode, then sets choice marks on them. The rows hold
 * only record indexes; the marks are written straight into the caller's catalogue, in the column
 * m_nCheck picks, so that catalogue must outlive the chooser. Both public ways of choosing finish
 * with CheckAll, which derives the select-all state from the marks just written.
 */
#include "cli/DataChooser.h"

#include "core/Text.h"

CDataChooser::CDataChooser(tagKSDataInfo& info, int nOperate)
    : m_info(info),
      m_data(info.pDataVers.get()),
      m_install(nOperate != 2),
      m_nCheck(m_install ? CHECK_INSTALL : CHECK_DELETE) {
    // Delete mode passes over the first nNeedNum records.
    const int start = m_install ? 0 : info.nNeedNum;
    Row* top = nullptr;
    for (int i = std::max(0, start); m_data && i < info.nDataNum; ++i) {
        const tagKSDataVer& rec = m_data[i];
        // Delete mode hides what the server offers but the phone lacks.
        if (!m_install && rec.szVer[0] && !rec.szPNDVer[0])
            continue;
        if (rec.nLevel == 1) {
            m_rows.push_back({i, {}});
            // Taken afresh after each push_back, since growing m_rows moves the rows and would
            // leave an older pointer dangling.
            top = &m_rows.back();
        } else if (rec.nLevel == 2 && top) {
            top->children.push_back(i);
        }
    }
    // Groups that offer nothing and kept no member are not shown.
    std::erase_if(m_rows, [&](const Row& r) { return !m_data[r.index].szVer[0] && r.children.empty(); });
}

bool CDataChooser::ChooseAll() {
    bool any = false;
    for (Row& row : m_rows) {
        int v = 0;
        for (int c : row.children) {
            if (SkipChild(c))
                continue;
            Value(c) = 1;
            v = 1;
        }
        // A row without members stands for itself; one with members is chosen only if at least one
        // member was.
        if (row.children.empty())
            v = (m_install && IsSame(row.index)) ? 0 : 1;
        Value(row.index) = v;
        any = any || v == 1;
    }
    CheckAll();
    return any;
}

void CDataChooser::ChooseRow(Row& row) {
    if (m_install && IsSame(row.index))
        return;
    if (Value(row.index) == CHOOSE_LOCKED)
        return;
    int chosen = 1;
    if (!row.children.empty()) {
        bool changed = false;
        for (int c : row.children) {
            if (SkipChild(c))
                continue;
            Value(c) = 1;
            changed = true;
        }
        // Every member is already up to date, so the group has nothing to install and stays
        // unchosen.
        if (!changed)
            chosen = 0;
    }
    Value(row.index) = chosen;
}

void CDataChooser::ChooseChild(Row& parent, int child) {
    if (SkipChild(child) || Value(child) == CHOOSE_LOCKED)
        return;
    Value(child) = 1;
    // One chosen member is enough to mark its group, whatever the other members hold.
    Value(parent.index) = 1;
}

bool CDataChooser::Pick(std::u16string_view name) {
    bool found = false;
    for (Row& row : m_rows) {
        if (U16View(m_data[row.index].szName) == name) {
            // Found reports that the name is shown, even when the row refuses the choice.
            found = true;
            ChooseRow(row);
        }
        // The search goes on after a match, so every row and member of that name is tried.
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
    auto look = [&](int index) {
        if (Value(index) != 0)
            none = false;
        else
            all = false;
    };
    // A group's own mark is ignored: its members speak for it. Marks 1 and 0 clear both flags and
    // give 2.
    for (const Row& row : m_rows) {
        if (row.children.empty()) {
            look(row.index);
            continue;
        }
        for (int c : row.children)
            if (!SkipChild(c))
                look(c);
    }
    int state = m_rows.empty() ? 0 : all ? 1 : none ? 0 : 2;
    m_info.nCheckState[m_nCheck] = state;
    return state;
}
