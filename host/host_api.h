#pragma once

// The plug-in is built with hidden visibility; the host's own classes and
// functions stay visible so that its references resolve against the host.
#define QARN_HOST_API __attribute__((visibility("default")))
