/*
 * Implements IUnitInfo by forwarding: each method calls the same method of the held object with
 * its arguments unchanged and returns that result untouched, error codes included. Nothing is
 * checked, cached or translated here. FUnknown's methods are left to the deriving guard, so this
 * class is abstract on its own, and the guard decides which callers reach these methods.
 */
#pragma once

#include "Vst3Sdk.h"

// The program lists and units of the library's object, passed on unchanged by a guard in
// front of it. The guard that derives from this answers FUnknown itself.
class ForwardedUnitInfo : public Steinberg::Vst::IUnitInfo
{
public:
    // The IPtr keeps a reference to the inner object for this object's lifetime. inner must not be
    // null, since no method checks it before calling through.
    explicit ForwardedUnitInfo (Steinberg::IPtr<Steinberg::Vst::IUnitInfo> inner) : units (std::move (inner)) {}

    Steinberg::int32 PLUGIN_API getUnitCount() override  { return units->getUnitCount(); }

    // This layer writes nothing into info; what it holds afterwards is whatever the inner object
    // wrote.
    Steinberg::tresult PLUGIN_API getUnitInfo (Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) override
    {
        return units->getUnitInfo (unitIndex, info);
    }

    Steinberg::int32 PLUGIN_API getProgramListCount() override  { return units->getProgramListCount(); }

    Steinberg::tresult PLUGIN_API getProgramListInfo (Steinberg::int32 listIndex, Steinberg::Vst::ProgramListInfo& info) override
    {
        return units->getProgramListInfo (listIndex, info);
    }

    // name is the caller's String128 buffer, passed straight through for the inner object to fill.
    Steinberg::tresult PLUGIN_API getProgramName (Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                  Steinberg::Vst::String128 name) override
    {
        return units->getProgramName (listId, programIndex, name);
    }

    Steinberg::tresult PLUGIN_API getProgramInfo (Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                  Steinberg::Vst::CString attributeId,
                                                  Steinberg::Vst::String128 attributeValue) override
    {
        return units->getProgramInfo (listId, programIndex, attributeId, attributeValue);
    }

    Steinberg::tresult PLUGIN_API hasProgramPitchNames (Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex) override
    {
        return units->hasProgramPitchNames (listId, programIndex);
    }

    Steinberg::tresult PLUGIN_API getProgramPitchName (Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                       Steinberg::int16 midiPitch, Steinberg::Vst::String128 name) override
    {
        return units->getProgramPitchName (listId, programIndex, midiPitch, name);
    }

    Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override  { return units->getSelectedUnit(); }

    Steinberg::tresult PLUGIN_API selectUnit (Steinberg::Vst::UnitID unitId) override  { return units->selectUnit (unitId); }

    Steinberg::tresult PLUGIN_API getUnitByBus (Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                                Steinberg::int32 busIndex, Steinberg::int32 channel,
                                                Steinberg::Vst::UnitID& unitId) override
    {
        return units->getUnitByBus (type, dir, busIndex, channel, unitId);
    }

    // The stream pointer is passed on as it is, so the inner object does the reading; the stream's
    // position afterwards is whatever that read leaves.
    Steinberg::tresult PLUGIN_API setUnitProgramData (Steinberg::int32 listOrUnitId, Steinberg::int32 programIndex,
                                                      Steinberg::IBStream* data) override
    {
        return units->setUnitProgramData (listOrUnitId, programIndex, data);
    }

private:
    // Being const, the forwarded object is fixed at construction and never reseated.
    const Steinberg::IPtr<Steinberg::Vst::IUnitInfo> units;
};
