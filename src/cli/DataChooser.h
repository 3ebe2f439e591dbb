#pragma once
// The data panel's choosing rules over the catalogue, without the panel: which records a
// mode shows, what select-all chooses, what a click on a row chooses, and the select-all
// state the operations start from.

#include "catalogue/DataVer.h"

#include <string_view>
#include <vector>

class CDataChooser {
public:
    struct Row {
        int index = 0;              // record index
        std::vector<int> children;  // record indexes of the member rows
    };

    // nOperate: 1 install (update, download), 2 delete.
    CDataChooser(tagKSDataInfo& info, int nOperate);

    const std::vector<Row>& Rows() const { return m_rows; }

    // Select-all as the box does from the unticked state. True when any row got chosen.
    bool ChooseAll();
    // Chooses the rows whose record is named name as a click on an unchosen row would;
    // false when the mode shows no record of that name.
    bool Pick(std::u16string_view name);
    // Recomputes the select-all state (0 nothing, 1 all, 2 some) and stores it in the
    // catalogue, as the panel does.
    int CheckAll();

private:
    std::int32_t& Value(int index) { return m_data[index].bCheck[m_nCheck]; }
    bool IsSame(int index) const { return m_data[index].nState == STATE_SAME; }
    bool SkipChild(int index) const { return m_install && IsSame(index); }
    void ChooseRow(Row& row);
    void ChooseChild(Row& parent, int child);

    tagKSDataInfo& m_info;
    tagKSDataVer* m_data;
    bool m_install;
    int m_nCheck;
    std::vector<Row> m_rows;
};
