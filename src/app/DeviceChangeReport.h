#pragma once

#include "device/VolumeMonitor.h"

// A report that passes each volume event to CKSeal::DeviceChange.
CVolumeMonitor::Report DeviceChangeReport();
