// The controller's skin, message box and window dragging: the desktop's, when there is one.

#include "app/KSeal.h"

int CKSeal::LoadPic(std::u16string_view strPicName) { return pDesktop ? pDesktop->LoadPic(strPicName) : 0; }

int CKSeal::FreePic() { return pDesktop ? pDesktop->FreePic() : 1; }

std::int32_t CKSeal::ShowMsg(std::u16string_view text, std::int32_t nNum, std::u16string_view note) {
    return pDesktop ? pDesktop->ShowMsg(text, nNum, note) : 0;
}

void CKSeal::MoveWindows(void* hWnd) {
    if (pDesktop)
        pDesktop->MoveWindows(hWnd);
}
