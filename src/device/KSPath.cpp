/*
 * Defines the global g_stPath, one object with static storage duration.
 */
#include "device/KSPath.h"

tagKSPath g_stPath;
