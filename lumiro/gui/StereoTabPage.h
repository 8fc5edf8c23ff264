#pragma once

// The "stereo" tab: the input crossfeed, the stereo widths of the lows and the highs with their
// crossover, and the balance. The low width is enabled while the crossover is on. Hidden with a
// mono output.

#include "lumiro/gui/TabPage.h"

namespace kesh
{
class StereoTabPage : public TabPage
{
public:
    explicit StereoTabPage (LumiroGUI& editor);

    void resized() override;
    void registerCallbacks() override { widthCrossoverChanged(); }
    void tabShown() override { widthCrossoverChanged(); }

    void widthCrossoverChanged();
};
} // namespace kesh
