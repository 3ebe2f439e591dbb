#pragma once
// The data panel's choosing rules over the catalogue, shared by the panel and kestrel-cli:
// which records a mode shows and how they group, what a click on a row, select-all and
// invert choose, and the select-all state the operations start from.

#include "catalogue/DataVer.h"

#include <string_view>
#include <vector>

namespace kestrel {

class CDataChooser {
public:
    struct Row {
        int index = 0;              // record index
        std::vector<int> children;  // record indexes of the member rows
    };

    // nOperate: OPRT_DELETE shows what the phone holds beyond the required list; any
    // other value is the install mode. The chooser keeps pointers into info's records:
    // it is rebuilt whenever the catalogue is. The select-all state is computed at once.
    CDataChooser(tagKSDataInfo& info, int nOperate);

    const std::vector<Row>& Rows() const { return m_rows; }
    bool IsInstall() const { return m_install; }
    // The record's value in the mode's slot.
    std::int32_t Value(int index) const { return m_data[index].bCheck[m_nCheck]; }

    // A click on a row's box: rowPos is the position in Rows(), child the position in
    // its children or -1 for the row itself. False when the click changes nothing.
    bool Click(int rowPos, int child);
    // Select-all box (toggle) or invert. Toggle chooses everything choosable when the
    // select-all state is 0, else nothing. True when any row got chosen.
    bool Toggle();
    bool Invert();
    // Select-all as the box does from the unticked state. True when any row got chosen.
    bool ChooseAll();
    // Chooses the rows whose record is named name as a click on an unchosen row would;
    // false when the mode shows no record of that name.
    bool Pick(std::u16string_view name);
    // Recomputes the select-all state (0 nothing, 1 all, 2 some) and stores it in the
    // catalogue.
    int CheckAll();
    int State() const { return m_info.nCheckState[m_nCheck]; }

private:
    std::int32_t& Ref(int index) { return m_data[index].bCheck[m_nCheck]; }
    bool IsSame(int index) const { return m_data[index].nState == STATE_SAME; }
    bool SkipChild(int index) const { return m_install && IsSame(index); }
    bool SetAll(bool invert, std::int32_t target);
    void ChooseRow(Row& row);
    void ChooseChild(Row& parent, int child);

    tagKSDataInfo& m_info;
    tagKSDataVer* m_data;
    bool m_install;
    int m_nCheck;
    std::vector<Row> m_rows;
};

// The size a row shows: its package's, or, for a group that is no package of its own,
// what its members weigh together (never "0 B").
std::int64_t RowSize(const tagKSDataVer* recs, int index, const std::vector<int>& children);

}  // namespace kestrel
