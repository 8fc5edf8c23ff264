/*
 * Supplies what the tab pages share: it makes label and knob pairs from the editor's envelope
 * records, finds them by id, places them and shows or hides them. A page first adds its pairs,
 * then lists them among its controls and places them in resized. The pairs own the components,
 * while the controls list and the records hold plain pointers to them.
 */
#include "lumiro/gui/TabPage.h"

#include "lumiro/gui/LumiroGUI.h"

namespace kesh
{
namespace
{
/** Reset values of the envelope knobs that differ from their range's default. */
struct ResetValue
{
    const char* envelopeId;
    float value;
};
// An envelope without an entry here keeps the default its knob already has.
const ResetValue resetValues[] = {
    { "lowcut", 25.0f },        { "lowcutpoles", 1.0f },    { "highcut", 10000.0f }, { "highcutpoles", 1.0f },
    { "peqafreq", 250.0f },     { "peqbfreq", 2000.0f },    { "fxminfreq", 25.0f },  { "fxmaxfreq", 4000.0f },
    { "chorusdepth", 50.0f },   { "phasedist", 25.0f },     { "stereowidthlo", 0.0f }, { "stereowidthhi", 75.0f },
    { "inputxover", 50.0f },
};
} // namespace

TabPage::TabPage (LumiroGUI& editor, int tabIndex) : gui (editor), make { *this, editor }, tab (tabIndex)
{
    // Clicks between the controls go to the editor below, as they did without the page.
    setInterceptsMouseClicks (false, true);
}

TabPage::~TabPage() = default;

void TabPage::setShown (bool shown)
{
    setVisible (shown);
    for (auto* c : controls)
        c->setVisible (shown);
}

EnvelopePair* TabPage::findEnvelopePair (const juce::Identifier& envelopeId)
{
    for (auto& p : pairs)
        if (p->envelopeId == envelopeId)
            return p.get();
    return nullptr;
}

EnvKnob* TabPage::envKnob (const juce::Identifier& envelopeId)
{
    auto* p = findEnvelopePair (envelopeId);
    return p != nullptr ? p->knob.get() : nullptr;
}

LabelColoredUnderlay* TabPage::envLabel (const juce::Identifier& envelopeId)
{
    auto* p = findEnvelopePair (envelopeId);
    return p != nullptr ? p->label.get() : nullptr;
}

EnvelopePair& TabPage::addEnvelopePair (const char* envelopeId)
{
    EnvelopeRecord* found = nullptr;
    for (auto& r : gui.tabEnvelopes[(size_t) tab])
        if (r.envelopeId.toString() == envelopeId)
            found = &r;
    // Where the assertion is compiled out, an unknown id falls back to the tab's first record, so
    // the tab must have at least one.
    jassert (found != nullptr);
    auto& record = found != nullptr ? *found : gui.tabEnvelopes[(size_t) tab].front();

    auto pair = std::make_unique<EnvelopePair>();
    pair->envelopeId = record.envelopeId;
    make.label (pair->label, record.shortName, record.tooltip);

    pair->knob = std::make_unique<EnvKnob> (record.name);
    auto& knob = *pair->knob;
    knob.setTooltip (record.tooltip);
    describe (knob, record.name, record.tooltip);
    knob.attachToEnvelopeData (DataTree (gui.envelopesTree.getChildWithName (record.envelopeId), gui.getUndoManager()),
                               record.range);
    for (const auto& r : resetValues)
        if (record.envelopeId.toString() == r.envelopeId)
            knob.defaultValue = r.value;
    // The id is copied into both callbacks, since they run long after this method has returned.
    const auto id = record.envelopeId;
    knob.onPress = [this, id] { gui.focusEnvelope (id); };
    addAndMakeVisible (knob);

    knob.arcColour = gui.getColour (record.colourId.toString());
    // The record only borrows the label, which lives as long as this page's pair.
    record.label = pair->label.get();
    pair->label->onClick = [this, id] { gui.focusEnvelope (id); };
    // The vector holds pointers, so the returned reference stays valid when later pairs make the
    // vector grow.
    pairs.push_back (std::move (pair));
    return *pairs.back();
}

void TabPage::listPair (const char* envelopeId)
{
    controls.push_back (envLabel (envelopeId));
    controls.push_back (envKnob (envelopeId));
}

void TabPage::place (juce::Component& c, int x, int y, int w, int h)
{
    // Design row 279 becomes 279 - 247 = 32 within the page.
    c.setBounds (x, y - top, w, h);
}

void TabPage::placePair (const char* envelopeId, int labelX, int labelW, int knobX, int knobW, int knobH)
{
    // An id without a pair is passed over silently.
    if (auto* p = findEnvelopePair (envelopeId))
    {
        place (*p->label, labelX, labelY, labelW, 14);
        place (*p->knob, knobX, knobY, knobW, knobH);
    }
}
} // namespace kesh
