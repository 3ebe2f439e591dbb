#pragma once

#include "device/VolumeMonitor.h"

class CKSeal;

// A report that passes each volume event to the engine's DeviceChange.
CVolumeMonitor::Report DeviceChangeReport(CKSeal& seal);
