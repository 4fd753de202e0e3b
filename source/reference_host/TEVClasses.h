// The reference host's classes as the component factory makes them. Each
// maker hands out a new object as interface `iid` through `object`.
// Internal to the reference host.
#pragma once

#include <string>

#include "KEOUtilLib/host/TEVInterfaces.h"
#include "TEVReferenceHost.h"

namespace tev {

tevResult CreateStringObject(const _tevUID& iid, void** object);
tevResult CreateLogService(const _tevUID& iid, void** object);
tevResult CreateValueObject(const _tevUID& iid, void** object);
tevResult CreateDigestObject(const _tevUID& iid, void** object);

// The path a reference-host logging service has open; empty otherwise.
std::string LogFilePath(ITEVLogService* service);
TEVLogRefusal LogFileRefusal(ITEVLogService* service);

}  // namespace tev
