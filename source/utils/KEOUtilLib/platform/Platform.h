// The operating-system layer. The library never calls the OS directly: it
// calls these services, which answer with the Windows error numbers its
// messages name. Each family has a header here and one implementation in
// posix/ and one in win32/.
#pragma once

#include "KEOUtilLib/platform/PlatformErrors.h"
#include "KEOUtilLib/platform/PlatformSync.h"
#include "KEOUtilLib/platform/PlatformEnvironment.h"
#include "KEOUtilLib/platform/PlatformClock.h"
#include "KEOUtilLib/platform/PlatformText.h"
#include "KEOUtilLib/platform/PlatformFiles.h"
#include "KEOUtilLib/platform/PlatformVersion.h"
#include "KEOUtilLib/platform/PlatformSplitPath.h"
#include "KEOUtilLib/platform/PlatformSeparators.h"
#include "KEOUtilLib/platform/PlatformVolume.h"
#include "KEOUtilLib/platform/PlatformDirectory.h"
