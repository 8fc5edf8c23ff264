// The product editor as a host holds it: inside its scaling wrapper, optionally on the desktop.
#pragma once

#include "tests/kesh/gui/GuiTestSupport.h"
#include "kesh/gui/ScalablePluginEditor.h"
#include "lumiro/gui/LumiroGUI.h"

#include <memory>

namespace guitest
{
/** The product editor in its wrapper, as the host receives it, optionally on the desktop. */
struct ProductWindow
{
    explicit ProductWindow (LumiroAudioProcessor& p, bool onDesktop = false) : processor (p)
    {
        wrapper.reset (dynamic_cast<kesh::ScalablePluginEditor*> (p.createEditor()));
        if (onDesktop && wrapper != nullptr)
        {
            wrapper->setTopLeftPosition (100, 100);
            wrapper->addToDesktop (0);
            wrapper->setVisible (true);
            guitest::pumpUntil ([this] { return wrapper->isShowing() && wrapper->getPeer() != nullptr; });
        }
    }
    ~ProductWindow() { close(); }

    void close()
    {
        if (wrapper == nullptr)
            return;
        processor.editorBeingDeleted (wrapper.get());
        wrapper.reset();
    }

    LumiroGUI& gui() const { return *dynamic_cast<LumiroGUI*> (wrapper->getInnerEditor()); }
    LumiroGUI* operator->() const { return &gui(); }

    LumiroAudioProcessor& processor;
    std::unique_ptr<kesh::ScalablePluginEditor> wrapper;
};
} // namespace guitest
