#pragma once

#if defined (__GNUC__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wshadow"
 #pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

#include <pluginterfaces/vst/ivstcomponent.h>

#if defined (__GNUC__)
 #pragma GCC diagnostic pop
#endif

// Wraps the component that the plug-in client's factory created: the host talks to the
// returned object, which passes every call on except where host input would reach the
// library's own code unchecked (the state bytes) or an allocation sized by the host could
// throw out of the module (setting up and activating processing). Takes its own reference to
// `inner`; returns a new reference, or null when `inner` lacks one of the component's
// interfaces or no memory can be had.
Steinberg::Vst::IComponent* guardComponent (Steinberg::Vst::IComponent* inner);
