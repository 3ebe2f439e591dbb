#pragma once
// The data management panel: the catalogue of the attached phone as a two-level tree,
// the choice of packages, the operation run on the panel's worker thread, and its
// progress. Install mode ("地图更新") downloads to the PC and unpacks onto the phone;
// delete mode ("数据管理") deletes from the phone.

#include "app/DataChooser.h"
#include "app/ProgressText.h"
#include "ui/Panels.h"
#include "ui/UiWorker.h"

#include <QFont>
#include <QIcon>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class LabelButton;
class LinkLabel;
class QCheckBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
struct tagKSDataInfo;

class CKSeal;

class ucOprtData : public ucDataPanel {
    Q_OBJECT
public:
    class DataTree;

    explicit ucOprtData(CKSeal& seal, QWidget* parent = nullptr);
    ~ucOprtData() override;

    void ShowData(std::int32_t nOperate) override;
    void DealMessage(std::int32_t nWparam, std::int32_t nLParam) override;
    std::int32_t IsOperate() const override { return m_bOperating; }
    std::int32_t IsLoadWebData() const override;

    // The actions behind the buttons, the boxes and the rows' check images.
    void ClickLoadWeb();
    void ClickLoadLoc();
    void ClickDel();
    void ClickCancel();
    // Starts the catalogue load of the current phone again, after one that failed.
    void ClickReload();
    void AllClick(bool bInvert);
    void NodeClick(QTreeWidgetItem* item);

    // For tests, the bench and the screenshots.
    QTreeWidget* Tree() const;
    QTreeWidgetItem* RowOf(int record) const;
    static int RecordOf(const QTreeWidgetItem* item);
    // The line under the delete confirmation: the phone and what will be deleted from it.
    QString DeleteDetail() const;
    // Where a row's check image lies, in the tree's viewport.
    QRect CheckRect(QTreeWidgetItem* item) const;
    QLabel* VersionLabel() const { return lbl_DataVer; }
    QLabel* InfoLabel() const { return lbl_Info; }
    QLabel* SpeedLabel() const { return lbl_Speed; }
    QLabel* PercentLabel() const { return lbl_Percent; }
    QLabel* TotalSizeLabel() const { return lbl_TotalSize; }
    QLabel* PlanLabel() const { return lbl_Plan; }
    QWidget* ProgressBar() const { return pic_Prg; }
    QLabel* CancelLink() const;
    QLabel* InvertLink() const;
    QCheckBox* AllBox() const { return chk_All; }
    LabelButton* LoadButton() const { return btn_Load; }
    LabelButton* UpdateButton() const { return btn_Update; }
    LabelButton* DelButton() const { return btn_Del; }
    LabelButton* ReloadButton() const { return btn_Reload; }
    QLabel* LoadFailedLabel() const { return lbl_LoadFailed; }
    std::int32_t Step() const { return m_OnStep; }
    // Waits for the panel's worker threads (tests).
    void JoinWorker() { m_tUpdate.Join(); }

private:
    CKSeal& m_seal;
    void CreateControls();
    void HideProgress();
    // The checks before a step on the phone: false after telling the user what is missing.
    bool ReadyForPhoneStep() const;
    // The progress area at the start of a step: the status text, 0 %, the cancel link.
    void BeginProgress(const QString& info, const QString& cancel, bool cancellable);
    void FillTree();
    // In place of the list: the failed load's text and reason, and "重新获取".
    void ShowLoadFailed();
    void CheckAll();
    // Before a download: what the choice needs and the room on the PC and the phone.
    void ShowPlan();
    void ShowCheckState();
    void SetRowImage(QTreeWidgetItem* item, std::int32_t value);
    void ChangeNodeState(std::int32_t n);
    void RefreshImages();
    bool ChoosingAllowed() const;
    std::int32_t SelectState() const;
    tagKSDataInfo& Info() const;
    // Runs one step of the operation on the worker, then end with its result on the UI
    // thread (the worker waits for it).
    void RunStep(std::int32_t nOperate, std::int32_t nStep, std::function<void(std::int32_t)> end);

    QLabel* lbl_DataVer = nullptr;
    QLabel* lbl_Info = nullptr;
    QLabel* lbl_Speed = nullptr;
    QLabel* lbl_Percent = nullptr;
    QWidget* pnl_Prg = nullptr;
    QWidget* pic_Prg = nullptr;
    LinkLabel* btn_Cancel = nullptr;
    QCheckBox* chk_All = nullptr;
    LinkLabel* chk_Invert = nullptr;
    DataTree* tree_DataVer = nullptr;
    QLabel* lbl_TotalSize = nullptr;
    QLabel* lbl_Plan = nullptr;
    LabelButton* btn_Load = nullptr;
    LabelButton* btn_Update = nullptr;
    LabelButton* btn_Del = nullptr;
    QWidget* pnl_LoadFailed = nullptr;
    QLabel* lbl_LoadFailed = nullptr;
    LabelButton* btn_Reload = nullptr;
    QIcon img_Check[3];

    std::int32_t m_nOperate = 1;
    std::int32_t m_OnStep = 1;
    std::atomic<std::int32_t> m_bOperating{0};
    std::atomic<std::int32_t> m_bLoadWeb{0};
    std::int32_t m_nCheck = 0;
    std::int32_t m_nDataStart = 0;
    QFont m_fontDataVer;
    // The rows' grouping and choosing rules; rebuilt with the tree, dropped while a
    // catalogue load may free the records it points into.
    std::optional<kestrel::CDataChooser> m_chooser;
    std::vector<QTreeWidgetItem*> m_rowOfRecord;  // record index -> row, or null
    std::vector<std::pair<int, int>> m_placeOf;   // record index -> chooser row, child (-1: the row)
    kestrel::CRateWindow m_rate;                  // the download's speed, measured from its ticks
    kestrel::UiWorker m_tUpdate;
};
