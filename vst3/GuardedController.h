#pragma once

#include "Vst3Sdk.h"

#include <cstdint>

// Wraps the edit controller that the plug-in client's factory created (of class `classId`): the
// host talks to the returned object, which passes every call on, but hands the library's
// controller a component handler of its own. Inside the host's setComponentState that handler
// holds back the restart which the library asks for there (a host may hold a lock of its own
// through that call); a host that then does not read the values itself hears of them shortly
// after. Messages without attributes are refused. Returns null when `inner` lacks one of the
// controller's interfaces or no memory can be had.
Steinberg::IPtr<Steinberg::Vst::IEditController> guardController (Steinberg::Vst::IEditController* inner,
                                                                   const Steinberg::TUID classId);

// Which controllers of this module are real, for the guarded components. The library's component
// takes its controller from the controller object it is connected to directly, or else from the
// address in a message that the controller sends it through the host.
namespace module_controllers
{
    // True when `connection` is a guarded controller of this module; it is then claimed by
    // `component`.
    bool claimDirect (Steinberg::FUnknown* connection, const void* component);

    // The library's controller that announces itself with `address`, with a reference, when it is
    // inside a guarded controller of this module that is alive, connected and claimed by no other
    // component; it is then claimed by `component`. Null otherwise.
    Steinberg::IPtr<Steinberg::FUnknown> claim (std::int64_t address, const void* component);

    // Gives up whatever `component` claimed.
    void release (const void* component);
}
