#pragma once
// The skinned message box: one confirm button, or confirm and cancel. Modal, on top,
// not in the task bar; its outline is the opaque part of skin image 14. A failure's note
// (why, and where the log is) stands under the text in small grey letters, or, when it
// does not fit, behind a "详细信息" link that shows it in the text's place; it can be
// selected and copied.

#include <QDialog>
#include <cstdint>

class LabelButton;
class LinkLabel;
class QLabel;
class QPlainTextEdit;

class frmMsg : public QDialog {
    Q_OBJECT
public:
    explicit frmMsg(QWidget* parent = nullptr);

    // 1 when the user confirmed. nNum = 1: one button; anything else: two. note: the
    // failure's note, or empty.
    std::int32_t ShowMsg(const QString& str, std::int32_t nNum, const QString& note = {});
    // A notice whose second button offers something more: kOfferTaken when the user took
    // it, 1 when confirmed, 0 when closed otherwise. note: as for ShowMsg.
    static constexpr std::int32_t kOfferTaken = 2;
    std::int32_t ShowOffer(const QString& str, const QString& offer, const QString& note = {});
    // A question whose safe answer is no (a delete): a warning sign before the text, the
    // detail (what it is about) in black under it, and "取消" the default: it has the
    // focus, and Enter answers it unless the focus was moved to "确定".
    std::int32_t ShowWarning(const QString& str, const QString& detail);
    void FreshSkin();

    // For tests and the screenshot: lays the box out without running it (offer: the
    // second button's text in place of "取消", empty for none).
    void Prepare(const QString& str, std::int32_t nNum, const QString& note = {}, const QString& offer = {});
    void PrepareWarning(const QString& str, const QString& detail);
    bool IsWarning() const { return m_bWarning; }
    QLabel* IconLabel() const { return pic_Icon; }
    std::int32_t Answer() const { return bClickOffer ? kOfferTaken : bClickYes; }
    QString ShownText() const;
    QStringList DrawnLines() const;
    LabelButton* YesButton() const { return btn_Yes; }
    LabelButton* NoButton() const { return btn_No; }
    QPlainTextEdit* NoteView() const { return txt_Note; }
    LinkLabel* NoteLink() const { return lnk_Note; }

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    class TextLabel;

    // Where the text and the note stand: beside the warning sign when there is one.
    QRect TextArea() const;
    void LayOutNote();
    // The link's toggle: the whole note in the text's place, or the text back.
    void ShowWholeNote(bool whole);

    QLabel* pic_Icon = nullptr;
    TextLabel* lbl_Text = nullptr;
    QPlainTextEdit* txt_Note = nullptr;
    LinkLabel* lnk_Note = nullptr;
    LabelButton* btn_Yes = nullptr;
    LabelButton* btn_No = nullptr;
    std::int32_t bClickYes = 0;
    std::int32_t bClickOffer = 0;
    bool m_bOffer = false;
    bool m_bWarning = false;
};
