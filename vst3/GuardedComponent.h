#pragma once

#include "Vst3Sdk.h"

// Wraps the component that the plug-in client's factory created: the host talks to the
// returned object, which passes every call on except where host input would reach the
// library's own code unchecked (the state bytes) or an allocation sized by the host could
// throw out of the module (setting up and activating processing). Returns null when `inner`
// lacks one of the component's interfaces or no memory can be had.
Steinberg::IPtr<Steinberg::Vst::IComponent> guardComponent (Steinberg::Vst::IComponent* inner);
