// Plays the core entry points that are not in the tree yet, so the windows can be
// tested before them. Each one drops out as soon as the real one exists.

#include "core/KSeal.h"

#ifdef KESTREL_FIXTURE_InitDevice
void CKSeal::InitDevice() {}
#endif
#ifdef KESTREL_FIXTURE_InitWeb
void CKSeal::InitWeb() {}
#endif
#ifdef KESTREL_FIXTURE_SetDeviceState
#include "operations/OprtData.h"
void CKSeal::SetDeviceState(CDevice* pDevice) {
    g_stOprtData.pDevice = pDevice;
    if (g_hMainWnd && g_frmMainWnd) g_hMainWnd->RunOnUiThread([] { g_frmMainWnd->SetDeviceInfo(); });
}
#endif
#ifdef KESTREL_FIXTURE_DeviceChange
void CKSeal::DeviceChange(std::uint32_t, std::u16string_view) {}
#endif
#ifdef KESTREL_FIXTURE_FreeDevice
void CKSeal::FreeDevice() {}
#endif
#ifdef KESTREL_FIXTURE_StartCityList
void CKSeal::StartCityList(std::u16string_view) {}
#endif
#ifdef KESTREL_FIXTURE_StartWeather
void CKSeal::StartWeather() {}
#endif
