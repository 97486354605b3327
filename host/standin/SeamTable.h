#pragma once

class HostSeam;
class QarnVDevice;

// The seam each device was given (AttachHostSeam), kept beside the devices:
// the layout the plug-in is compiled against has no room for it.

// Both are the stand-in's own: hidden, so its calls to them go straight there.

// The device's seam, or the idle one.
__attribute__((visibility("hidden"))) HostSeam& seam_of(const QarnVDevice& device);

// Called as a device goes, so that its address can be used again.
__attribute__((visibility("hidden"))) void forget_seam(const QarnVDevice& device);
