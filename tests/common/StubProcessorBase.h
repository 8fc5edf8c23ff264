// The stand-in product of the framework's tests and benchmarks: its product info and a processor
// base holding the small state every such processor starts from. Header only: include it from
// targets that link the framework.
#pragma once

#include "kesh/core/Identifiers.h"
#include "kesh/core/PluginProcessor.h"
#include "kesh/core/StandardRanges.h"

namespace testutil
{
/** The product the framework's tests and benchmarks run as: a stand-in with its own name, maker,
    version, preset extension and data-path variable (the framework knows no other). */
inline const kesh::ProductInfo& stubProduct()
{
    static const kesh::ProductInfo product { "Stubverb", "Kesh Tests", "2.4.1", "stubpreset", "STUBVERB_DATA_PATH" };
    return product;
}

/** A product on the framework base alone, without an editor: "params" holds the preset name,
    bypass and the dry and wet levels (those three bound to host parameters 0, 1 and 2), and one
    volume envelope holds a point at 100 ms. A derived class finishes its own set-up, then calls
    setupInitPreset(). */
class StubProcessorBase : public kesh::PluginProcessor
{
public:
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }

protected:
    explicit StubProcessorBase (bool xml) : kesh::PluginProcessor (stubProduct(), 32)
    {
        storeStateAsXml = xml;
        params.setProperty (kesh::ids::progname, "Init", nullptr);
        params.setProperty (kesh::ids::bypass, false, nullptr);
        params.setProperty (kesh::ids::leveldry, 0.0, nullptr);
        params.setProperty (kesh::ids::levelwet, -6.0, nullptr);
        juce::ValueTree envelope (kesh::ids::envvol);
        juce::ValueTree point (kesh::ids::point);
        point.setProperty (kesh::ids::timems, 100.0, nullptr);
        envelope.appendChild (point, nullptr);
        pluginData.appendChild (envelope, nullptr);
        attachHostParam (params, kesh::ids::bypass, &kesh::pr::onOff, "Bypass", "Byp", 0);
        attachHostParam (params, kesh::ids::leveldry, &kesh::pr::levelDb40, "Dry Level", "Dry", 1);
        attachHostParam (params, kesh::ids::levelwet, &kesh::pr::levelDb40, "Wet Level", "Wet", 2);
    }
};
} // namespace testutil
