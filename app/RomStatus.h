// Which ROM files could be read at start-up, with the clock the machine runs on: the
// record that the drive set-up fills in as well (drive/DriveSetup.h).
#pragma once

#include "drive/DriveSetup.h"
