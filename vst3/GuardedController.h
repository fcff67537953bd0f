#pragma once

#include "Vst3Sdk.h"

// Wraps the edit controller that the plug-in client's factory created: the host talks to the
// returned object, which passes every call on, but hands the library's controller a component
// handler of its own. Inside the host's setComponentState that handler holds back the restart
// which the library asks for there: a host may hold a lock of its own through that call, and it
// reads the values itself afterwards. Returns null when `inner` lacks one of the controller's
// interfaces or no memory can be had.
Steinberg::IPtr<Steinberg::Vst::IEditController> guardController (Steinberg::Vst::IEditController* inner);
