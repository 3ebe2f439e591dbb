#pragma once
// The disk selection panel: the user names the folder of the phone's removable disk;
// the volume holding it starts the catalogue load.

#include <QWidget>
#include <functional>
#include <string>

class LabelButton;
class QLabel;

class CKSeal;

class ucSelcUDisk : public QWidget {
    Q_OBJECT
public:
    explicit ucSelcUDisk(CKSeal& seal, QWidget* parent = nullptr);

    void FreshSkin();
    // The button's action: folder browser until a removable volume is chosen or the
    // user cancels; then a short wait and the catalogue load.
    void SetUDsik();

    // The mount point of the removable volume that holds folder, or empty when the
    // folder lies on no removable volume.
    static std::u16string RemovableRootOf(const QString& folder);

    LabelButton* Button() const { return btn_SelcUDisk; }

private:
    CKSeal& m_seal;
    QLabel* pic_UMode = nullptr;
    LabelButton* btn_SelcUDisk = nullptr;
};
