/*
 * Holds the one shared record of folders and phone model, zero-filled at start.
 */
#include "core/KSPath.h"

tagKSPath g_stPath;
