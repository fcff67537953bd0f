#pragma once

// The VST3 SDK declarations that the module's own layer and the processor use, from the SDK
// bundled with the library. Their definitions (the interface identifiers, FUnknown's helpers,
// FObject, MemoryStream, HostMessage) are compiled once, into the plug-in client; nothing here
// compiles them again. GCC reports the SDK's templates (which write 0 for null) where they are
// instantiated, past these pragmas: the layer's sources are compiled without that one warning
// (cmake/VesperineProduct.cmake).

#if defined (__GNUC__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wshadow"
 #pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
 #pragma GCC diagnostic ignored "-Wunused-parameter"
 #pragma GCC diagnostic ignored "-Wextra"
#endif

#include <base/source/fobject.h>
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstattributes.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstchannelcontextinfo.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstcontextmenu.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>

#if defined (__GNUC__)
 #pragma GCC diagnostic pop
#endif
